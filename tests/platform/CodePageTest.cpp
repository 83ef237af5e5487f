// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <locale.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "support/ScopedEnv.h"
#include "support/TestNames.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using zqtest::ScopedEnv;

// Every block freed while a watch is set is searched for the watched bytes:
// the program's allocation goes through these, so a copy of a secret that is
// freed without being wiped is seen.
namespace {
thread_local const char* g_watched = nullptr;
thread_local size_t g_watchedLength = 0;
thread_local bool g_seenInFreedMemory = false;

void InspectFreed(void* block) {
    if (g_watched == nullptr || block == nullptr) return;
    if (memmem(block, malloc_usable_size(block), g_watched, g_watchedLength) != nullptr)
        g_seenInFreedMemory = true;
}
}  // namespace

// Not inlined, so that the compiler does not see new's block reach free().
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* block) noexcept {
    InspectFreed(block);
    std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
    InspectFreed(block);
    std::free(block);
}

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

// The case's place and its code page (UTF8 for none).
template <class Row>
std::string CodePageCaseName(const ::testing::TestParamInfo<Row>& row) {
    return zqtest::IndexedName(row, row.param.ansiCodePage ? row.param.ansiCodePage : "UTF8");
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
        Case{nullptr, u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // ASCII text goes through as it is only where the code page writes
        // ASCII so; UTF-7, UTF-16 and EBCDIC do not.
        Case{"CP1252", u"backup@example.org", "backup@example.org"}, Case{"UTF-7", u"a+b", "a+-b"},
        Case{"UTF-16LE", u"ab", std::string("a\0b\0", 4)}, Case{"IBM037", u"A1", "\xC1\xF1"}),
    CodePageCaseName<Case>);

// Each conversion outside a scope reads the code page afresh; a scope holds
// the one it began with until it ends, on its own thread only.
TEST(AnsiCodePageScope, HoldsTheCodePageUntilItEnds) {
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    EXPECT_EQ(Convert(CP_ACP, u"\u00e9"), "\xE9");
    {
        ScopedEnv dos("ZQ_ANSI_CODEPAGE", "CP437");
        EXPECT_EQ(Convert(CP_ACP, u"\u00e9"), "\x82");
    }
    {
        const platform::AnsiCodePageScope scope;
        EXPECT_EQ(scope.Name(), "CP1252");
        ScopedEnv cyrillic("ZQ_ANSI_CODEPAGE", "CP1251");
        EXPECT_EQ(Convert(CP_ACP, u"\u00e9\u0416"), "\xE9?");
        std::string otherThread;
        std::thread([&] { otherThread = Convert(CP_ACP, u"\u0416"); }).join();
        EXPECT_EQ(otherThread, "\xC6");
        {
            const platform::AnsiCodePageScope inner;
            EXPECT_EQ(Convert(CP_ACP, u"\u0416"), "\xC6");
        }
        EXPECT_EQ(Convert(CP_ACP, u"\u0416"), "?");
    }
    ScopedEnv cyrillic("ZQ_ANSI_CODEPAGE", "CP1251");
    EXPECT_EQ(Convert(CP_ACP, u"\u0416"), "\xC6");
}

// The pooled converters are shared by threads converting at once, each into
// its own code page: every result stays that code page's.
TEST(WideCharToMultiByte, ThreadsShareThePooledConverters) {
    struct Work {
        uint32_t codePage;
        std::u16string text;
        std::string expected;
    };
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
    std::vector<int> wrong(2 * std::size(work), 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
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
                                           ShortBuffer{"CP1252", u"abc", 1, "a"}),
                         CodePageCaseName<ShortBuffer>);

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

// ---- Back to UTF-16 --------------------------------------------------------------

