// SPDX-License-Identifier: MIT
#include "unicode/AsciiRuns.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

namespace unicode {

namespace {

// True on a machine that stores the low byte of a number first (the
// compiler folds it to a constant).
inline bool LittleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Four ASCII units of a little-endian word as four bytes: the zero high
// bytes closed up, then the pairs.
inline uint32_t PackFourAscii(uint64_t units) {
    units = (units | (units >> 8)) & 0x0000FFFF0000FFFFULL;
    units = (units | (units >> 16)) & 0x00000000FFFFFFFFULL;
    return static_cast<uint32_t>(units);
}

constexpr uint64_t kNonAsciiBits = 0xFF80FF80FF80FF80ULL;  // the same in every 16-bit lane

// Copies the eight units at `text` as eight bytes when none is above U+007F.
inline bool CopyEightAscii(const char16_t* text, char* out) {
    uint64_t low, high;
    std::memcpy(&low, text, sizeof low);
    std::memcpy(&high, text + 4, sizeof high);
    if (((low | high) & kNonAsciiBits) != 0) return false;
    if (LittleEndian()) {
        const uint64_t bytes =
            PackFourAscii(low) | (static_cast<uint64_t>(PackFourAscii(high)) << 32);
        std::memcpy(out, &bytes, sizeof bytes);
    } else {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(text[i]);
    }
    return true;
}

// One unit below U+0800 as UTF-8, without a branch on its length: two bytes
// are always written, and the pointer moves by one or two.
inline char* PutBelowU0800(char16_t unit, char* out) {
    const bool twoBytes = unit >= 0x80;
    out[0] = static_cast<char>(twoBytes ? (0xC0 | (unit >> 6)) : unit);
    out[1] = static_cast<char>(0x80 | (unit & 0x3F));
    return out + 1 + (twoBytes ? 1 : 0);
}

inline bool EndsBelowU0800Run(char16_t unit) {
    return unit >= 0x800 || unit == u'\r' || unit == u'\n';
}

#if defined(__SSE2__)

size_t CopyAsciiBlocksWithSse2(const char16_t* text, size_t units, char* out) {
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    size_t at = 0;
    while (units - at >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 8));
        const __m128i above = _mm_and_si128(_mm_or_si128(low, high), nonAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(low, high));
        at += 16;
    }
    if (units - at >= 8 && CopyEightAscii(text + at, out + at)) at += 8;
    return at;
}

// Aligned loads of 16 bytes never cross a page, so reading a whole block
// that holds the NUL is safe; the sanitizers, which cannot know that, do not
// watch this function.
#if defined(__GNUC__)
#define ZQ_READS_WHOLE_BLOCKS __attribute__((no_sanitize("address", "thread")))
#else
#define ZQ_READS_WHOLE_BLOCKS
#endif

ZQ_READS_WHOLE_BLOCKS const char16_t* FindLineEndWithSse2(const char16_t* text, bool* beyondAscii) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
    // Text that is not even 2-byte aligned has no whole units in a block.
    if ((address & 1) != 0) return FindLineEndPortable(text, beyondAscii);
    const __m128i zero = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi16('\r');
    const __m128i lf = _mm_set1_epi16('\n');
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    // From the aligned block that holds the first unit; the bytes of that
    // block before the text do not count.
    const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{15});
    unsigned counted = 0xFFFFu << (address & 15);
    for (;;) {
        const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i ends =
            _mm_or_si128(_mm_cmpeq_epi16(units, zero),
                         _mm_or_si128(_mm_cmpeq_epi16(units, cr), _mm_cmpeq_epi16(units, lf)));
        const unsigned endBytes = static_cast<unsigned>(_mm_movemask_epi8(ends)) & counted;
        const unsigned asciiBytes = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, nonAscii), zero)));
        unsigned beyondBytes = ~asciiBytes & counted & 0xFFFFu;
        if (endBytes != 0) {
            const unsigned first = static_cast<unsigned>(__builtin_ctz(endBytes));
            beyondBytes &= (1u << first) - 1;
            if (beyondBytes != 0) *beyondAscii = true;
            return reinterpret_cast<const char16_t*>(block + first);
        }
        if (beyondBytes != 0) *beyondAscii = true;
        block += 16;
        counted = 0xFFFFu;
    }
}

