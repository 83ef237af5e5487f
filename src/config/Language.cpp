// SPDX-License-Identifier: MIT
#include "config/Language.h"

#include <cstring>

#include "config/InstallPaths.h"
#include "platform/Platform.h"

namespace zq {

namespace {

// The number is the row's index. Rows 4, 6 and 9 name their language
// differently in the registry and in the URL file's keys.
struct LanguageRow {
    // Narrow text, because the registry value is read as bytes and compared with this word
    // exactly.
    const char* registryWord;
    // Becomes the last part of the footer key: the registry's "German" is found in row 4 and
    // yields "Deutsch" here.
    const char16_t* urlWord;
};

constexpr LanguageRow kLanguages[] = {
    {"Chinese", u"Chinese"},          // 0
    {"ChineseTrad", u"ChineseTrad"},  // 1
    {"English", u"English"},          // 2
    {"Japanese", u"Japanese"},        // 3
    {"German", u"Deutsch"},           // 4
    {"Italian", u"Italian"},          // 5
    {"Spanish", u"Espanol"},          // 6
    {"French", u"French"},            // 7
    {"Polish", u"Polish"},            // 8
    {"Portuguese", u"Portuguesa"},    // 9
    {"Korean", u"Korean"},            // 10
    {"Malay", u"Malay"},              // 11
    {"Thai", u"Thai"},                // 12
};
constexpr int kLanguageCount = static_cast<int>(sizeof kLanguages / sizeof kLanguages[0]);
// A row's position is its language number, so a row inserted in the middle would renumber those
// after it, and row 2 must stay English for the default to hold.
static_assert(kLanguageCount == 13, "languages 0 to 12");

constexpr char16_t kRoamioKey[] = u"Software\\VORTAN\\Vortan Roamio";
constexpr char16_t kHalvexKey[] = u"Software\\VORTAN\\Vortan Halvex";
constexpr char16_t kClonexaKey[] = u"Software\\VORTAN\\Vortan Clonexa";

// The registry value's buffer, NUL included.
constexpr uint32_t kLanguageValueBytes = 260;
// Room for UIConfigAdd.ini's PE language word and its NUL.
constexpr uint32_t kPeLanguageUnits = 260;

// Stands in for the open call's own error code, which is not passed on.
constexpr uint32_t kStatusKeyNotOpened = 1;

// The Roamio test comes first, so an installation that passes both tests uses the Roamio key.
const char16_t* ProductKey() {
    if (IsRoamioInstall()) return kRoamioKey;
    if (IsConsoleUIHost()) return kHalvexKey;
    return kClonexaKey;
}

}  // namespace

uint32_t ReadRegistryLanguage(std::string* text) {
    text->clear();
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, ProductKey(), 0, platform::KEY_READ,
                                &key) != static_cast<int32_t>(platform::ERROR_SUCCESS))
        return kStatusKeyNotOpened;
    // Zero-filled because a registry string may be stored without its NUL; a shorter value then
    // still ends where its bytes end.
    uint8_t value[kLanguageValueBytes] = {};
    // Passed in as the buffer's capacity in bytes. A value of more than 260 bytes makes the query
    // fail, and that error is returned with `*text` still empty.
    uint32_t size = sizeof value;
    const uint32_t status = static_cast<uint32_t>(
        platform::RegQueryValueExA(key, "Language", nullptr, nullptr, value, &size));
    // Closed before the status is looked at, so a failed query does not leak the key.
    platform::RegCloseKey(key);
    if (status != platform::ERROR_SUCCESS) return status;
    // A value that fills the buffer without a NUL keeps its first 259 bytes.
    value[kLanguageValueBytes - 1] = 0;
    text->assign(reinterpret_cast<const char*>(value));
    return status;
}

int GetLanguageNumber() {
    std::string word;
    if (ReadRegistryLanguage(&word) != 0 || word.empty()) return kDefaultLanguageNumber;
    for (int number = 0; number < kLanguageCount; ++number) {
        if (word == kLanguages[number].registryWord) return number;
    }
    return kDefaultLanguageNumber;
}

std::u16string GetLanguageWord(bool usePeLanguage) {
    if (usePeLanguage) {
        const std::u16string config = ResolveInstallPath(u"UIConfigAdd.ini");
        if (config.empty()) return u"English";
        char16_t word[kPeLanguageUnits] = {};
        platform::GetPrivateProfileStringW(u"PELANGUAGESECTION", u"PeLanguage", u"English", word,
                                           kPeLanguageUnits, config.c_str());
        // This word bypasses the table, so it need not be one of the URL words listed there.
        return word;
    }
    const int number = GetLanguageNumber();
    // GetLanguageNumber returns a matching row or 2, so this only guards the array index should
    // that function change.
    if (number < 0 || number >= kLanguageCount) return u"English";
    return kLanguages[number].urlWord;
}

}  // namespace zq
