// SPDX-License-Identifier: MIT
#include "codec/QuotedPrintable.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// RFC 2045: an encoded line holds at most 76 characters, the "=" of a soft
// break included, so at most 75 carry text.
constexpr size_t kMaxEncodedLine = 76;
constexpr size_t kMaxLineText = kMaxEncodedLine - 1;

const char kHexDigits[] = "0123456789ABCDEF";

// The input is encoded this many octets at a time into room made for the
// most they can become, so the output is written through a pointer.
constexpr size_t kBlockOctets = 4096;

// The most characters `octets` input octets can give: three per octet, one
// soft break per 73 characters (a token of at most three starts a new line
// only when 73 stand on it already) plus one, and a blank held from before.
constexpr size_t MostEncodedChars(size_t octets) {
    const size_t tokens = 3 * octets + 3;
    return tokens + 3 * (tokens / 73 + 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Octets that are written as themselves when text follows them on their
// line: printable ASCII except "=", and the two blanks.
bool IsPlain(unsigned char octet) {
    return (octet >= 32 && octet <= 126 && octet != '=') || octet == '\t';
}

const char* SkipPlainPortable(const char* at, const char* end) {
    while (at < end && IsPlain(static_cast<unsigned char>(*at))) {
        ++at;
    }
    return at;
}

#if defined(__SSE2__)

// The end of the run of plain octets at `at`, 16 at a time.
const char* SkipPlain(const char* at, const char* end) {
    // Octets above 0x7F are negative as signed bytes and fail the first test.
    const __m128i belowSpace = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i tab = _mm_set1_epi8('\t');
    while (end - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i printable =
            _mm_and_si128(_mm_cmpgt_epi8(block, belowSpace), _mm_cmplt_epi8(block, del));
        const __m128i plain = _mm_or_si128(
            _mm_andnot_si128(_mm_cmpeq_epi8(block, equals), printable), _mm_cmpeq_epi8(block, tab));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(plain));
        if (mask != 0xFFFF) {
            return at + __builtin_ctz(~mask);
        }
        at += 16;
    }
    return SkipPlainPortable(at, end);
}

#else

const char* SkipPlain(const char* at, const char* end) { return SkipPlainPortable(at, end); }

#endif

}  // namespace

char* QuotedPrintableEncoder::SoftBreak(char* out) {
    std::memcpy(out, "=\r\n", 3);
    LineLength = 0;
    return out + 3;
}

char* QuotedPrintableEncoder::PutRun(const char* run, size_t length, char* out) {
    // Whole stretches up to the line's limit, a soft break between them.
    while (length > 0) {
        if (LineLength == kMaxLineText) {
            out = SoftBreak(out);
        }
        const size_t take = std::min(length, kMaxLineText - LineLength);
        std::memcpy(out, run, take);
        out += take;
        run += take;
        length -= take;
        LineLength += take;
    }
    return out;
}

char* QuotedPrintableEncoder::PutEncoded(unsigned char octet, char* out) {
    // "=XX" is never split by a soft break.
    if (LineLength + 3 > kMaxLineText) {
        out = SoftBreak(out);
    }
    out[0] = '=';
    out[1] = kHexDigits[octet >> 4];
    out[2] = kHexDigits[octet & 0x0F];
    LineLength += 3;
    return out + 3;
}

char* QuotedPrintableEncoder::PutHeldBlank(bool lineEnds, char* out) {
    if (HeldBlank == 0) {
        return out;
    }
    const char blank = HeldBlank;
    HeldBlank = 0;
    return lineEnds ? PutEncoded(static_cast<unsigned char>(blank), out) : PutRun(&blank, 1, out);
}

char* QuotedPrintableEncoder::HardBreak(char* out) {
    out = PutHeldBlank(true, out);
    out[0] = '\r';
    out[1] = '\n';
    LineLength = 0;
    return out + 2;
}

char* QuotedPrintableEncoder::EncodeBlock(const char* at, const char* end, char* out) {
    if (AfterCr && at < end) {
        AfterCr = false;
        if (*at == '\n') {
            ++at;  // the second half of a CR LF already written
        }
    }
    while (at < end) {
        const char c = *at;
        if (IsLineBreak(c)) {
            out = HardBreak(out);
            ++at;
            if (c == '\r') {
                if (at == end) {
                    AfterCr = true;
                } else if (*at == '\n') {
                    ++at;
                }
            }
            continue;
        }
        // A blank is written as itself only once text follows on its line.
        out = PutHeldBlank(false, out);
        const char* const runEnd = SkipPlain(at, end);
        if (runEnd == at) {
            out = PutEncoded(static_cast<unsigned char>(c), out);
            ++at;
            continue;
        }
        // A run's last blank waits for what follows it: a line break, the
        // text's end, or more text.
        const bool endsWithBlank = IsBlank(runEnd[-1]);
        out = PutRun(at, static_cast<size_t>(runEnd - at) - (endsWithBlank ? 1 : 0), out);
        if (endsWithBlank) {
            HeldBlank = runEnd[-1];
        }
        at = runEnd;
    }
    return out;
}

void QuotedPrintableEncoder::Encode(const char* bytes, size_t length, std::string& out) {
    for (size_t offset = 0; offset < length; offset += kBlockOctets) {
        const size_t block = std::min(kBlockOctets, length - offset);
        const size_t start = out.size();
        out.resize(start + MostEncodedChars(block));
        char* const begin = &out[start];
        char* const written = EncodeBlock(bytes + offset, bytes + offset + block, begin);
        out.resize(start + static_cast<size_t>(written - begin));
    }
}

void QuotedPrintableEncoder::Finish(std::string& out) {
    char tail[6];  // a soft break and "=XX"
    const char* const written = PutHeldBlank(true, tail);
    out.append(tail, static_cast<size_t>(written - tail));
    LineLength = 0;
    AfterCr = false;
}

std::string EncodeQuotedPrintable(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    QuotedPrintableEncoder encoder;
    encoder.Encode(text, out);
    encoder.Finish(out);
    return out;
}
