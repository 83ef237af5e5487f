// SPDX-License-Identifier: MIT
// The IniFile unit: lookups in a named file, and the language file found
// once from the host executable's location.
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstallFixture.h"
#include "Utility/mod.IniFile/IniFile.h"
#include "platform/Platform.h"

namespace {

using configtest::InstallTest;

// The dots and mixed separators stay in the result: the tail is joined to the host's directory as
// it stands, so these tests compare exact text and not just the file it names.
constexpr char16_t kBeside[] = u"C:\\P\\bin/../res/language.ini";
constexpr char16_t kTwoUp[] = u"C:\\P\\bin/../../res/language.ini";

// A file that cannot be opened reads as an empty string, so a log that was never written fails the
// searches below instead of raising an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(InstallTest, LanguageFileOneLevelAboveTheExecutable) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    // The empty host file brings C:/P/bin into the tree. A POSIX system walks "bin/../res" step by
    // step, so without bin the file in res would not be reached.
    Write("C:/P/bin/host", "");
    Write("C:/P/res/language.ini", "[EmailFormat]\nKey=one up\n");
    zq::LanguageFilePath language;
    std::u16string path;
    ASSERT_TRUE(language.Get(&path));
    EXPECT_EQ(path, kBeside);
    char16_t out[32];
    EXPECT_EQ(
        platform::GetPrivateProfileStringW(u"EmailFormat", u"Key", u"", out, 32, path.c_str()), 6u);
    EXPECT_EQ(std::u16string(out), u"one up");
}

// With no file one level up, the path two levels up is returned without a test that it exists.
// From C:\P\bin it names C:\res\language.ini, which this tree does not hold, and Get still reports
// success.
TEST_F(InstallTest, LanguageFileTwoLevelsUpIsTakenUnchecked) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    Write("C:/P/bin/host", "");
    zq::LanguageFilePath language;
    std::u16string path;
    ASSERT_TRUE(language.Get(&path));
    EXPECT_EQ(path, kTwoUp);
    // A file made later where the first lookup found none is never used.
    Write("C:/P/res/language.ini", "[EmailFormat]\nKey=late\n");
    ASSERT_TRUE(language.Get(&path));
    EXPECT_EQ(path, kTwoUp);
}

TEST_F(InstallTest, LanguageFilePathThatDoesNotFitMeansNoFile) {
    // The directory has 3 + 240 = 243 characters and "/../res/language.ini" adds 20, which makes
    // 263 against a limit of 260. Get then succeeds and replaces the old "x" with an empty path,
    // so callers must tell "no file" from "failed".
    Present(u"C:\\" + std::u16string(240, u'd') + u"\\host");  // 20 more characters overflow
    zq::LanguageFilePath language;
    std::u16string path = u"x";
    ASSERT_TRUE(language.Get(&path));
    EXPECT_EQ(path, u"");
}

TEST_F(InstallTest, FailedExecutablePathIsLoggedAndRetried) {
    const zqtest::ScopedEnv log("ZQ_LOG_FILE", tree.Path("zq.log"));
    // The injected code comes back in the log as eight hexadecimal digits, 0000001F. A failure is
    // not kept: once a host is presented, the same object asks again and succeeds. No file was
    // written in res, hence the path two levels up.
    zqtest::FailExecutablePath(0x1F);
    zq::LanguageFilePath language;
    std::u16string path;
    EXPECT_FALSE(language.Get(&path));
    EXPECT_NE(ReadAll(tree.Path("zq.log"))
                  .find("module=85 ZQ:Boot:Utility\\mod.IniFile\\IniFile.cpp 191 failed:0000001F"),
              std::string::npos)
        << ReadAll(tree.Path("zq.log"));
    Present(configtest::kHost);
    ASSERT_TRUE(language.Get(&path));
    EXPECT_EQ(path, kTwoUp);
}

