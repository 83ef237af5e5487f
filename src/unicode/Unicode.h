// SPDX-License-Identifier: MIT
// The one home of the Unicode conversions between UTF-16 and UTF-8, used by
// the library, the sibling modules and the tool alike. One policy for bad
// input: an unpaired surrogate becomes U+FFFD, and so does every byte that
// does not begin a well-formed UTF-8 sequence (overlong forms, surrogates,
// values above U+10FFFF, cut sequences); nothing is ever dropped silently.
//
// A leaf of its own (zq_unicode): it needs nothing but the C++ library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

constexpr char32_t kReplacement = 0xFFFD;

// The first and second unit of a surrogate pair.
inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Length of a NUL-terminated UTF-16 text, reading at most `limit` units; 0 for null.
size_t WideLength(const char16_t* text, size_t limit = static_cast<size_t>(-1));

// The code point at text[at] of `units`; moves `at` past it.
char32_t NextCodePoint(const char16_t* text, size_t units, size_t& at);

// The UTF-8 bytes of a code point: how many (1 to 4), and written to `out`,
// which has room for 4.
size_t Utf8Length(char32_t point);
size_t EncodeUtf8(char32_t point, char* out);

// Writes the UTF-8 form of the code point at text[at] of `units` to `out`,
// which has room for 4, and moves `at` past it; returns how many bytes it
// wrote. The characters of two and three bytes, most text beyond ASCII, are
// written here, the rest by the functions above.
inline size_t EncodeNextAsUtf8(const char16_t* text, size_t units, size_t& at, char* out) {
    const char16_t unit = text[at];
    if (unit < 0x80) {
        out[0] = static_cast<char>(unit);
        ++at;
        return 1;
    }
    if (unit < 0x800) {
        out[0] = static_cast<char>(0xC0 | (unit >> 6));
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        ++at;
        return 2;
    }
    if (unit < 0xD800 || unit > 0xDFFF) {
        out[0] = static_cast<char>(0xE0 | (unit >> 12));
        out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (unit & 0x3F));
        ++at;
        return 3;
    }
    return EncodeUtf8(NextCodePoint(text, units, at), out);
}

// The UTF-8 length of text[at, units), each unpaired surrogate counted as the
// U+FFFD it becomes.
size_t Utf8LengthOf(const char16_t* text, size_t units, size_t at = 0);

// Appends the UTF-8 form of `units` UTF-16 units.
void AppendUtf16AsUtf8(std::string& out, const char16_t* text, size_t units);
std::string Utf16ToUtf8(std::u16string_view text);

// The length of the well-formed UTF-8 sequence at `text` (of `available`
// bytes) with its code point in `point`; 0 when none begins there.
size_t DecodeUtf8(const unsigned char* text, size_t available, char32_t& point);

std::u16string Utf8ToUtf16(std::string_view text);

// Appends `bytes` of narrow text that should be UTF-8: as it is, except that
// each byte outside a well-formed sequence becomes U+FFFD.
void AppendAsValidUtf8(std::string& out, const char* text, size_t bytes);

}  // namespace unicode