// Block by block, as FindLineEndWithSse2, but through every line end of a
// block at once: only the first line end of a block can close a line that
// began before it, and only the last begins the line that goes on. (A line
// between two ends of one block is shorter than a block, so a limit below
// that goes unit by unit.)
ZQ_READS_WHOLE_BLOCKS const char16_t* SkipShortLinesWithSse2(const char16_t* text, size_t limit,
                                                             bool* beyondAscii) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
    if ((address & 1) != 0 || limit < 8) return SkipShortLinesPortable(text, limit, beyondAscii);
    const __m128i zero = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi16('\r');
    const __m128i lf = _mm_set1_epi16('\n');
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const size_t limitBytes = limit * sizeof(char16_t);
    const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{15});
    const char* lineStart = reinterpret_cast<const char*>(text);
    unsigned counted = 0xFFFFu << (address & 15);
    bool beyond = false;
    for (;;) {
        const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        const unsigned nulBytes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero))) & counted;
        unsigned endBytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                                _mm_cmpeq_epi16(units, cr), _mm_cmpeq_epi16(units, lf)))) &
                            counted;
        unsigned beyondBytes = ~static_cast<unsigned>(_mm_movemask_epi8(
                                   _mm_cmpeq_epi16(_mm_and_si128(units, nonAscii), zero))) &
                               counted & 0xFFFFu;
        if (nulBytes != 0) {
            // Nothing after the NUL counts; the NUL ends the last line.
            const unsigned before = (1u << __builtin_ctz(nulBytes)) - 1;
            endBytes = (endBytes & before) | (nulBytes & ~before & (before + 1));
            beyondBytes &= before;
        }
        beyond = beyond || beyondBytes != 0;
        if (endBytes != 0) {
            const char* firstEnd = block + __builtin_ctz(endBytes);
            if (static_cast<size_t>(firstEnd - lineStart) > limitBytes) break;
            if (nulBytes != 0) {
                if (beyond) *beyondAscii = true;
                return reinterpret_cast<const char16_t*>(block + __builtin_ctz(nulBytes));
            }
            // The line end's two bytes both have their bit; the next line starts after them.
            lineStart = block + (31 - __builtin_clz(endBytes)) + 1;
        } else if (static_cast<size_t>(block + 16 - lineStart) > limitBytes) {
            break;
        }
        block += 16;
        counted = 0xFFFFu;
    }
    if (beyond) *beyondAscii = true;
    return reinterpret_cast<const char16_t*>(lineStart);
}

// Sixteen units a time: packed to bytes and stored whole, then the count
// stops at the first CR, LF or unit above U+007F of the block, if any. A
// unit above U+007F packs to 0x00 or 0xFF, never to a CR or LF.
size_t CopyAsciiLineWithSse2(const char16_t* text, size_t units, char* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    size_t at = 0;
    while (units - at >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 8));
        const __m128i bytes = _mm_packus_epi16(low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bytes);
        unsigned stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))));
        const __m128i above = _mm_and_si128(_mm_or_si128(low, high), nonAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, zero)) != 0xFFFF) {
            // Which units are above: each 16-bit lane's test packed to a byte.
            const __m128i asciiUnits =
                _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(low, nonAscii), zero),
                                _mm_cmpeq_epi16(_mm_and_si128(high, nonAscii), zero));
            stops |= ~static_cast<unsigned>(_mm_movemask_epi8(asciiUnits)) & 0xFFFFu;
        }
        if (stops != 0) return at + static_cast<size_t>(__builtin_ctz(stops));
        at += 16;
    }
    return at + CopyAsciiLinePortable(text + at, units - at, out + at);
}

// Sixteen bytes at a time: a message is mostly text between line breaks.
const char* FindLineBreakWithSse2(const char* at, const char* end) {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
        if (mask != 0) return at + __builtin_ctz(static_cast<unsigned>(mask));
        at += 16;
    }
    return FindLineBreakPortable(at, end);
}

#endif

}  // namespace

