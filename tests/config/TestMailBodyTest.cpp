// SPDX-License-Identifier: MIT
// The test mail's body: labels from the language file, the task name, and the
// footer address from the URL file for the edition, OEM brand and language.
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "InstallFixture.h"
#include "config/CEmailTestInfo.h"
#include "config/FooterUrl.h"
#include "host/SiblingModules.h"

namespace {

using configtest::InstallTest;

// This address closes the body whenever the footer lookup returns an empty string.
constexpr char16_t kFallback[] = u"https://www.vortan.com/";

// The labels in the body's order, with their keys and defaults.
const char16_t* const kKeys[] = {
    u"KX_BEF_TASK_NAME_PREFIX",        u"KX_BEF_BACKUP_TYPE_PREFIX",
    u"KX_INFO_DS_MAIL_KEY_STATUS",     u"KX_BEF_BACKUP_CONTENT_PREFIX",
    u"KX_BEF_BACKUP_RESULT_PREFIX",    u"KX_BEF_IMG_PATH_PREFIX",
    u"KX_BEF_IMG_FILE_NAME_PREFIX",    u"KX_BEF_IMG_FILE_SIZE_PREFIX",
    u"KX_BEF_BACKUP_ZIP_LEVEL_PREFIX", u"KX_BEF_BACKUP_START_TIME_PREFIX",
    u"KX_BEF_BACKUP_END_TIME_PREFIX",  u"KX_BEF_TAIL_CONTENT_1",
};

// Entries pair with kKeys by position, so both arrays must keep the same order and length.
const char16_t* const kJapanese[] = {
    u"タスク名:",         u"種類:",           u"バックアップ状態:",   u"バックアップ対象:",
    u"バックアップ結果:", u"イメージ保存先:", u"イメージファイル名:", u"イメージファイルサイズ:",
    u"圧縮レベル:",       u"開始時刻:",       u"終了時刻:",           u"Vortan Halvex 日本語版",
};

// The body's lines as the report layout has them, each ended by CR LF.
std::u16string ExpectedBody(const std::vector<std::u16string>& l, const std::u16string& task,
                            const std::u16string& url) {
    // Twelve labels, four empty lines and the address make 17 lines. Only the first label is
    // followed by a value, the task name. The caller must pass twelve labels, since they are
    // indexed without a check.
    const std::u16string lines[] = {l[0] + task, l[1], l[2], u"",  l[3],  l[4], u"",   u"", l[5],
                                    l[6],        l[7], l[8], l[9], l[10], u"",  l[11], url};
    std::u16string body;
    for (const std::u16string& line : lines) body += line + u"\r\n";
    return body;
}

// The last lines of a body: what follows its last but `lines` CR LF.
std::u16string LastLines(const std::u16string& body, size_t lines) {
    // The body ends in CR LF, so one more line end than `lines` must be passed going backwards.
    // For "a", "b", "c", each with CR LF, and 2 lines, the search stops at 7, 4 and 1, and the
    // text from 3 on is "b" and "c" with their ends. The test for 0 keeps at - 1 from wrapping,
    // and a body with too few line ends is returned whole.
    size_t at = body.size();
    for (size_t i = 0; i <= lines && at != std::u16string::npos && at > 0; ++i)
        at = body.rfind(u"\r\n", at - 1);
    return at == std::u16string::npos ? body : body.substr(at + 2);
}

std::u16string Build(const char16_t* task) {
    CEmailTestInfo info;
    // The starting text lets a test tell a body that was left alone from one that was built or
    // emptied.
    std::u16string body = u"untouched";
    info.BuildBody(body, task);
    return body;
}

// The language file's [EmailFormat] with the Japanese labels but the one at `skip`.
std::string JapaneseLanguageFile(size_t skip) {
    // The text becomes UTF-16 because the labels lie outside ASCII. A `skip` of 12 or more would
    // leave no label out.
    std::u16string text = u"[EmailFormat]\r\n";
    for (size_t i = 0; i < 12; ++i) {
        if (i != skip) text += std::u16string(kKeys[i]) + u"=" + kJapanese[i] + u"\r\n";
    }
    return zqtest::Utf16LeFile(text);
}

// A missing log gives an empty string, which the count of Boot lines below would report as zero.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(InstallTest, BodyWithoutLanguageOrUrlFile) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    // The labels come through the language file path that is kept for the process, so a path found
    // by an earlier test must not be in use here.
    ZQ_REQUIRE_FRESH_PROCESS();
    Write("C:/P/bin/host", "");
    // With no language file each label takes its built-in default, and with no URL file the footer
    // takes the fallback. The text is written out in full here, so a mistake in ExpectedBody
    // cannot hide a changed layout.
    EXPECT_EQ(Build(u"Nightly"),
              u"Task name:Nightly\r\n"
              u"Type:\r\n"
              u"Bakup Status:\r\n"
              u"\r\n"
              u"What to backup:\r\n"
              u"Backup Results:\r\n"
              u"\r\n"
              u"\r\n"
              u"Image saved location:\r\n"
              u"Image file name:\r\n"
              u"Image file size:\r\n"
              u"Compression level:\r\n"
              u"Started time:\r\n"
              u"End time:\r\n"
              u"\r\n"
              u"Vortan Halvex\r\n"
              u"https://www.vortan.com/\r\n");
    // "Task name:" with CR LF is 12 characters and "Type:" with CR LF is 7, together 19. An empty
    // task name still gives a body, while a null one leaves the caller's string as it was.
    EXPECT_EQ(Build(u"").substr(0, 19), u"Task name:\r\nType:\r\n");
    EXPECT_EQ(Build(nullptr), u"untouched");
}

