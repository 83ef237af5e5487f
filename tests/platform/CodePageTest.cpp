// SPDX-License-Identifier: MIT
// Conversions between UTF-16 and the code pages, the same on both systems:
// the ANSI code page is chosen per case through platformtest::AnsiCodePageAs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePageConversions.h"
#include "platform/Platform.h"
#include "platform/PlatformTestSystem.h"
#include "support/TestNames.h"

namespace {

using platform::CP_UTF8;
using platformtest::AnsiCodePageAs;
using platformtest::Convert;
using platformtest::ConvertBack;

// The case's place and its code page (UTF8 for none).
template <class Row>
std::string CodePageCaseName(const ::testing::TestParamInfo<Row>& row) {
    // The place in the table keeps names apart, as googletest requires, where several rows share a
    // code page.
    return zqtest::IndexedName(row, row.param.ansiCodePage ? row.param.ansiCodePage : "UTF8");
}

struct Case {
    const char* ansiCodePage;  // null: CP_UTF8
    std::u16string text;
    std::string expected;
    // When set, the row is skipped where the system's own converters do the work, and this text is
    // the reason printed. Rows that leave it out run everywhere their code page is usable.
    const char* systemDiffers = nullptr;  // why the system's converters give other bytes
};

class Conversion : public ::testing::TestWithParam<Case> {};

TEST_P(Conversion, GivesTheBytesOfTheCodePage) {
    const Case& c = GetParam();
    // A row without a code page still gets CP1252 as the ANSI one, so a CP_UTF8 conversion that
    // used the ANSI path by mistake would give E9 instead of C3 A9. The object stays in scope
    // until the conversion is done.
    const AnsiCodePageAs ansi(c.ansiCodePage != nullptr ? c.ansiCodePage : "CP1252");
    if (!ansi.Usable()) GTEST_SKIP() << ansi.Why();
    if (c.systemDiffers != nullptr && platformtest::ConvertsInTheSystem())
        GTEST_SKIP() << c.systemDiffers;
    EXPECT_EQ(Convert(c.ansiCodePage != nullptr ? ansi.CodePage() : CP_UTF8, c.text), c.expected);
}

// In the ISO-2022-JP row, "a" is followed by an escape into the two-byte set, the two bytes "F|"
// and an escape back to ASCII: 1 + 3 + 2 + 3 = 9 bytes. A low surrogate before a high one is no
// pair, so that row gives two replacement characters. Literals are split before "b" because a hex
// escape takes in every hex digit after it, and the UTF-16LE row states its length because its
// bytes include NULs.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(
        // The two paths stay apart, even with the same text.
        Case{"CP1252", u"\u00e9", "\xE9"}, Case{nullptr, u"\u00e9", "\xC3\xA9"},
        Case{"UTF-8", u"\u00e9", "\xC3\xA9"}, Case{"CP1252", u"\u20ac", "\x80"},
        Case{"CP936", u"\u4e2d", "\xD6\xD0"}, Case{"KOI8-R", u"\u0416", "\xF6"},
        // A stateful code page returns to its initial state at the end.
        Case{"ISO-2022-JP", u"a\u65e5", "a\x1B$BF|\x1B(B"},
        // One "?" per character the code page lacks, also for a surrogate pair.
        Case{"CP1252", u"a\u4e2db", "a?b"},
        Case{"CP1252", u"\U0001F600!", "?!",
             "the system writes one \"?\" per unit of the surrogate pair"},
        Case{"CP1252", u"\xD800x", "?x"}, Case{nullptr, u"\U0001F600", "\xF0\x9F\x98\x80"},
        Case{nullptr, u"\u4e2d", "\xE4\xB8\xAD"},
        // Unpaired surrogates become U+FFFD.
        Case{nullptr,
             u"a\xD800"
             u"b",
             "a\xEF\xBF\xBD"
             "b"},
        Case{nullptr, u"\xDC00", "\xEF\xBF\xBD"}, Case{nullptr, u"x\xD83D", "x\xEF\xBF\xBD"},
        Case{nullptr, u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // ASCII text goes through as it is only where the code page writes
        // ASCII so; UTF-7, UTF-16 and EBCDIC do not.
        Case{"CP1252", u"backup@example.org", "backup@example.org"}, Case{"UTF-7", u"a+b", "a+-b"},
        Case{"UTF-16LE", u"ab", std::string("a\0b\0", 4)}, Case{"IBM037", u"A1", "\xC1\xF1"}),
    CodePageCaseName<Case>);

