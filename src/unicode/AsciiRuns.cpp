// SPDX-License-Identifier: MIT
#include "unicode/AsciiRuns.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

ZQ_READS_WHOLE_BLOCKS const char16_t* FindUnitAtMostWithSse2(const char16_t* text, char16_t limit) {
    // Unit by unit up to a 16-byte boundary (all the way for a text that is
    // not even 2-byte aligned).
    while ((reinterpret_cast<uintptr_t>(text) & 15) != 0) {
        if (*text <= limit) return text;
        ++text;
    }
    const __m128i bound = _mm_set1_epi16(static_cast<short>(limit));
    for (;;) {
        const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(text));
        // A unit is at most `limit` exactly when subtracting it saturates to zero.
        const __m128i atMost = _mm_cmpeq_epi16(_mm_subs_epu16(block, bound), _mm_setzero_si128());
        const int mask = _mm_movemask_epi8(atMost);
        if (mask != 0) {
            int first = 0;
            while (((mask >> first) & 1) == 0) ++first;
            return text + first / 2;
        }
        text += 8;
    }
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

const char16_t* FindUnitAtMostPortable(const char16_t* text, char16_t limit) {
    // Unrolled, each unit still read only after the one before it was found
    // above the limit: nothing past the NUL is read.
    for (;;) {
        if (text[0] <= limit) return text;
        if (text[1] <= limit) return text + 1;
        if (text[2] <= limit) return text + 2;
        if (text[3] <= limit) return text + 3;
        text += 4;
    }
}

#if defined(__SSE2__)
const AsciiCopyKernel CopyAsciiBlocksSse2 = CopyAsciiBlocksWithSse2;
const UnitAtMostKernel FindUnitAtMostSse2 = FindUnitAtMostWithSse2;
const AsciiCopyKernel CopyAsciiBlocks = CopyAsciiBlocksWithSse2;
const UnitAtMostKernel FindUnitAtMost = FindUnitAtMostWithSse2;
const LineBreakKernel FindLineBreakSse2 = FindLineBreakWithSse2;
const LineBreakKernel FindLineBreak = FindLineBreakWithSse2;
#else
const AsciiCopyKernel CopyAsciiBlocksSse2 = nullptr;
const UnitAtMostKernel FindUnitAtMostSse2 = nullptr;
const AsciiCopyKernel CopyAsciiBlocks = CopyAsciiBlocksPortable;
const UnitAtMostKernel FindUnitAtMost = FindUnitAtMostPortable;
const LineBreakKernel FindLineBreakSse2 = nullptr;
const LineBreakKernel FindLineBreak = FindLineBreakPortable;
#endif

}  // namespace unicode
