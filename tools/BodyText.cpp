// SPDX-License-Identifier: MIT
#include "BodyText.h"

#include <algorithm>

#include "unicode/Unicode.h"

namespace zqmail {

namespace {

// The UTF-8 byte order mark; it marks the file's encoding and is not text.
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// Callers pass the offset of the sequence's first octet, not of the octet where decoding broke, so
// the number points at the start of the bad character.
[[noreturn]] void Refuse(unsigned long long offset) {
    throw BodyError("the body is not valid UTF-8: octet " + WithThousands(offset) +
                    " (counted from 0) begins no UTF-8 character; name its character set "
                    "with --body-charset");
}

// Points below 0x10000 take one UTF-16 unit; the rest lose 0x10000 and split into ten high and ten
// low bits. 0x1F600 leaves 0xF600, which gives 0xD83D and then 0xDE00.
void AppendPoint(std::u16string& out, char32_t point) {
    if (point < 0x10000) {
        out.push_back(static_cast<char16_t>(point));
    } else {
        point -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
}

}  // namespace

void Utf8BodyReader::Add(const char* text, size_t size) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // A sequence cut by the last piece is completed from this one first.
    while (Carried > 0 && size > 0) {
        // One octet is taken at a time, so the decode succeeds as soon as the sequence is whole
        // and the rest of the piece stays for AddWhole. If the piece runs out first, Carried stays
        // set and the next call goes on.
        Carry[Carried++] = *bytes++;
        --size;
        char32_t point = 0;
        const size_t length = unicode::DecodeUtf8(Carry, Carried, point);
        if (length > 0) {
            AppendPoint(Out, point);
            Offset += length;
            Carried = 0;
        } else if (Carried == 4 || (Carry[0] & 0xC0) == 0x80) {
            Refuse(Offset);
        }
    }
    AddWhole(bytes, size);
}

void Utf8BodyReader::AddWhole(const unsigned char* bytes, size_t size) {
    size_t at = 0;
    if (Offset == 0 && size >= 3 && std::equal(kByteOrderMark, kByteOrderMark + 3, bytes)) {
        at = 3;
        Offset = 3;
    }
    while (at < size) {
        const unsigned char octet = bytes[at];
        if (octet != 0 && octet < 0x80) {
            Out.push_back(octet);
            ++at;
            ++Offset;
            continue;
        }
        if (octet == 0) {
            throw BodyError("the body holds a NUL byte at octet " + WithThousands(Offset));
        }
        char32_t point = 0;
        const size_t length = unicode::DecodeUtf8(bytes + at, size - at, point);
        if (length > 0) {
            AppendPoint(Out, point);
            at += length;
            Offset += length;
            continue;
        }
        // Too few octets left to tell: the next piece may complete the sequence.
        if (size - at < 4) {
            // At most three octets are kept, which leaves room in Carry for the one Add appends.
            // Offset stays at the first of them until they decode.
            Carried = size - at;
            std::copy(bytes + at, bytes + size, Carry);
            return;
        }
        Refuse(Offset);
    }
}

void Utf8BodyReader::Finish() {
    if (Carried > 0) Refuse(Offset);
}

std::string WithThousands(unsigned long long value) {
    std::string digits = std::to_string(value);
    // Works from the right, so an inserted comma never shifts a position still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

}  // namespace zqmail
