// SPDX-License-Identifier: MIT
#include "mail/TextConversion.h"

#include <string>

#include "platform/Platform.h"
#include "unicode/AsciiText.h"
#include "unicode/Unicode.h"

namespace {

using unicode::IsHighSurrogate;
using unicode::WideLength;

// The conversion counts in int, so a text is converted in pieces that keep
// every count within range; a piece never ends inside a surrogate pair.
constexpr size_t kPieceUnits = 1u << 24;

void AppendConverted(uint32_t codePage, const char16_t* source, size_t units, std::string& out) {
    const int sourceUnits = static_cast<int>(units);
    const int needed = platform::WideCharToMultiByte(codePage, 0, source, sourceUnits, nullptr, 0,
                                                     nullptr, nullptr);
    if (needed <= 0) return;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(needed));
    const int written = platform::WideCharToMultiByte(codePage, 0, source, sourceUnits, &out[start],
                                                      needed, nullptr, nullptr);
    out.resize(start + (written > 0 ? static_cast<size_t>(written) : 0));
}

// Converts exactly `units` UTF-16 units (no NUL) into `codePage`, however long.
std::string ConvertWhole(uint32_t codePage, const char16_t* source, size_t units) {
    std::string result;
    if (source == nullptr) return result;
    while (units > 0) {
        size_t piece = units < kPieceUnits ? units : kPieceUnits;
        if (piece < units && IsHighSurrogate(source[piece - 1])) --piece;
        AppendConverted(codePage, source, piece, result);
        source += piece;
        units -= piece;
    }
    return result;
}

// Writes into a zero-filled field and keeps its last byte for the NUL; the
// conversion stops before a character that would not fit whole.
void ConvertIntoField(uint32_t codePage, char* destination, size_t capacity,
                      const char16_t* source) {
    if (destination == nullptr || source == nullptr || capacity == 0 || source[0] == u'\0') return;
    if (capacity == 1) return;
    platform::WideCharToMultiByte(codePage, 0, source, static_cast<int>(WideLength(source)),
                                  destination, static_cast<int>(capacity - 1), nullptr, nullptr);
}

}  // namespace

void CopyToAnsi(char* destination, size_t capacity, const char16_t* source) {
    ConvertIntoField(platform::CP_ACP, destination, capacity, source);
}

void CopyToUtf8(char* destination, size_t capacity, const char16_t* source) {
    ConvertIntoField(platform::CP_UTF8, destination, capacity, source);
}

std::string ToAnsi(const char16_t* source) { return ToAnsi(source, WideLength(source)); }
std::string ToUtf8(const char16_t* source) { return ToUtf8(source, WideLength(source)); }

std::string ToAnsi(const char16_t* source, size_t units) {
    return ConvertWhole(platform::CP_ACP, source, units);
}
// The same conversion as WideCharToMultiByte's for UTF-8 (one Unicode policy
// for both), in one pass and without its int-sized pieces.
std::string ToUtf8(const char16_t* source, size_t units) {
    std::string result;
    if (source != nullptr) unicode::AppendUtf16AsUtf8(result, source, units);
    return result;
}

std::string ToAddress(const char16_t* source, size_t units) {
    for (size_t i = 0; i < units; ++i) {
        if (source[i] > 0x7F) return ToUtf8(source, units);
    }
    return ToAnsi(source, units);
}

bool IsAsciiText(const std::string& text) { return !HasNonAsciiByte(text); }