const char* FindLineBreakPortable(const char* at, const char* end) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    while (end - at >= 8) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        // A byte of the word equals c exactly when that byte of word ^ (c in
        // every byte) is zero, which the classic zero-byte test finds.
        const uint64_t cr = word ^ (kOnes * '\r');
        const uint64_t lf = word ^ (kOnes * '\n');
        if ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighBits) break;
        at += 8;
    }
    while (at < end && *at != '\r' && *at != '\n') ++at;
    return at;
}

size_t CopyAsciiBlocksPortable(const char16_t* text, size_t units, char* out) {
    size_t at = 0;
    while (units - at >= 8 && CopyEightAscii(text + at, out + at)) at += 8;
    return at;
}

const char16_t* FindLineEndPortable(const char16_t* text, bool* beyondAscii) {
    unsigned seen = 0;
    for (;; ++text) {
        const char16_t unit = *text;
        if (unit <= u'\r' && (unit == u'\0' || unit == u'\r' || unit == u'\n')) break;
        seen |= unit;
    }
    if ((seen & ~0x7Fu) != 0) *beyondAscii = true;
    return text;
}

const char16_t* SkipShortLinesPortable(const char16_t* text, size_t limit, bool* beyondAscii) {
    for (;;) {
        const char16_t* const lineEnd = FindLineEndPortable(text, beyondAscii);
        if (static_cast<size_t>(lineEnd - text) > limit) return text;
        if (*lineEnd == u'\0') return lineEnd;
        text = lineEnd + 1;
    }
}

namespace {

constexpr uint64_t kLaneOnes = 0x0001000100010001ULL;
constexpr uint64_t kLaneHighBits = 0x8000800080008000ULL;

// True when one of the four 16-bit lanes of `units` equals `unit` (the
// classic zero-lane test on units ^ (unit in every lane)).
inline bool HasLane(uint64_t units, char16_t unit) {
    const uint64_t x = units ^ (kLaneOnes * unit);
    return ((x - kLaneOnes) & ~x & kLaneHighBits) != 0;
}

}  // namespace

size_t CopyAsciiLinePortable(const char16_t* text, size_t units, char* out) {
    size_t at = 0;
    if (LittleEndian()) {
        while (units - at >= 4) {
            uint64_t four;
            std::memcpy(&four, text + at, sizeof four);
            if ((four & kNonAsciiBits) != 0 || HasLane(four, u'\r') || HasLane(four, u'\n')) break;
            const uint32_t bytes = PackFourAscii(four);
            std::memcpy(out + at, &bytes, sizeof bytes);
            at += 4;
        }
    }
    for (; at < units; ++at) {
        const char16_t unit = text[at];
        if (unit >= 0x80 || unit == u'\r' || unit == u'\n') break;
        out[at] = static_cast<char>(unit);
    }
    return at;
}

size_t EncodeBelowU0800Portable(const char16_t* text, size_t units, char* out, size_t* bytes) {
    char* const start = out;
    size_t at = 0;
    for (; at < units && !EndsBelowU0800Run(text[at]); ++at) {
        out = PutBelowU0800(text[at], out);
    }
    *bytes = static_cast<size_t>(out - start);
    return at;
}

