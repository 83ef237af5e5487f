// SPDX-License-Identifier: MIT
#include <string>

#include "InstallFixture.h"
#include "config/Language.h"

namespace {

using configtest::InstallTest;

// Each result is a complete section, so several can be joined into one registry file.
std::string Key(const char* product, const std::string& values) {
    return std::string("[HKEY_LOCAL_MACHINE\\Software\\VORTAN\\") + product + "]\n" + values;
}

struct LanguageRow {
    const char* registryWord;
    int number;
    const char16_t* urlWord;
};

// Words are matched exactly, including case, so "german" falls back to English. The URL word can
// differ from the registry word: "German" gives "Deutsch", but "Deutsch" itself is not a registry
// word and gives number 2.
const LanguageRow kTable[] = {
    {"Chinese", 0, u"Chinese"},
    {"ChineseTrad", 1, u"ChineseTrad"},
    {"English", 2, u"English"},
    {"Japanese", 3, u"Japanese"},
    {"German", 4, u"Deutsch"},
    {"Italian", 5, u"Italian"},
    {"Spanish", 6, u"Espanol"},
    {"French", 7, u"French"},
    {"Polish", 8, u"Polish"},
    {"Portuguese", 9, u"Portuguesa"},
    {"Korean", 10, u"Korean"},
    {"Malay", 11, u"Malay"},
    {"Thai", 12, u"Thai"},
    // Not in the table: the default.
    {"german", 2, u"English"},
    {"", 2, u"English"},
    {"Deutsch", 2, u"English"},
};

TEST_F(InstallTest, LanguageTable) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    // Both functions read the registry file again after each rewrite, so one process can go
    // through the whole table.
    for (const LanguageRow& row : kTable) {
        Registry(Key("Vortan Clonexa", std::string("Language=") + row.registryWord + "\n"));
        EXPECT_EQ(zq::GetLanguageNumber(), row.number) << row.registryWord;
        EXPECT_EQ(zq::GetLanguageWord(false), row.urlWord) << row.registryWord;
    }
}

TEST_F(InstallTest, RegistryKeyOfTheHostingProduct) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    // All three keys exist with different languages, so the word returned shows which key was
    // read.
    Registry(Key("Vortan Roamio", "Language=Thai\n") + Key("Vortan Halvex", "Language=Korean\n") +
             Key("Vortan Clonexa", "Language=Malay\n"));
    Write("C:/P/bin/host", "");
    std::string word;
    EXPECT_EQ(zq::ReadRegistryLanguage(&word), 0u);
    EXPECT_EQ(word, "Malay");

    // The console host selects the second product's key. It is still presented when IsRoamio
    // becomes 1 below, which shows that the Roamio setting takes precedence over the host's name.
    Present(u"C:\\P\\bin\\roroveduduv");
    EXPECT_EQ(zq::ReadRegistryLanguage(&word), 0u);
    EXPECT_EQ(word, "Korean");

    Write("C:/P/res/UIConfig.ini", "[Public]\nIsRoamio=1\n");
    EXPECT_EQ(zq::ReadRegistryLanguage(&word), 0u);
    EXPECT_EQ(word, "Thai");
}

TEST_F(InstallTest, RegistryFailures) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    // The old word must be cleared on failure, otherwise a caller that ignores the result would go
    // on with a stale language. GetLanguageNumber turns the same failure into the default, 2.
    std::string word = "stale";
    EXPECT_EQ(zq::ReadRegistryLanguage(&word), 1u);  // no registry file
    EXPECT_EQ(word, "");
    Registry(Key("Vortan Halvex", "Language=German\n"));
    EXPECT_EQ(zq::ReadRegistryLanguage(&word), 1u);  // no Clonexa key
    EXPECT_EQ(zq::GetLanguageNumber(), 2);
    Registry(Key("Vortan Clonexa", "Other=German\n"));
    EXPECT_NE(zq::ReadRegistryLanguage(&word), 0u);  // no value
    EXPECT_EQ(word, "");
}

// The value fills 260 bytes and has no terminator. The reader keeps 259 of them and so has room
// for a NUL; the resulting word is not in the table and gives the default number.
TEST_F(InstallTest, RegistryValueOf260BytesWithoutNul) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    std::string bytes;
    for (int i = 0; i < 260; ++i) bytes += i == 0 ? "78" : ",78";
    Registry(Key("Vortan Clonexa", "Language=hex:" + bytes + "\n"));
    std::string word;
    EXPECT_EQ(zq::ReadRegistryLanguage(&word), 0u);
    EXPECT_EQ(word, std::string(259, 'x'));
    EXPECT_EQ(zq::GetLanguageNumber(), 2);
}

// With true, the word comes from UIConfigAdd.ini and the registry's German is never the fallback:
// a missing file or key gives English. An empty value is different, since it is returned as an
// empty word.
TEST_F(InstallTest, PeLanguageWord) {
    ZQ_REQUIRE_INSTALLATION_IN_THE_TREE();
    Registry(Key("Vortan Clonexa", "Language=German\n"));
    EXPECT_EQ(zq::GetLanguageWord(true), u"English");  // no UIConfigAdd.ini
    Write("C:/P/UIConfigAdd.ini", "[PELANGUAGESECTION]\nPeLanguage=Thai\n");
    EXPECT_EQ(zq::GetLanguageWord(true), u"Thai");
    EXPECT_EQ(zq::GetLanguageWord(false), u"Deutsch");
    Write("C:/P/UIConfigAdd.ini", "[PELANGUAGESECTION]\nPeLanguage=\n");
    EXPECT_EQ(zq::GetLanguageWord(true), u"");  // present without a value
    Write("C:/P/UIConfigAdd.ini", "[PELANGUAGESECTION]\n");
    EXPECT_EQ(zq::GetLanguageWord(true), u"English");
    // The marker moves the root from C:\P to C:\P\bin. Malay can only come from the second file,
    // as the one in C:/P no longer has the key.
    Write("C:/P/bin/zrp", "");  // the install root is now bin
    Write("C:/P/bin/UIConfigAdd.ini", "[PELANGUAGESECTION]\nPeLanguage=Malay\n");
    EXPECT_EQ(zq::GetLanguageWord(true), u"Malay");
}

}  // namespace