TEST_F(InstallTest, BodyWithLocalizedLabels) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    ZQ_REQUIRE_FRESH_PROCESS();
    Write("C:/P/bin/host", "");
    // Leaving out a single key shows that defaults are chosen label by label: one missing entry
    // does not send the other eleven back to English.
    const size_t keptDefault = 4;  // "Backup Results:" stays as it is
    Write("C:/P/res/language.ini", JapaneseLanguageFile(keptDefault));
    std::vector<std::u16string> labels(std::begin(kJapanese), std::end(kJapanese));
    labels[keptDefault] = u"Backup Results:";
    EXPECT_EQ(Build(u"夜間"), ExpectedBody(labels, u"夜間", kFallback));
}

// An unknown executable gives empty labels and not the defaults, because the lookup then leaves
// its buffer alone. The layout, the task name and the fallback address are still produced.
TEST_F(InstallTest, BodyWhenTheExecutableCannotBeFound) {
    ZQ_REQUIRE_FRESH_PROCESS();
    const zqtest::ScopedEnv log("ZQ_LOG_FILE", tree.Path("zq.log"));
    zqtest::FailExecutablePath(5);
    EXPECT_EQ(Build(u"T"), ExpectedBody(std::vector<std::u16string>(12), u"T", kFallback));
    const std::string logged = ReadAll(tree.Path("zq.log"));
    size_t lines = 0;
    for (size_t at = logged.find("ZQ:Boot:"); at != std::string::npos;
         at = logged.find("ZQ:Boot:", at + 1))
        ++lines;
    // The failed lookup is not remembered, so each of the twelve labels asks for the executable
    // again and logs its own line.
    EXPECT_EQ(lines, 12u) << "one Boot line per label";
}

// ---- The footer address -------------------------------------------------------

constexpr const char* kUrls =
    "[KX_BEF_TAIL_CONTENT_2]\n"
    "Windows.Free.English=https://free.test/en\n"
    "Windows.Pro.Deutsch=https://pro.test/de\n"
    "Windows.Pro_Acme.Deutsch=https://acme.test/de\n"
    "Windows.Server_Acme.Thai=https://acme.test/th\n"
    "Windows.Technician.Japanese=\n";

// The base fixture clears ZQ_OPTIONS_FILE, and this class sets it to a file in the tree. Base
// members are built first and destroyed last, so the tree exists for as long as the variable
// points into it.
class FooterTest : public InstallTest {
protected:
    // Every case of the footer reads files of the installation.
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the footer tests need
        // no check of their own.
        ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
        // No marker is written, so the install root is C:/P and the URL, PE language and OEM files
        // all belong there. Thai is used only for the PE language, which makes its source plain in
        // a key.
        Write("C:/P/kxprogramurls.ini", kUrls);
        Write("C:/P/UIConfigAdd.ini", "[PELANGUAGESECTION]\nPeLanguage=Thai\n");
    }
    // Empty values still write the section, so the options can be read and stand for the free
    // edition. That differs from a file that is missing.
    void Options(const std::string& values) { Write("options.ini", "[Options]\n" + values); }
    // The key is that of the product chosen for the default host; another host or IsRoamio=1 would
    // read a different one.
    void Language(const std::string& word) {
        Registry("[HKEY_LOCAL_MACHINE\\Software\\VORTAN\\Vortan Clonexa]\nLanguage=" + word + "\n");
    }
    zqtest::ScopedEnv optionsFile{"ZQ_OPTIONS_FILE", tree.Path("options.ini")};
};

