// SPDX-License-Identifier: MIT
#include <filesystem>
#include <string>

#include "InstallFixture.h"
#include "config/InstallPaths.h"
#include "platform/Platform.h"

namespace {

using configtest::InstallTest;

// An empty expected path means that the name could not be resolved.
struct ResolveCase {
    const char16_t* host;
    bool marker;  // "zrp" beside the host
    const char16_t* name;
    const char16_t* expected;
};

const ResolveCase kResolveCases[] = {
    {u"C:\\P\\bin\\host", true, u"KxConfig.ini", u"C:\\P\\bin\\KxConfig.ini"},
    {u"C:\\P\\bin\\host", false, u"KxConfig.ini", u"C:\\P\\KxConfig.ini"},
    {u"C:\\P\\bin\\host", true, u"..\\res\\UIConfig.ini", u"C:\\P\\res\\UIConfig.ini"},
    {u"C:\\P\\bin\\host", false, u"..\\res\\UIConfig.ini", u"C:\\res\\UIConfig.ini"},
    {u"C:\\P\\bin\\host", true, u"../res/UIConfig.ini", u"C:\\P\\res/UIConfig.ini"},
    {u"C:\\P\\bin\\host", true, u"..\\..\\x.ini", u"C:\\x.ini"},
    {u"C:\\P\\bin\\host", true, u"x.ini", u"C:\\P\\bin\\x.ini"},
    {u"C:\\P\\bin\\host", false, u"..\\..\\x.ini", u""},
    // Exactly three characters are not a parent segment.
    {u"C:\\P\\bin\\host", true, u"..\\", u"C:\\P\\bin\\..\\"},
    {u"C:\\host", false, u"..\\res\\UIConfig.ini", u""},
    {u"C:\\host", false, u"KxConfig.ini", u""},
    {u"host", false, u"KxConfig.ini", u""},
    {u"C:\\P\\bin\\host", true, nullptr, u""},
};

TEST_F(InstallTest, ResolveInstallPath) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    for (const ResolveCase& c : kResolveCases) {
        Present(c.host);
        // The tree lasts for all rows, so a marker left by the row before has to be removed as
        // well as created.
        if (c.marker)
            Write("C:/P/bin/zrp", "");
        else
            tree.Remove("C:/P/bin/zrp");
        // The message says only whether a name was given, because one row passes null.
        EXPECT_EQ(zq::ResolveInstallPath(c.name), c.expected)
            << std::string(c.name ? "name given" : "no name") << ", marker " << c.marker;
    }
}

TEST_F(InstallTest, MarkerTakesTheExecutableSuffix) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    // The marker is ignored, so the root falls back to the directory above bin.
    Write("C:/P/bin/zrp.exe", "");  // Windows' marker is no marker here
    EXPECT_EQ(zq::ResolveInstallPath(u"UIConfigAdd.ini"), u"C:\\P\\UIConfigAdd.ini");
}

TEST_F(InstallTest, PathsThatDoNotFitCountAsMissing) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    // The install root takes 250 of the 260 characters.
    const std::string component(246, 'd');
    const std::u16string root =
        u"C:\\" + std::u16string(component.begin(), component.end()) + u"\\";
    Present(root + u"host");
    Write("C:/" + component + "/zrp", "");
    EXPECT_EQ(zq::ResolveInstallPath(u"KxConfig.ini"), u"");  // 262: never a shorter path
    EXPECT_EQ(zq::ResolveInstallPath(u"a.ini"), root + u"a.ini");
}

// With no host path, each query gives its neutral answer instead of an error that callers would
// have to handle.
TEST_F(InstallTest, FailedExecutablePathGivesDefaults) {
    zqtest::FailExecutablePath(31);
    EXPECT_EQ(zq::ResolveInstallPath(u"KxConfig.ini"), u"");
    EXPECT_FALSE(zq::IsRoamioInstall());
    EXPECT_FALSE(zq::IsConsoleUIHost());
    EXPECT_EQ(zq::GetOemName(), u"");
}

// Each call reads the file anew, so every rewrite shows at once. Blanks around the value are
// dropped, and a name of 200 characters is cut to 127.
TEST_F(InstallTest, GetOemName) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    Write("C:/P/bin/zrp", "");
    EXPECT_EQ(zq::GetOemName(), u"");  // no KxConfig.ini
    Write("C:/P/bin/KxConfig.ini", "[Product]\nName=x\n");
    EXPECT_EQ(zq::GetOemName(), u"");
    Write("C:/P/bin/KxConfig.ini", "[Product]\nOemName = Acme \n");
    EXPECT_EQ(zq::GetOemName(), u"Acme");
    Write("C:/P/bin/KxConfig.ini", "[Product]\nOemName=" + std::string(200, 'o') + "\n");
    EXPECT_EQ(zq::GetOemName(), std::u16string(127, u'o'));
}

// No marker is written, yet C:/P/res is read: this file is found from the host's own directory,
// where ResolveInstallPath would give C:\res for the same relative name. Only the value 1 counts,
// with blanks around it ignored.
TEST_F(InstallTest, IsRoamioInstallOnlyForOne) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    Write("C:/P/bin/host", "");
    EXPECT_FALSE(zq::IsRoamioInstall());  // no UIConfig.ini
    const struct {
        const char* value;
        bool roamio;
    } cases[] = {{"1", true}, {"2", false}, {"0", false}, {"", false}, {" 1 ", true}};
    for (const auto& c : cases) {
        Write("C:/P/res/UIConfig.ini", std::string("[Public]\nIsRoamio=") + c.value + "\n");
        EXPECT_EQ(zq::IsRoamioInstall(), c.roamio) << "IsRoamio=" << c.value;
    }
}

TEST_F(InstallTest, IsRoamioInstallNeverReadsRelativeToTheWorkingDirectory) {
    Write("res/UIConfig.ini", "[Public]\nIsRoamio=1\n");
    Write("bin/host", "");
    std::filesystem::current_path(tree.Path("bin"));  // ..\res\UIConfig.ini from here exists
    // A host path without a directory gives no place to start from. The answer must be false even
    // though the relative file could be opened from here and says 1.
    Present(u"host");
    EXPECT_FALSE(zq::IsRoamioInstall());
}

// The whole file name must match, in either case, and a directory must precede it. A longer name,
// the word as a directory or a bare file name does not count. The ".exe" row fails on Windows too,
// where the suffix makes it ".exe.exe".
TEST_F(InstallTest, IsConsoleUIHost) {
    // The host's file name takes the system's suffix (".exe" on Windows).
    const struct {
        const char16_t* host;
        bool console;
    } cases[] = {
        {u"C:\\P\\RORovedudUV", true},
        {u"C:\\P\\roroveduduv", true},
        {u"C:\\P\\RORovedudUV.exe", false},
        {u"C:\\P\\xRORovedudUV", false},
        {u"RORovedudUV", false},
        {u"C:\\RORovedudUV\\host", false},
    };
    for (const auto& c : cases) {
        const std::u16string path = c.host + std::u16string(platform::kExecutableSuffix);
        Present(path);
        EXPECT_EQ(zq::IsConsoleUIHost(), c.console) << std::string(path.begin(), path.end());
    }
}

}  // namespace