namespace {

#if defined(__SSE2__) && defined(__GNUC__)
#define ZQ_HAS_SSSE3_KERNEL 1

// For eight units of which those marked in a mask take two bytes: which
// bytes of their 16-bit lanes make up the UTF-8 text, closed up, and how many.
struct CloseUpTable {
    unsigned char shuffle[256][16];
    unsigned char length[256];
    constexpr CloseUpTable() : shuffle{}, length{} {
        for (int mask = 0; mask < 256; ++mask) {
            int n = 0;
            for (int lane = 0; lane < 8; ++lane) {
                shuffle[mask][n++] = static_cast<unsigned char>(2 * lane);
                if ((mask & (1 << lane)) != 0) {
                    shuffle[mask][n++] = static_cast<unsigned char>(2 * lane + 1);
                }
            }
            length[mask] = static_cast<unsigned char>(n);
            for (; n < 16; ++n) shuffle[mask][n] = 0x80;  // zero; overwritten next
        }
    }
};
constexpr CloseUpTable kCloseUp;

// Eight units a time: each lane made into its one or two UTF-8 bytes, then
// the lanes closed up with one byte shuffle (SSSE3, which x86-64 processors
// of the last fifteen years have; chosen at run time). A block that holds a
// CR, an LF or a unit from U+0800 on goes unit by unit up to it.
__attribute__((target("ssse3"))) size_t EncodeBelowU0800WithSsse3(const char16_t* text,
                                                                  size_t units, char* out,
                                                                  size_t* bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i above07FF = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i above007F = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    const __m128i leadMark = _mm_set1_epi16(0x00C0);
    const __m128i trailMark = _mm_set1_epi16(0x0080);
    const __m128i sixBits = _mm_set1_epi16(0x003F);
    char* const start = out;
    size_t at = 0;
    while (units - at >= 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i within = _mm_cmpeq_epi16(_mm_and_si128(block, above07FF), zero);
        const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi16(block, cr), _mm_cmpeq_epi16(block, lf));
        if (_mm_movemask_epi8(_mm_andnot_si128(breaks, within)) != 0xFFFF) break;
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(block, above007F), zero);
        // Lead byte first in memory: the low byte of the lane.
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(block, 6), leadMark);
        const __m128i trail =
            _mm_slli_epi16(_mm_or_si128(_mm_and_si128(block, sixBits), trailMark), 8);
        const __m128i lanes = _mm_or_si128(_mm_and_si128(ascii, block),
                                           _mm_andnot_si128(ascii, _mm_or_si128(lead, trail)));
        const int twoByteLanes =
            _mm_movemask_epi8(_mm_packs_epi16(_mm_andnot_si128(ascii, within), zero)) & 0xFF;
        const __m128i shuffle =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCloseUp.shuffle[twoByteLanes]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, shuffle));
        out += kCloseUp.length[twoByteLanes];
        at += 8;
    }
    size_t tailBytes = 0;
    at += EncodeBelowU0800Portable(text + at, units - at, out, &tailBytes);
    *bytes = static_cast<size_t>(out - start) + tailBytes;
    return at;
}

BelowU0800Kernel Ssse3WhereTheProcessorHasIt() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? EncodeBelowU0800WithSsse3 : nullptr;
}

#endif

}  // namespace

#if defined(__SSE2__)
const AsciiCopyKernel CopyAsciiBlocksSse2 = CopyAsciiBlocksWithSse2;
const LineEndKernel FindLineEndSse2 = FindLineEndWithSse2;
const ShortLinesKernel SkipShortLinesSse2 = SkipShortLinesWithSse2;
const ShortLinesKernel SkipShortLines = SkipShortLinesWithSse2;
const AsciiLineCopyKernel CopyAsciiLineSse2 = CopyAsciiLineWithSse2;
const AsciiCopyKernel CopyAsciiBlocks = CopyAsciiBlocksWithSse2;
const LineEndKernel FindLineEnd = FindLineEndWithSse2;
const AsciiLineCopyKernel CopyAsciiLine = CopyAsciiLineWithSse2;
const LineBreakKernel FindLineBreakSse2 = FindLineBreakWithSse2;
const LineBreakKernel FindLineBreak = FindLineBreakWithSse2;
#else
const AsciiCopyKernel CopyAsciiBlocksSse2 = nullptr;
const LineEndKernel FindLineEndSse2 = nullptr;
const ShortLinesKernel SkipShortLinesSse2 = nullptr;
const ShortLinesKernel SkipShortLines = SkipShortLinesPortable;
const AsciiLineCopyKernel CopyAsciiLineSse2 = nullptr;
const AsciiCopyKernel CopyAsciiBlocks = CopyAsciiBlocksPortable;
const LineEndKernel FindLineEnd = FindLineEndPortable;
const AsciiLineCopyKernel CopyAsciiLine = CopyAsciiLinePortable;
const LineBreakKernel FindLineBreakSse2 = nullptr;
const LineBreakKernel FindLineBreak = FindLineBreakPortable;
#endif

#if defined(ZQ_HAS_SSSE3_KERNEL)
const BelowU0800Kernel EncodeBelowU0800Ssse3 = Ssse3WhereTheProcessorHasIt();
#else
const BelowU0800Kernel EncodeBelowU0800Ssse3 = nullptr;
#endif
const BelowU0800Kernel EncodeBelowU0800 =
    EncodeBelowU0800Ssse3 != nullptr ? EncodeBelowU0800Ssse3 : EncodeBelowU0800Portable;

}  // namespace unicode