TEST_F(FooterTest, KeyOfEditionOemAndLanguage) {
    OptionsRecord record;
    // A zeroed record is a valid start: it means the free edition and the registry's language,
    // which is English while no registry file exists.
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(zq::FooterUrlKey(record), u"Windows.Free.English");
    SetOptionsEdition(record, ZQ_EDITION_PRO);
    Language("German");
    EXPECT_EQ(zq::FooterUrlKey(record), u"Windows.Pro.Deutsch");
    // The OEM name joins the edition with an underscore, so "Pro" and "Acme" give "Pro_Acme".
    // Without a name the underscore is left out as well.
    Write("C:/P/KxConfig.ini", "[Product]\nOemName=Acme\n");
    EXPECT_EQ(zq::FooterUrlKey(record), u"Windows.Pro_Acme.Deutsch");
    const struct {
        uint8_t source;
        const char16_t* key;
    } sources[] = {{1, u"Windows.Pro_Acme.Thai"},
                   {2, u"Windows.Pro_Acme.Thai"},
                   {3, u"Windows.Pro_Acme.Deutsch"}};
    // Sources 1 and 2 take the PE language, Thai; 3 takes the registry's, as 0 does.
    for (const auto& s : sources) {
        SetOptionsLanguageSource(record, s.source);
        EXPECT_EQ(zq::FooterUrlKey(record), s.key) << int(s.source);
    }
    // An edition without a word leaves its place empty but keeps the separators, so the key
    // becomes "Windows._Acme.Deutsch" and the lookup simply finds nothing.
    SetOptionsEdition(record, 77);  // no word
    SetOptionsLanguageSource(record, 0);
    EXPECT_EQ(zq::FooterUrlKey(record), u"Windows._Acme.Deutsch");
}

// The argument names the section, while the key is built from the current options, OEM name and
// language. All of them are read again on each call, so the steps build on one another: German and
// Acme stay in force after they are set.
TEST_F(FooterTest, LookupThroughTheOptionsModule) {
    Options("");
    EXPECT_EQ(zq::LookupFooterUrl(u"KX_BEF_TAIL_CONTENT_2"), u"https://free.test/en");
    Options("Edition=Pro\n");
    Language("German");
    EXPECT_EQ(zq::LookupFooterUrl(u"KX_BEF_TAIL_CONTENT_2"), u"https://pro.test/de");
    Write("C:/P/KxConfig.ini", "[Product]\nOemName=Acme\n");
    EXPECT_EQ(zq::LookupFooterUrl(u"KX_BEF_TAIL_CONTENT_2"), u"https://acme.test/de");
    // The PE language wins over the registry's.
    Options("Edition=Server\nLanguageSource=2\n");
    EXPECT_EQ(zq::LookupFooterUrl(u"KX_BEF_TAIL_CONTENT_2"), u"https://acme.test/th");
    // An unknown, empty or null section gives an empty string, the same answer as a missing key.
    EXPECT_EQ(zq::LookupFooterUrl(u"Other"), u"");
    EXPECT_EQ(zq::LookupFooterUrl(u""), u"");
    EXPECT_EQ(zq::LookupFooterUrl(nullptr), u"");
}

// The last two cases would find the free English address if nothing else were wrong. So an empty
// result shows that the missing URL file counts, and that unreadable options are not taken for the
// free edition.
TEST_F(FooterTest, NothingFoundGivesTheFallbackInTheBody) {
    const struct {
        const char* why;
        std::string options;
        const char* language;
        bool urlFile;
    } cases[] = {
        {"key present without a value", "Edition=Technician\n", "Japanese", true},
        {"key missing", "Edition=Server\n", "Korean", true},
        {"no URL file", "", "English", false},
        {"options cannot be read", "", "English", true},
    };
    for (const auto& c : cases) {
        Options(c.options);
        Language(c.language);
        if (!c.urlFile) tree.Remove("C:/P/kxprogramurls.ini");
        // The override exists only in the case that needs it and ends with the loop pass, which
        // puts the fixture's options file back.
        std::optional<zqtest::ScopedEnv> unreadable;
        if (std::string(c.why) == "options cannot be read")
            unreadable.emplace("ZQ_OPTIONS_FILE", tree.Path("missing.ini"));
        EXPECT_EQ(zq::LookupFooterUrl(u"KX_BEF_TAIL_CONTENT_2"), u"") << c.why;
        EXPECT_EQ(LastLines(Build(u"T"), 2),
                  std::u16string(u"Vortan Halvex\r\n") + kFallback + u"\r\n")
            << c.why;
        // The file may have been removed in this pass, and the next case would then fail for the
        // wrong reason.
        Write("C:/P/kxprogramurls.ini", kUrls);
    }
}

// The whole chain is followed here: edition Pro and registry word German give the key
// "Windows.Pro.Deutsch", and its address replaces the fallback as the last line.
TEST_F(FooterTest, FoundAddressClosesTheBody) {
    Options("Edition=Pro\n");
    Language("German");
    EXPECT_EQ(LastLines(Build(u"T"), 2), u"Vortan Halvex\r\nhttps://pro.test/de\r\n");
}

}  // namespace
