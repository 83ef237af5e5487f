// SPDX-License-Identifier: MIT
// Kernels that take UTF-16 text many units at a time where it is plain
// ASCII, which most text is: SSE2 on x86-64 (always there), and a portable
// version used elsewhere. Both are built where SSE2 exists, so that tests can
// hold them against each other.
#pragma once

#include <cstddef>
#include <string>

namespace unicode {

// Copies the leading units of `text` (of `units`) that are ASCII as one byte
// each to `out`, in whole blocks; returns how many it copied. What follows
// is either fewer than a block or a block holding a unit above U+007F.
using AsciiCopyKernel = size_t (*)(const char16_t* text, size_t units, char* out);

// The first unit of NUL-terminated `text` that is at most `limit` (the NUL
// at the latest). Reads no memory page past the NUL.
using UnitAtMostKernel = const char16_t* (*)(const char16_t* text, char16_t limit);

// The first CR or LF of the bytes [at, end), or end. Reads nothing outside them.
using LineBreakKernel = const char* (*)(const char* at, const char* end);

size_t CopyAsciiBlocksPortable(const char16_t* text, size_t units, char* out);
const char* FindLineBreakPortable(const char* at, const char* end);
const char16_t* FindUnitAtMostPortable(const char16_t* text, char16_t limit);

// The kernels this build uses: the SSE2 ones where there are any.
extern const AsciiCopyKernel CopyAsciiBlocks;
extern const UnitAtMostKernel FindUnitAtMost;
extern const LineBreakKernel FindLineBreak;

// The SSE2 kernels, null where the build has none.
extern const AsciiCopyKernel CopyAsciiBlocksSse2;
extern const UnitAtMostKernel FindUnitAtMostSse2;
extern const LineBreakKernel FindLineBreakSse2;

// AppendUtf16AsUtf8 (unicode/Unicode.h) with the given kernel for its ASCII runs.
void AppendUtf16AsUtf8Using(AsciiCopyKernel copyAscii, std::string& out, const char16_t* text,
                            size_t units);

}  // namespace unicode
