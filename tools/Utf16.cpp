/*
 * Decodes UTF-8 in one forward pass, where the lead byte fixes the sequence length and the range
 * of the second byte, and each sequence becomes one or two UTF-16 units; bad input is replaced,
 * not reported.
 */
#include "Utf16.h"

namespace zqmail {

// UTF-8 to UTF-16. Each maximal ill-formed subsequence (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int length = 0;
        uint32_t point = 0;
        // The range allowed for the second byte excludes overlong forms,
        // surrogates and values above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++next) {
            const auto byte = next < in.size() ? static_cast<unsigned char>(in[next]) : 0u;
            if (next >= in.size() || byte < low || byte > high) {
                complete = false;
                break;
            }
            point = (point << 6) | (byte & 0x3Fu);
            // Only the second byte has a narrowed range; later ones may be any continuation byte.
            low = 0x80;
            high = 0xBF;
        }
        // The byte that broke a sequence is not skipped but decoded afresh: E2 82 41 gives U+FFFD
        // and then "A".
        i = next;
        if (!complete) {
            out.push_back(u'\uFFFD');
        } else if (point >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give
            // DE00.
            point -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
    }
    return out;
}

}  // namespace zqmail
