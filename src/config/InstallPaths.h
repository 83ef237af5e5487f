// SPDX-License-Identifier: MIT
// Where the product is installed and which product hosts the library, found
// from the host executable's path and the product's INI files. Every lookup
// reads afresh, keeps no state, and gives its default when it cannot be made.
// Paths are Windows-style (backslashes), as the platform layer presents them.
#pragma once

#include <string>

namespace zq {

// The install root is the host executable's directory when the marker
// "zrp" + executable suffix lies there, else the directory above it. Leading
// "..\" or "../" segments of `relativeName` climb one level each. Empty when
// the name is null, the executable's path is unknown, the levels run out of
// backslashes, or the result would not fit a 260-character path.
std::u16string ResolveInstallPath(const char16_t* relativeName);

// Key "OemName" of section "Product" in KxConfig.ini (at most 127
// characters); empty when the file or key is missing.
std::u16string GetOemName();

// True when key "IsRoamio" of section "Public" in ..\res\UIConfig.ini beside
// the executable is exactly 1.
bool IsRoamioInstall();

// True when the host executable is the console host ("RORovedudUV" + the
// executable suffix, in any letter case).
bool IsConsoleUIHost();

}  // namespace zq
