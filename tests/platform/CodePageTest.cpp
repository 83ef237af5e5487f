#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "ScopedEnv.h"
#include "platform/Platform.h"

namespace {

using platform::CP_ACP;
using platform::CP_UTF8;

// Converts the whole text (without a NUL) the way callers do: size, then text.
std::string Convert(uint32_t codePage, const std::u16string& text) {
    int size = platform::WideCharToMultiByte(
        codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "<size failed>";
    std::string out(static_cast<size_t>(size), '\0');
    int written = platform::WideCharToMultiByte(
        codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    if (written != size) return "<conversion failed>";
    return out;
}

struct Case {
    const char* ansiCodePage;  // null: CP_UTF8
    std::u16string text;
    std::string expected;
};

class Conversion : public ::testing::TestWithParam<Case> {};

TEST_P(Conversion, GivesTheBytesOfTheCodePage) {
    const Case& c = GetParam();
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", c.ansiCodePage != nullptr ? c.ansiCodePage : "CP1252");
    EXPECT_EQ(Convert(c.ansiCodePage != nullptr ? CP_ACP : CP_UTF8, c.text), c.expected);
}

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
        Case{"CP1252", u"a\u4e2db", "a?b"}, Case{"CP1252", u"\U0001F600!", "?!"},
        Case{"CP1252", u"\xD800x", "?x"}, Case{nullptr, u"\U0001F600", "\xF0\x9F\x98\x80"},
        Case{nullptr, u"\u4e2d", "\xE4\xB8\xAD"},
        // Unpaired surrogates become U+FFFD.
        Case{nullptr,
             u"a\xD800"
             u"b",
             "a\xEF\xBF\xBD"
             "b"},
        Case{nullptr, u"\xDC00", "\xEF\xBF\xBD"}, Case{nullptr, u"x\xD83D", "x\xEF\xBF\xBD"},
        Case{nullptr, u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}));

TEST(WideCharToMultiByte, MinusOneIncludesTheNul) {
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    EXPECT_EQ(platform::WideCharToMultiByte(CP_ACP, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr),
              2);
    EXPECT_EQ(
        platform::WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(
        platform::WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, out, sizeof out, nullptr, nullptr),
        3);
    EXPECT_EQ(std::string(out, 3), std::string("\xC3\xA9\0", 3));
    EXPECT_EQ(out[3], 'x');
}

struct ShortBuffer {
    const char* ansiCodePage;  // null: CP_UTF8
    std::u16string text;
    int capacity;
    std::string fitted;  // what stays written
};

class InsufficientBuffer : public ::testing::TestWithParam<ShortBuffer> {};

TEST_P(InsufficientBuffer, KeepsWholeCharactersAndFails) {
    const ShortBuffer& c = GetParam();
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", c.ansiCodePage != nullptr ? c.ansiCodePage : "CP1252");
    char out[16];
    std::memset(out, '#', sizeof out);
    platform::SetLastError(0);
    EXPECT_EQ(platform::WideCharToMultiByte(c.ansiCodePage != nullptr ? CP_ACP : CP_UTF8, 0,
                                            c.text.data(), static_cast<int>(c.text.size()), out,
                                            c.capacity, nullptr, nullptr),
              0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(out, c.fitted.size()), c.fitted);
    for (size_t i = c.fitted.size(); i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, InsufficientBuffer,
                         ::testing::Values(ShortBuffer{nullptr, u"a\u00e9", 2, "a"},
                                           ShortBuffer{nullptr, u"a\U0001F600", 4, "a"},
                                           ShortBuffer{"CP936", u"a\u4e2d", 2, "a"},
                                           ShortBuffer{"CP1252", u"ab\u4e2d", 2, "ab"},
                                           ShortBuffer{"CP1252", u"abc", 1, "a"}));

TEST(WideCharToMultiByte, ReportsTheDefaultCharacter) {
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    char out[8];
    int used = -1;
    EXPECT_EQ(platform::WideCharToMultiByte(CP_ACP, 0, u"a\u4e2d", 2, out, sizeof out, "*", &used),
              2);
    EXPECT_EQ(std::string(out, 2), "a*");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(platform::WideCharToMultiByte(CP_ACP, 0, u"ab", 2, out, sizeof out, nullptr, &used),
              2);
    EXPECT_EQ(used, 0);
}

TEST(WideCharToMultiByte, RefusesInvalidParameters) {
    char out[4];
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
    EXPECT_EQ(platform::WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 4, nullptr, nullptr), 0);
}

TEST(WideCharToMultiByte, LongTextConvertsWhole) {
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    std::u16string text(100000, u'\u00e9');
    EXPECT_EQ(Convert(CP_ACP, text), std::string(100000, '\xE9'));
}

struct LocaleCase {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* expected;
};

class AnsiCodePageFromLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(AnsiCodePageFromLocale, FollowsTheEnvironment) {
    const LocaleCase& c = GetParam();
    ScopedEnv pinned("ZQ_ANSI_CODEPAGE", nullptr);
    ScopedEnv all("LC_ALL", c.lcAll);
    ScopedEnv ctype("LC_CTYPE", c.lcCtype);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(platform::AnsiCodePageName(), c.expected);
    // Read from the environment only: the process's locale is untouched.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnsiCodePageFromLocale,
    ::testing::Values(LocaleCase{"C", "ru_RU.KOI8-R", "de_DE.UTF-8", "CP1252"},
                      LocaleCase{"POSIX", nullptr, nullptr, "CP1252"},
                      LocaleCase{nullptr, nullptr, nullptr, "CP1252"},
                      LocaleCase{"de_DE.UTF-8", "ru_RU.KOI8-R", nullptr, "UTF-8"},
                      LocaleCase{"", "ru_RU.KOI8-R", "de_DE.UTF-8", "KOI8-R"},
                      LocaleCase{nullptr, nullptr, "en_US.utf8", "UTF-8"},
                      LocaleCase{nullptr, nullptr, "C.UTF-8", "UTF-8"},
                      LocaleCase{nullptr, nullptr, "de_DE.ISO-8859-15@euro", "ISO-8859-15"},
                      // Without a codeset: the code page Windows gives the language.
                      LocaleCase{nullptr, nullptr, "ru_RU", "CP1251"},
                      LocaleCase{nullptr, nullptr, "zh_CN", "CP936"},
                      LocaleCase{nullptr, nullptr, "de_DE", "CP1252"},
                      LocaleCase{nullptr, nullptr, "xx_XX.NO-SUCH-CODESET", "CP1252"}));

TEST(AnsiCodePage, CLocaleConvertsAsWindows1252) {
    ScopedEnv pinned("ZQ_ANSI_CODEPAGE", nullptr);
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(Convert(CP_ACP, u"\u00e9\u20ac"), "\xE9\x80");
}

TEST(AnsiCodePage, PinnedCodePageWins) {
    ScopedEnv pinned("ZQ_ANSI_CODEPAGE", "CP936");
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(platform::AnsiCodePageName(), "CP936");
}

}  // namespace
