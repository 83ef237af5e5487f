// SPDX-License-Identifier: MIT
#include "config/FooterUrl.h"

#include "config/InstallPaths.h"
#include "config/Language.h"
#include "host/HostOptions.h"
#include "platform/Platform.h"

namespace zq {

// Finds a web address by building a key from the host's options, the OEM name and the language,
// then reading that key from an INI file at the install location. LookupFooterUrl gives up with an
// empty string at the first step that fails. It does not apply the fallback address itself; that
// is left to its caller.
const char16_t* const FallbackFooterUrl = u"https://www.vortan.com/";

namespace {

// Room for an address of the URL file and its NUL.
constexpr uint32_t kUrlUnits = 260;

// Null gives an empty string. The step through unsigned char prevents sign extension where char is
// signed: byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::u16string Widen(const char* ascii) {
    std::u16string wide;
    for (; ascii != nullptr && *ascii != '\0'; ++ascii)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
    return wide;
}

bool UsesPeLanguage(const OptionsRecord& record) {
    const uint8_t source = OptionsLanguageSource(record);
    return source == 1 || source == 2;
}

}  // namespace

std::u16string FooterUrlKey(const OptionsRecord& record) {
    // Built without a bound on its parts: the lookup cuts nothing.
    std::u16string key = u"Windows." + Widen(OptionsEditionWord(OptionsEdition(record)));
    const std::u16string oem = GetOemName();
    if (!oem.empty()) key += u"_" + oem;
    key += u".";
    key += GetLanguageWord(UsesPeLanguage(record));
    return key;
}

std::u16string LookupFooterUrl(const char16_t* section) {
    if (section == nullptr || section[0] == u'\0') return std::u16string();
    OptionsRecord record;
    if (!ReadHostOptions(&record)) return std::u16string();
    const std::u16string file = ResolveInstallPath(u"kxprogramurls.ini");
    if (file.empty()) return std::u16string();
    const std::u16string key = FooterUrlKey(record);
    char16_t url[kUrlUnits] = {};
    platform::GetPrivateProfileStringW(section, key.c_str(), u"", url, kUrlUnits, file.c_str());
    return url;
}

}  // namespace zq
