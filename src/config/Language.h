// SPDX-License-Identifier: MIT
// The language of the product's user interface: the registry value
// "Language" of the hosting product, its number in the language table, and
// the word that names it in the keys of the footer URL file.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// The language every lookup falls back to: 2, English.
constexpr int kDefaultLanguageNumber = 2;

// Reads "Language" (narrow text, any type) of the hosting product's key under
// HKEY_LOCAL_MACHINE: Vortan Roamio for a Roamio installation, else Vortan
// Halvex for the console host, else Vortan Clonexa. Returns 0 when the value
// was read, 1 when the key cannot be opened, else the read's error; `*text`
// is empty unless the status is 0.
uint32_t ReadRegistryLanguage(std::string* text);

// The registry word's number in the table (exact, letter case included);
// kDefaultLanguageNumber when the value is missing, empty or unknown.
int GetLanguageNumber();

// With `usePeLanguage`: key "PeLanguage" of section "PELANGUAGESECTION" in
// UIConfigAdd.ini, as the file has it (default "English"). Otherwise the URL
// word of GetLanguageNumber's row ("English" outside the table).
std::u16string GetLanguageWord(bool usePeLanguage);

}  // namespace zq