std::u16string ConvertBack(uint32_t codePage, const std::string& text) {
    int size = platform::MultiByteToWideChar(codePage, 0, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return u"<size failed>";
    std::u16string out(static_cast<size_t>(size), u'\0');
    int written = platform::MultiByteToWideChar(codePage, 0, text.data(),
                                                static_cast<int>(text.size()), &out[0], size);
    if (written != size) return u"<conversion failed>";
    return out;
}

struct BackCase {
    const char* ansiCodePage;  // null: CP_UTF8
    std::string text;
    std::u16string expected;
};

class ConversionBack : public ::testing::TestWithParam<BackCase> {};

TEST_P(ConversionBack, GivesTheCharactersOfTheCodePage) {
    const BackCase& c = GetParam();
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", c.ansiCodePage != nullptr ? c.ansiCodePage : "CP1252");
    EXPECT_EQ(ConvertBack(c.ansiCodePage != nullptr ? CP_ACP : CP_UTF8, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConversionBack,
    ::testing::Values(
        BackCase{"CP1252", "j\xFCrgen", u"j\u00fcrgen"}, BackCase{"CP1252", "\x80", u"\u20ac"},
        BackCase{nullptr, "\xC3\xA9", u"\u00e9"}, BackCase{"CP936", "\xD6\xD0@", u"\u4e2d@"},
        BackCase{"ISO-2022-JP", "a\x1B$BF|\x1B(B", u"a\u65e5"},
        BackCase{nullptr, "\xF0\x9F\x98\x80", u"\U0001F600"},
        // What the code page does not define, or cuts off, is U+FFFD.
        BackCase{nullptr,
                 "a\xFF"
                 "b",
                 u"a\uFFFDb"},
        BackCase{"CP936", "a\xD6", u"a\uFFFD"}, BackCase{"UTF-8", "a\xC3", u"a\uFFFD"}),
    CodePageCaseName<BackCase>);

TEST(MultiByteToWideChar, MinusOneIncludesTheNulAndAShortBufferFails) {
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    EXPECT_EQ(platform::MultiByteToWideChar(CP_ACP, 0, "\xE9", -1, nullptr, 0), 2);
    char16_t out[2] = {u'x', u'x'};
    EXPECT_EQ(platform::MultiByteToWideChar(CP_ACP, 0, "\xE9", -1, out, 2), 2);
    EXPECT_EQ(out[0], u'\u00e9');
    EXPECT_EQ(out[1], u'\0');
    platform::SetLastError(0);
    EXPECT_EQ(platform::MultiByteToWideChar(CP_ACP, 0, "ab", 2, out, 1), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    platform::SetLastError(0);
    EXPECT_EQ(platform::MultiByteToWideChar(CP_ACP, 0, "ab", 0, out, 2), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(platform::MultiByteToWideChar(CP_ACP, 0, nullptr, 1, out, 2), 0);
}

// Watches freed memory for `bytes` during its scope.
class FreedMemoryWatch {
public:
    explicit FreedMemoryWatch(const std::string& bytes) {
        g_seenInFreedMemory = false;
        g_watched = bytes.data();
        g_watchedLength = bytes.size();
    }
    ~FreedMemoryWatch() { g_watched = nullptr; }
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;
};

TEST(AnsiCodePage, LeavesNoCopyOfThePasswordInFreedMemory) {
    ScopedEnv codePage("ZQ_ANSI_CODEPAGE", "CP1252");
    // Long enough that its UTF-8 form lives on the heap.
    const std::u16string password = u"p\u00e4ssw\u00f6rd-geheim-1234";
    const std::string utf8Start = "p\xC3\xA4ssw";
    char out[64];
    int needed = 0;
    int written = 0;
    {
        FreedMemoryWatch watch(utf8Start);
        needed = platform::WideCharToMultiByte(CP_ACP, 0, password.data(),
                                               static_cast<int>(password.size()), nullptr, 0,
                                               nullptr, nullptr);
        written = platform::WideCharToMultiByte(CP_ACP, 0, password.data(),
                                                static_cast<int>(password.size()), out, sizeof out,
                                                nullptr, nullptr);
    }
    EXPECT_FALSE(g_seenInFreedMemory);
    EXPECT_EQ(needed, 20);
    ASSERT_EQ(written, 20);
    EXPECT_EQ(std::string(out, 20), "p\xE4ssw\xF6rd-geheim-1234");
}

// A locale directory of the tests' own (LOCPATH), so that only the locales put
// there count as installed, whatever this machine has: "ru_RU" holds the data
// of the C.utf8 locale, so it is installed with the UTF-8 character set.
class TestLocales {
public:
    static const TestLocales& Get() {
        static TestLocales locales;
        return locales;
    }
    const char* Path() const { return path_.c_str(); }
    bool HasRussian() const { return hasRussian_; }

private:
    TestLocales() {
        char pattern[] = "/tmp/zq-locales-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
        struct stat info;
        hasRussian_ = !path_.empty() && stat(kUtf8Locale, &info) == 0 && S_ISDIR(info.st_mode) &&
                      symlink(kUtf8Locale, (path_ + "/ru_RU").c_str()) == 0;
    }
    ~TestLocales() {
        if (path_.empty()) return;
        unlink((path_ + "/ru_RU").c_str());
        rmdir(path_.c_str());
    }

    static constexpr const char* kUtf8Locale = "/usr/lib/locale/C.utf8";
    std::string path_;
    bool hasRussian_ = false;
};

// Makes the test locales the only installed ones for one scope. With LOCPATH
// set, glibc's newlocale leaks its copy of the path (once per locale the
// library looks up): not this program's leak.
class OnlyTestLocales {
public:
    OnlyTestLocales() : path_("LOCPATH", TestLocales::Get().Path()) {}

private:
    ScopedEnv path_;
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler leaksOfNewlocale_;
#endif
};

TEST(AnsiCodePage, InstalledLocaleGivesItsOwnCodeset) {
    if (!TestLocales::Get().HasRussian()) GTEST_SKIP() << "no C.utf8 locale to install as ru_RU";
    OnlyTestLocales locales;
    ScopedEnv pinned("ZQ_ANSI_CODEPAGE", nullptr);
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv ctype("LC_CTYPE", nullptr);
    ScopedEnv lang("LANG", "ru_RU");
    // Not the Windows code page of the language (CP1251).
    EXPECT_EQ(platform::AnsiCodePageName(), "UTF-8");
    EXPECT_EQ(Convert(CP_ACP, u"\u0416"), "\xD0\x96");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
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
    OnlyTestLocales locales;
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
                      LocaleCase{nullptr, nullptr, "C.utf8", "UTF-8"},
                      // Not installed, without a codeset: the code page Windows
                      // gives the language.
                      LocaleCase{nullptr, nullptr, "ru_UA", "CP1251"},
                      LocaleCase{nullptr, nullptr, "sr_RS@latin", "CP1250"},
                      LocaleCase{nullptr, nullptr, "zh_CN", "CP936"},
                      LocaleCase{nullptr, nullptr, "zh_TW", "CP950"},
                      LocaleCase{nullptr, nullptr, "de_DE", "CP1252"},
                      LocaleCase{nullptr, nullptr, "xx_XX.NO-SUCH-CODESET", "CP1252"}),
    [](const auto& row) { return std::string(zqtest::IndexedName(row, row.param.expected)); });

TEST(AnsiCodePage, CLocaleConvertsAsWindows1252) {
    ScopedEnv pinned("ZQ_ANSI_CODEPAGE", nullptr);
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(Convert(CP_ACP, u"\u00e9\u20ac"), "\xE9\x80");
}

struct PinnedCase {
    const char* pinned;
    const char* lcAll;
    const char* name;
    std::string bytes;  // of u"smtp.example.com \u00e9"
};

class PinnedCodePage : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedCodePage, WinsWhenIconvCanUseIt) {
    const PinnedCase& c = GetParam();
    ScopedEnv pinned("ZQ_ANSI_CODEPAGE", c.pinned);
    ScopedEnv all("LC_ALL", c.lcAll);
    EXPECT_EQ(platform::AnsiCodePageName(), c.name);
    EXPECT_EQ(Convert(CP_ACP, u"smtp.example.com \u00e9"), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PinnedCodePage,
    ::testing::Values(PinnedCase{"CP936", "C.UTF-8", "CP936", "smtp.example.com \xA8\xA6"},
                      // Unusable: the locale's code page instead.
                      PinnedCase{"NO-SUCH-CP", "C", "CP1252", "smtp.example.com \xE9"},
                      PinnedCase{"NO-SUCH-CP", "C.UTF-8", "UTF-8", "smtp.example.com \xC3\xA9"}),
    [](const auto& row) { return std::string(zqtest::IndexedName(row, row.param.pinned)); });

}  // namespace
