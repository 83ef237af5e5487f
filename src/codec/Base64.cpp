#include "codec/Base64.h"

const char* const base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

namespace {

constexpr char kPad = '=';

// Position of a Base64 character in the alphabet; only called for bytes that
// is_base64_char accepts.
unsigned char ValueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
    return c == '+' ? 62 : 63;
}

void AppendQuantum(std::string& out, const unsigned char group[3], uint32_t present) {
    const unsigned char positions[4] = {
        static_cast<unsigned char>(group[0] >> 2),
        static_cast<unsigned char>(((group[0] & 0x03) << 4) + (group[1] >> 4)),
        static_cast<unsigned char>(((group[1] & 0x0F) << 2) + (group[2] >> 6)),
        static_cast<unsigned char>(group[2] & 0x3F),
    };
    // n input bytes give n + 1 characters; the rest of the four are pad.
    const uint32_t chars = present + 1;
    for (uint32_t i = 0; i < 4; ++i) {
        out += i < chars ? base64_alphabet[positions[i]] : kPad;
    }
}

// Appends the first `count` of the three bytes that four character values
// carry; each byte depends only on the characters before it.
void AppendDecoded(std::string& out, const unsigned char s[4], size_t count) {
    const char bytes[3] = {
        static_cast<char>(static_cast<unsigned char>((s[0] << 2) + ((s[1] & 0x30) >> 4))),
        static_cast<char>(static_cast<unsigned char>(((s[1] & 0x0F) << 4) + ((s[2] & 0x3C) >> 2))),
        static_cast<char>(static_cast<unsigned char>(((s[2] & 0x03) << 6) + s[3])),
    };
    out.append(bytes, count);
}

}  // namespace

bool is_base64_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

std::string base64_encode(const unsigned char* bytes, uint32_t length) {
    std::string out;
    if (bytes == nullptr || length == 0) {
        return out;
    }
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; length - i >= 3; i += 3) {
        AppendQuantum(out, bytes + i, 3);
    }
    const uint32_t rest = length - i;
    if (rest > 0) {
        unsigned char group[3] = {0, 0, 0};
        for (uint32_t k = 0; k < rest; ++k) {
            group[k] = bytes[i + k];
        }
        AppendQuantum(out, group, rest);
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned char s[4] = {0, 0, 0, 0};
    size_t k = 0;
    // The walk stops at the end, at the first pad, or at the first byte that
    // cannot belong to Base64 text; whatever follows is ignored.
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == kPad || !is_base64_char(c)) {
            break;
        }
        s[k++] = ValueOf(c);
        if (k == 4) {
            AppendDecoded(out, s, 3);
            k = 0;
        }
    }
    // A trailing group of k characters gives the k - 1 bytes it fully covers;
    // the unused slots are zero, so no stale value is read.
    if (k >= 2) {
        for (size_t i = k; i < 4; ++i) {
            s[i] = 0;
        }
        AppendDecoded(out, s, k - 1);
    }
    return out;
}
