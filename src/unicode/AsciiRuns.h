// SPDX-License-Identifier: MIT
// Kernels that take UTF-16 text many units at a time where it is plain
// ASCII, which most text is, or of two-byte characters in UTF-8: SSE2 on x86-64 (always there), and
// a portable version used elsewhere. Both are built where SSE2 exists, so that tests can hold them
// against each other.
#pragma once

#include <cstddef>
#include <string>

namespace unicode {

// Copies the leading units of `text` (of `units`) that are ASCII as one byte
// each to `out`, in whole blocks; returns how many it copied. What follows
// is either fewer than a block or a block holding a unit above U+007F.
using AsciiCopyKernel = size_t (*)(const char16_t* text, size_t units, char* out);

// The first NUL, CR or LF of NUL-terminated `text`; sets *beyondAscii when a
// unit before it is above U+007F (it never clears it). Reads no memory page
// past the NUL.
using LineEndKernel = const char16_t* (*)(const char16_t* text, bool* beyondAscii);

// Skips the lines of NUL-terminated `text` (ended by CR, LF or the NUL) that
// are at most `limit` units long: returns the NUL, or the start of the first
// line that is longer. Sets *beyondAscii when a unit above U+007F stands
// before what it returns, and perhaps for one further on in the text, never
// for one past the NUL (it never clears it). Reads no memory page past the NUL.
using ShortLinesKernel = const char16_t* (*)(const char16_t* text, size_t limit, bool* beyondAscii);

// Copies the leading units of `text` (of `units`) that are ASCII other than
// CR and LF as one byte each to `out`; returns how many it copied. It may
// write up to `units` bytes to `out` (whole blocks): those past the count are
// scratch for the caller to overwrite.
using AsciiLineCopyKernel = size_t (*)(const char16_t* text, size_t units, char* out);

// Writes the UTF-8 form of the leading units of `text` (of `units`) that lie
// below U+0800 and are neither CR nor LF (ASCII and the two-byte characters:
// Latin, Greek, Cyrillic, Hebrew, Arabic text) to `out`, which has room for
// two bytes a unit; returns how many units it took and sets *bytes to the
// bytes they became. It may write up to two bytes a unit it was given: those
// past *bytes are scratch for the caller to overwrite.
using BelowU0800Kernel = size_t (*)(const char16_t* text, size_t units, char* out, size_t* bytes);

// The first CR or LF of the bytes [at, end), or end. Reads nothing outside them.
using LineBreakKernel = const char* (*)(const char* at, const char* end);

size_t CopyAsciiBlocksPortable(const char16_t* text, size_t units, char* out);
const char* FindLineBreakPortable(const char* at, const char* end);
const char16_t* FindLineEndPortable(const char16_t* text, bool* beyondAscii);
const char16_t* SkipShortLinesPortable(const char16_t* text, size_t limit, bool* beyondAscii);
size_t CopyAsciiLinePortable(const char16_t* text, size_t units, char* out);
size_t EncodeBelowU0800Portable(const char16_t* text, size_t units, char* out, size_t* bytes);

// The kernels this build uses: the SSE2 ones where there are any.
extern const AsciiCopyKernel CopyAsciiBlocks;
extern const LineEndKernel FindLineEnd;
extern const ShortLinesKernel SkipShortLines;
extern const LineBreakKernel FindLineBreak;
extern const AsciiLineCopyKernel CopyAsciiLine;
extern const BelowU0800Kernel EncodeBelowU0800;

// The SSE2 kernels, null where the build has none.
extern const AsciiCopyKernel CopyAsciiBlocksSse2;
extern const LineEndKernel FindLineEndSse2;
extern const ShortLinesKernel SkipShortLinesSse2;
extern const LineBreakKernel FindLineBreakSse2;
extern const AsciiLineCopyKernel CopyAsciiLineSse2;
// SSSE3 (chosen at run time), null where the build or the processor has none.
extern const BelowU0800Kernel EncodeBelowU0800Ssse3;

// AppendUtf16AsUtf8 (unicode/Unicode.h) with the given kernel for its ASCII runs.
void AppendUtf16AsUtf8Using(AsciiCopyKernel copyAscii, std::string& out, const char16_t* text,
                            size_t units);

}  // namespace unicode