// A path as long as the 260-character buffer counts as a failure, not as a cut path. Get returns
// false, the error is logged, and the same object can still succeed with a shorter path.
TEST_F(InstallTest, ExecutablePathOf260CharactersIsNotFound) {
    const zqtest::ScopedEnv log("ZQ_LOG_FILE", tree.Path("zq.log"));
    Present(u"C:\\" + std::u16string(257, u'd'));  // 260 with the drive: no room for the NUL
    zq::LanguageFilePath language;
    std::u16string path;
    EXPECT_FALSE(language.Get(&path));
    EXPECT_NE(ReadAll(tree.Path("zq.log")).find("191 failed:0000007A"), std::string::npos)
        << "ERROR_INSUFFICIENT_BUFFER";
    Present(u"C:\\" + std::u16string(255, u'd'));  // 259 fits
    EXPECT_TRUE(language.Get(&path));
}

TEST_F(InstallTest, FilledOnceWhenManyThreadsAskAtOnce) {
    zq::LanguageFilePath language;
    // The count runs for the whole process, so only its growth says anything about this test.
    const int before = zqtest::ExecutablePathRequests();
    // The vector gets its full size before any thread starts, because each thread writes through a
    // reference to its own element.
    std::vector<std::u16string> paths(8);
    std::vector<std::thread> threads;
    for (std::u16string& path : paths)
        threads.emplace_back([&language, &path] { language.Get(&path); });
    // All threads are joined before the paths are read. The single request must have served all
    // eight callers with the finished path, including those that came while it was being found.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(zqtest::ExecutablePathRequests() - before, 1);
    for (const std::u16string& path : paths) EXPECT_EQ(path, kTwoUp);
}

TEST_F(InstallTest, NamedFileIsReadWithoutLookingForTheLanguageFile) {
    const std::string file = Write("named.ini", "[S]\nKey=named\nEmpty=\n");
    // Widening byte by byte is enough for an ASCII path; other characters would come out wrong.
    const std::u16string name(file.begin(), file.end());
    const int before = zqtest::ExecutablePathRequests();
    char16_t out[4];
    EXPECT_EQ(IniGetString(u"S", u"Key", u"d", out, 4, name.c_str()), 3u);
    EXPECT_EQ(std::u16string(out), u"nam");  // cut to size - 1
    EXPECT_EQ(IniGetString(u"S", u"Empty", u"d", out, 4, name.c_str()), 0u);
    EXPECT_EQ(std::u16string(out), u"");  // empty, not the default
    EXPECT_EQ(IniGetString(u"S", u"None", u"d", out, 4, name.c_str()), 1u);
    EXPECT_EQ(std::u16string(out), u"d");
    EXPECT_EQ(zqtest::ExecutablePathRequests(), before);
}

// Without a file name the lookup uses the path kept for the process, so an earlier test's lookup
// could decide this one. The count is in characters without the NUL: four Japanese ones and the
// colon make 5. A missing key copies the default and returns its length.
TEST_F(InstallTest, IniGetStringReadsTheLanguageFile) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    ZQ_REQUIRE_FRESH_PROCESS();
    Write("C:/P/bin/host", "");
    Write("C:/P/res/language.ini",
          zqtest::Utf16LeFile(
              u"[EmailFormat]\r\nKX_BEF_TASK_NAME_PREFIX=\u30BF\u30B9\u30AF\u540D:\r\n"));
    char16_t out[16];
    EXPECT_EQ(IniGetString(u"EmailFormat", u"KX_BEF_TASK_NAME_PREFIX", u"Task name:", out, 16), 5u);
    EXPECT_EQ(std::u16string(out), u"\u30BF\u30B9\u30AF\u540D:");
    EXPECT_EQ(IniGetString(u"EmailFormat", u"Missing", u"Type:", out, 16), 5u);
    EXPECT_EQ(std::u16string(out), u"Type:");
}

// Unlike a missing key, an unknown executable does not even yield the default: the result is 0 and
// "keep" survives. A caller that reads its buffer regardless must fill it beforehand.
TEST_F(InstallTest, IniGetStringLeavesTheBufferWhenTheExecutableIsUnknown) {
    ZQ_REQUIRE_FRESH_PROCESS();
    zqtest::FailExecutablePath(2);
    char16_t out[8] = u"keep";
    EXPECT_EQ(IniGetString(u"EmailFormat", u"Key", u"Default", out, 8), 0u);
    EXPECT_EQ(std::u16string(out), u"keep");
}

}  // namespace
