// SPDX-License-Identifier: MIT
// The one policy of the Unicode conversions, in both directions: what is
// well formed comes through unchanged, every unpaired surrogate and every
// byte that begins no well-formed UTF-8 sequence becomes U+FFFD.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "unicode/Unicode.h"

namespace {

// Checks the conversions between UTF-16 and UTF-8, the length count and the appending form. Two
// tables drive the conversions: a WideCase goes from UTF-16 to UTF-8, and a NarrowCase goes
// through both functions that read UTF-8, which must agree on what is replaced. The two plain
// tests at the end cover limits, null and output that already holds text.
struct WideCase {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

class Utf16ToUtf8Test : public ::testing::TestWithParam<WideCase> {};

TEST_P(Utf16ToUtf8Test, Converts) {
    EXPECT_EQ(unicode::Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    ::testing::Values(WideCase{"Ascii", u"Mail", "Mail"},
                      WideCase{"TwoBytes", u"\u00e9", "\xc3\xa9"},
                      WideCase{"ThreeBytes", u"\u20ac", "\xe2\x82\xac"},
                      WideCase{"SurrogatePair", u"\U0001F600", "\xf0\x9f\x98\x80"},
                      WideCase{"LoneHigh", std::u16string{u'a', char16_t(0xD800), u'b'},
                               "a\xef\xbf\xbd"
                               "b"},
                      WideCase{"LoneLow", std::u16string{char16_t(0xDC00)}, "\xef\xbf\xbd"},
                      WideCase{"HighAtTheEnd", std::u16string{u'x', char16_t(0xDBFF)},
                               "x\xef\xbf\xbd"},
                      WideCase{"PairReversed", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
                               "\xef\xbf\xbd\xef\xbf\xbd"},
                      // ASCII is copied four units at a time; the first other character
                      // sizes the rest of the output once.
                      WideCase{"AsciiRunsAroundOthers", u"abcdefgh\u00e9ijklm\U0001F600nopqrs",
                               "abcdefgh\xc3\xa9ijklm\xf0\x9f\x98\x80nopqrs"},
                      WideCase{"OtherInsideAGroupOfFour", u"ab\u20accdefg",
                               "ab\xe2\x82\xac"
                               "cdefg"},
                      WideCase{"HighAtTheEndOfALongRun",
                               std::u16string{u'a', u'b', u'c', u'd', u'e', char16_t(0xD800)},
                               "abcde\xef\xbf\xbd"}),
    [](const ::testing::TestParamInfo<WideCase>& p) { return p.param.name; });

struct NarrowCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;  // Utf8ToUtf16
    std::string valid;     // AppendAsValidUtf8
};

class Utf8Test : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(Utf8Test, DecodesWithOneReplacementPerBadByte) {
    EXPECT_EQ(unicode::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
    // The function appends, so the string starts out empty for the comparison to cover its output
    // alone.
    std::string valid;
    unicode::AppendAsValidUtf8(valid, GetParam().utf8.data(), GetParam().utf8.size());
    EXPECT_EQ(valid, GetParam().valid);
}

// U+FFFD in UTF-8. It is a plain pointer, so a sum in the table has to begin with a std::string;
// two pointers cannot be added.
const char* const kFffd = "\xef\xbf\xbd";

// Replacement goes byte by byte, not by sequence. ED A0 80 would be the surrogate D800, so ED is
// refused, and A0 and 80, which can begin nothing, follow as two more. F4 90 80 80 would be
// 0x110000 and gives four. E9 wants continuation bytes, but "!" is none, so only E9 is replaced
// and "!" stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(
        NarrowCase{"Ascii", "Mail", u"Mail", "Mail"},
        NarrowCase{"FourBytes", "\xf0\x9f\x98\x80", u"\U0001F600", "\xf0\x9f\x98\x80"},
        NarrowCase{"Overlong", "\xc0\xaf", u"\uFFFD\uFFFD", std::string(kFffd) + kFffd},
        NarrowCase{"EncodedSurrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD",
                   std::string(kFffd) + kFffd + kFffd},
        NarrowCase{"AboveU10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
                   std::string(kFffd) + kFffd + kFffd + kFffd},
        NarrowCase{"CutAtTheEnd", "a\xe2\x82", u"a\uFFFD\uFFFD", std::string("a") + kFffd + kFffd},
        NarrowCase{"Latin1Byte", "caf\xe9!", u"caf\uFFFD!", std::string("caf") + kFffd + "!"}),
    [](const ::testing::TestParamInfo<NarrowCase>& p) { return p.param.name; });

TEST(WideLength, StopsAtTheNulOrTheLimitAndTakesNull) {
    EXPECT_EQ(unicode::WideLength(u"abc"), 3u);
    EXPECT_EQ(unicode::WideLength(u"abc", 2), 2u);
    EXPECT_EQ(unicode::WideLength(nullptr), 0u);
    // Every place of the NUL and of the limit within and after a group of four.
    for (size_t length = 0; length < 10; ++length) {
        const std::u16string text(length, u'a');
        EXPECT_EQ(unicode::WideLength(text.c_str()), length);
        // The smaller number wins: length 5 with limit 7 and length 7 with limit 5 both give 5. A
        // limit beyond the text must not carry the count past the NUL.
        for (size_t limit = 0; limit < 10; ++limit) {
            EXPECT_EQ(unicode::WideLength(text.c_str(), limit), std::min(length, limit));
        }
    }
}

TEST(AppendUtf16AsUtf8, AppendsAfterWhatIsThere) {
    // The text already there is not plain ASCII, so its 3 bytes differ from its 2 characters. The
    // 7 counts UTF-16 units, which become 8 bytes after those 3.
    std::string out = "x\xc3\xa9";
    unicode::AppendUtf16AsUtf8(out, u"abcde\u00e9f", 7);
    EXPECT_EQ(out,
              "x\xc3\xa9"
              "abcde\xc3\xa9"
              "f");
}

}  // namespace
