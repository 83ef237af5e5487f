// SPDX-License-Identifier: MIT
// Formatting of the logger's wide printf-style texts, with the Windows
// wide-printf conventions: in a wide format %s takes UTF-16 text and %S narrow
// text (%ls and %hs say the same explicitly). The result is UTF-8.
#pragma once

#include <cstdarg>
#include <string>

namespace codelog {

// Conversions: d i u x X o c C s S p %, with flags "-+ #0", a width and a
// precision (digits or *), and the length modifiers h l ll I64 (integers are
// 32 bits unless ll or I64 is given, as on Windows). A conversion it does not
// know is written out as it stands.
std::string FormatWide(const char16_t* format, va_list args);

}  // namespace codelog
