// SPDX-License-Identifier: MIT
// The IniFile unit: texts from a named INI file or, when none is named, from
// the product's language file "res/language.ini", found once per process from
// the host executable's location.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

// GetPrivateProfileStringW on `file`, or on the language file when `file` is
// null: the value, or `defaultValue` when the file, section or key is missing,
// cut to `size` - 1 characters and NUL-terminated; returns the characters
// copied. When the language file is wanted and the host executable cannot be
// found, logs the "Boot" line and returns 0 with `out` untouched.
uint32_t IniGetString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                      char16_t* out, uint32_t size, const char16_t* file = nullptr);

namespace zq {

// Where the language file is, worked out once: D + "/../res/language.ini"
// when that exists (D: the executable's directory), else
// D + "/.." + "/../res/language.ini". Until the host executable is found
// every request tries again; afterwards the answer never changes. Safe to ask
// from several threads at once.
class LanguageFilePath {
public:
    // False when the host executable cannot be found (the Boot line has been
    // logged). Otherwise `*path` is the language file's path, or empty when
    // that path would not fit 260 characters: then there is no language file.
    bool Get(std::u16string* path);

private:
    bool Fill();

    platform::Mutex FillLock;
    std::atomic<bool> Filled{false};
    std::u16string Path;  // written once, before Filled is set
};

}  // namespace zq