// The pooled converters are shared by threads converting at once, each into
// its own code page: every result stays that code page's.
TEST(WideCharToMultiByte, ThreadsShareThePooledConverters) {
    struct Work {
        uint32_t codePage;
        std::u16string text;
        std::string expected;
    };
    // The same accented letter is E9 in 1252 and 82 in 437, so a converter handed to the wrong
    // thread shows in the bytes.
    const Work work[] = {{1251, u"\u0416a",
                          "\xC6"
                          "a"},
                         {1252, u"\u00e9a",
                          "\xE9"
                          "a"},
                         {936, u"\u4e2da",
                          "\xD6\xD0"
                          "a"},
                         {437, u"\u00e9a",
                          "\x82"
                          "a"}};
    std::vector<std::thread> threads;
    // Eight slots for four rows, so each code page is used by two threads: 1 and 5 both convert to
    // 1252. The vector has its full size before any thread starts and each thread writes only its
    // own slot, so no lock is needed.
    std::vector<int> wrong(2 * std::size(work), 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        // t is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const Work& w = work[t % std::size(work)];
            for (int i = 0; i < 200; ++i) {
                if (Convert(w.codePage, w.text) != w.expected) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// With -1 the length is found from the NUL, which is then converted and counted too: 1 + 1 bytes
// in CP1252, 2 + 1 in UTF-8.
TEST(WideCharToMultiByte, MinusOneIncludesTheNul) {
    const AnsiCodePageAs ansi("CP1252");
    EXPECT_EQ(platform::WideCharToMultiByte(ansi.CodePage(), 0, u"\u00e9", -1, nullptr, 0, nullptr,
                                            nullptr),
              2);
    EXPECT_EQ(
        platform::WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(
        platform::WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, out, sizeof out, nullptr, nullptr),
        3);
    EXPECT_EQ(std::string(out, 3), std::string("\xC3\xA9\0", 3));
    // The byte past the returned count is left as it was, although the buffer had room for it.
    EXPECT_EQ(out[3], 'x');
}

struct ShortBuffer {
    const char* ansiCodePage;  // null: CP_UTF8
    std::u16string text;
    // The size told to the converter, smaller than the real buffer, so that the bytes behind it
    // can be checked.
    int capacity;
    std::string fitted;  // what stays written
};

class InsufficientBuffer : public ::testing::TestWithParam<ShortBuffer> {};

// A buffer too short makes the call return 0, yet the characters that fitted stay written. A
// caller must therefore not take a changed buffer for success.
TEST_P(InsufficientBuffer, KeepsWholeCharactersAndFails) {
    const ShortBuffer& c = GetParam();
    const AnsiCodePageAs ansi(c.ansiCodePage != nullptr ? c.ansiCodePage : "CP1252");
    if (!ansi.Usable()) GTEST_SKIP() << ansi.Why();
    char out[16];
    std::memset(out, '#', sizeof out);
    // Cleared first, so the error read below can only come from this call.
    platform::SetLastError(0);
    EXPECT_EQ(platform::WideCharToMultiByte(c.ansiCodePage != nullptr ? ansi.CodePage() : CP_UTF8,
                                            0, c.text.data(), static_cast<int>(c.text.size()), out,
                                            c.capacity, nullptr, nullptr),
              0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(out, c.fitted.size()), c.fitted);
    for (size_t i = c.fitted.size(); i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << "byte " << i;
}

// Each text is larger than its capacity: "a" and a two-byte letter need 3 bytes of 2, "a" and the
// four-byte character 5 of 4. The byte or bytes left over stay unwritten rather than taking part
// of a character. In the fourth row it is the "?" for the missing character that no longer fits.
INSTANTIATE_TEST_SUITE_P(Table, InsufficientBuffer,
                         ::testing::Values(ShortBuffer{nullptr, u"a\u00e9", 2, "a"},
                                           ShortBuffer{nullptr, u"a\U0001F600", 4, "a"},
                                           ShortBuffer{"CP936", u"a\u4e2d", 2, "a"},
                                           ShortBuffer{"CP1252", u"ab\u4e2d", 2, "ab"},
                                           ShortBuffer{"CP1252", u"abc", 1, "a"}),
                         CodePageCaseName<ShortBuffer>);

TEST(WideCharToMultiByte, ReportsTheDefaultCharacter) {
    const AnsiCodePageAs ansi("CP1252");
    char out[8];
    // Starts at -1, a value neither call reports, so both results are seen to be written; the
    // second call must also put the 1 back to 0.
    int used = -1;
    EXPECT_EQ(platform::WideCharToMultiByte(ansi.CodePage(), 0, u"a\u4e2d", 2, out, sizeof out, "*",
                                            &used),
              2);
    EXPECT_EQ(std::string(out, 2), "a*");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(platform::WideCharToMultiByte(ansi.CodePage(), 0, u"ab", 2, out, sizeof out, nullptr,
                                            &used),
              2);
    EXPECT_EQ(used, 0);
}

TEST(WideCharToMultiByte, RefusesInvalidParameters) {
    char out[4];
    // Only -1 asks for the length to be found from the NUL; zero and other negative lengths are
    // errors.
    for (int units : {0, -2}) {
        platform::SetLastError(0);
        EXPECT_EQ(platform::WideCharToMultiByte(CP_UTF8, 0, u"a", units, out, sizeof out, nullptr,
                                                nullptr),
                  0);
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(
        platform::WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, out, sizeof out, nullptr, nullptr),
        0);
    // A null buffer is accepted only with capacity 0, which asks for the size as Convert does;
    // with a capacity of 4 it is refused.
    EXPECT_EQ(platform::WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 4, nullptr, nullptr), 0);
}

TEST(WideCharToMultiByte, LongTextConvertsWhole) {
    const AnsiCodePageAs ansi("CP1252");
    // Long enough to show a loss or a repeat if the text is converted in pieces; at one byte per
    // character the result has exactly 100000 bytes.
    std::u16string text(100000, u'\u00e9');
    EXPECT_EQ(Convert(ansi.CodePage(), text), std::string(100000, '\xE9'));
}

// ---- Back to UTF-16 --------------------------------------------------------------

struct BackCase {
    const char* ansiCodePage;  // null: CP_UTF8
    std::string text;
    std::u16string expected;
    // Works as in Case: a reason to skip the row where the system converts.
    const char* systemDiffers = nullptr;  // why the system's converters give other text
};

class ConversionBack : public ::testing::TestWithParam<BackCase> {};

// The reverse of Conversion, with the same split: null rows go through CP_UTF8 and the others
// through the ANSI code page set for the case.
TEST_P(ConversionBack, GivesTheCharactersOfTheCodePage) {
    const BackCase& c = GetParam();
    const AnsiCodePageAs ansi(c.ansiCodePage != nullptr ? c.ansiCodePage : "CP1252");
    if (!ansi.Usable()) GTEST_SKIP() << ansi.Why();
    if (c.systemDiffers != nullptr && platformtest::ConvertsInTheSystem())
        GTEST_SKIP() << c.systemDiffers;
    EXPECT_EQ(ConvertBack(c.ansiCodePage != nullptr ? ansi.CodePage() : CP_UTF8, c.text),
              c.expected);
}

// A byte that fits nowhere costs one U+FFFD and reading goes on, so the "b" after FF survives. A
// lead byte with nothing after it also gives one U+FFFD instead of being dropped or failing the
// call. The four-byte UTF-8 row comes back as two units, a surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Table, ConversionBack,
    ::testing::Values(BackCase{"CP1252", "j\xFCrgen", u"j\u00fcrgen"},
                      BackCase{"CP1252", "\x80", u"\u20ac"},
                      BackCase{nullptr, "\xC3\xA9", u"\u00e9"},
                      BackCase{"CP936", "\xD6\xD0@", u"\u4e2d@"},
                      BackCase{"ISO-2022-JP", "a\x1B$BF|\x1B(B", u"a\u65e5"},
                      BackCase{nullptr, "\xF0\x9F\x98\x80", u"\U0001F600"},
                      // What the code page does not define, or cuts off, is U+FFFD.
                      BackCase{nullptr,
                               "a\xFF"
                               "b",
                               u"a\uFFFDb"},
                      BackCase{"CP936", "a\xD6", u"a\uFFFD",
                               "the system reads a lead byte cut off at the end as \"?\""},
                      BackCase{"UTF-8", "a\xC3", u"a\uFFFD"}),
    CodePageCaseName<BackCase>);

TEST(MultiByteToWideChar, MinusOneIncludesTheNulAndAShortBufferFails) {
    const AnsiCodePageAs ansi("CP1252");
    EXPECT_EQ(platform::MultiByteToWideChar(ansi.CodePage(), 0, "\xE9", -1, nullptr, 0), 2);
    // Exactly the two units the size query gave, the letter and its NUL, so the call must succeed
    // without spare room.
    char16_t out[2] = {u'x', u'x'};
    EXPECT_EQ(platform::MultiByteToWideChar(ansi.CodePage(), 0, "\xE9", -1, out, 2), 2);
    EXPECT_EQ(out[0], u'\u00e9');
    EXPECT_EQ(out[1], u'\0');
    platform::SetLastError(0);
    // Two units into room for one: the call fails as a whole with 0 and does not report the one
    // that would fit.
    EXPECT_EQ(platform::MultiByteToWideChar(ansi.CodePage(), 0, "ab", 2, out, 1), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    platform::SetLastError(0);
    for (int bytes : {0, -2}) {
        // Reset in each round, or the second length could pass on the error left by the first.
        platform::SetLastError(0);
        EXPECT_EQ(platform::MultiByteToWideChar(ansi.CodePage(), 0, "ab", bytes, out, 2), 0);
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(platform::MultiByteToWideChar(ansi.CodePage(), 0, nullptr, 1, out, 2), 0);
}

}  // namespace
