// SPDX-License-Identifier: MIT
// The POSIX layer's own choice of the ANSI code page (ZQ_ANSI_CODEPAGE, the
// locale the environment names, a scope that holds it) and its iconv
// buffers. Windows takes the system's code page and converts in the system.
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

#include "platform/CodePageConversions.h"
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
using platformtest::Convert;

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
