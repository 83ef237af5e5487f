// SPDX-License-Identifier: MIT
#include "unicode/Unicode.h"

#include <cstdint>
#include <cstring>

#include "unicode/AsciiRuns.h"

namespace unicode {

// Converts text between UTF-16 and UTF-8 and measures it, keeping no state between calls. Towards
// UTF-8, Utf8LengthOf measures what AppendUtf16AsUtf8Using then writes, so the two must agree on
// the size of every character, or the writes miss the end of the buffer. Towards UTF-16, and when
// cleaning narrow text, the loops step through the bytes with DecodeUtf8, whose 0 makes them emit
// U+FFFD and move on by one byte.
size_t WideLength(const char16_t* text, size_t limit) {
    if (text == nullptr) return 0;
    size_t length = 0;
    // Unrolled, each unit still read only after the one before it was not
    // the terminator: a host's body may be tens of millions of units.
    while (limit - length >= 4) {
        if (text[length] == u'\0') return length;
        if (text[length + 1] == u'\0') return length + 1;
        if (text[length + 2] == u'\0') return length + 2;
        if (text[length + 3] == u'\0') return length + 3;
        length += 4;
    }
    while (length < limit && text[length] != u'\0') ++length;
    return length;
}

// Reads text[at] unchecked, so `at` must be below `units`.
char32_t NextCodePoint(const char16_t* text, size_t units, size_t& at) {
    const char16_t unit = text[at++];
    if (IsHighSurrogate(unit)) {
        if (at < units && IsLowSurrogate(text[at])) {
            const char16_t low = text[at++];
            // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
        }
        // The unit after a lone high surrogate stays unread, so D800 0041 yields U+FFFD and then
        // 'A'.
        return kReplacement;
    }
    if (IsLowSurrogate(unit)) return kReplacement;
    return unit;
}

size_t Utf8Length(char32_t point) {
    if (point < 0x80) return 1;
    if (point < 0x800) return 2;
    if (point < 0x10000) return 3;
    return 4;
}

size_t EncodeUtf8(char32_t point, char* out) {
    const size_t length = Utf8Length(point);
    if (length == 1) {
        out[0] = static_cast<char>(point);
        return 1;
    }
    // The lead byte carries the length in its high bits, each further byte 6 bits.
    static const unsigned char kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Filled from the back, so that what remains in `point` is the lead byte's share: U+20AC gives
    // AC, then 82, and leaves 2 for the lead E2.
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (point & 0x3F));
        point >>= 6;
    }
    out[0] = static_cast<char>(kLeadMarks[length] | point);
    return length;
}

size_t Utf8LengthOf(const char16_t* text, size_t units, size_t at) {
    size_t length = 0;
    while (at < units) {
        const char16_t unit = text[at];
        if (unit < 0x80) {
            length += 1;
            ++at;
        } else if (unit < 0x800) {
            length += 2;
            ++at;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            length += 3;
            ++at;
        } else {
            // A pair counts 4 for its two units, a lone surrogate 3 for its one.
            length += Utf8Length(NextCodePoint(text, units, at));
        }
    }
    return length;
}

void AppendUtf16AsUtf8(std::string& out, const char16_t* text, size_t units) {
    AppendUtf16AsUtf8Using(CopyAsciiBlocks, out, text, units);
}

void AppendUtf16AsUtf8Using(AsciiCopyKernel copyAscii, std::string& out, const char16_t* text,
                            size_t units) {
    // One pass: room for one byte per unit, exact for ASCII, which is most
    // text and goes many units at a time; at the first other character the
    // room for the rest is counted once and made exact.
    const size_t start = out.size();
    out.resize(start + units);
    char* write = &out[0] + start;
    bool exact = false;
    size_t at = 0;
    while (at < units) {
        if (text[at] < 0x80) {
            // An ASCII run: whole blocks first, then the units before the next other one.
            const size_t copied = copyAscii(text + at, units - at, write);
            write += copied;
            at += copied;
            while (at < units && text[at] < 0x80) *write++ = static_cast<char>(text[at++]);
            continue;
        }
        if (!exact) {
            // Kept as an offset, because the resize may move the buffer and leave `write`
            // dangling.
            const size_t done = static_cast<size_t>(write - out.data());
            // Counts through to the end of the text, later ASCII runs included, so one recount is
            // enough.
            out.resize(done + Utf8LengthOf(text, units, at));
            write = &out[0] + done;
            exact = true;
        }
        // A run of other characters.
        do {
            write += EncodeNextAsUtf8(text, units, at, write);
        } while (at < units && text[at] >= 0x80);
    }
    out.resize(static_cast<size_t>(write - out.data()));
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    AppendUtf16AsUtf8(out, text.data(), text.size());
    return out;
}

// Reads text[0] at once, so `available` must be at least 1. `point` is left untouched when the
// result is 0.
size_t DecodeUtf8(const unsigned char* text, size_t available, char32_t& point) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    size_t length;
    char32_t minimum;
    // C0 and C1 could begin only overlong forms, and leads above F4 only values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000;
    } else {
        return 0;
    }
    if (available < length) return 0;
    // The mask drops the length bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (text[i] & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below the minimum 0x800, and is refused as overlong.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    point = value;
    return length;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence, nor a bad byte, yields more units than it has bytes.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        char32_t point = 0;
        const size_t length = DecodeUtf8(bytes + at, text.size() - at, point);
        if (length == 0) {
            out.push_back(static_cast<char16_t>(kReplacement));
            // One byte only, so that a good character after a cut sequence survives: E2 82 41
            // becomes U+FFFD, U+FFFD, 'A'.
            ++at;
            continue;
        }
        if (point >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: the top bits 0x3D give D83D, the low ten 0x200 give
            // DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
        at += length;
    }
    return out;
}

void AppendAsValidUtf8(std::string& out, const char* text, size_t bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    char replacement[4];
    const size_t replacementLength = EncodeUtf8(kReplacement, replacement);
    size_t i = 0;
    while (i < bytes) {
        char32_t point = 0;
        const size_t length = DecodeUtf8(at + i, bytes - i, point);
        if (length == 0) {
            out.append(replacement, replacementLength);
            ++i;
        } else {
            // The source bytes are already the right encoding; decoding served only to check them.
            out.append(text + i, length);
            i += length;
        }
    }
}

}  // namespace unicode
