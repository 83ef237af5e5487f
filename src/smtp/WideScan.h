// SPDX-License-Identifier: MIT
// The up-front scan over a UTF-16 body entry: its length, whether a line is
// too long for SMTP, and whether it needs 8-bit octets, which decide the
// body's encoding before MAIL FROM.
#pragma once

#include <cstddef>

#include "unicode/AsciiRuns.h"

struct WideScan {
    size_t Units;   // before the terminating NUL
    bool Overlong;  // a line exceeds 998 octets in UTF-8
    bool EightBit;  // a unit above 0x7F, which UTF-8 writes with 8-bit octets
};

// Scans NUL-terminated `text` (null: empty) with the given kernels.
WideScan ScanWideTextUsing(unicode::ShortLinesKernel skipShortLines,
                           unicode::LineEndKernel findLineEnd, const char16_t* text);
