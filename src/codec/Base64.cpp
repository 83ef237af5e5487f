// SPDX-License-Identifier: MIT
#include "codec/Base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

constexpr char kPad = '=';

// Marks a byte that cannot belong to Base64 text in the decoding table.
constexpr unsigned char kNotBase64 = 0xFF;

// Value of every byte: its position in the alphabet, or kNotBase64 (bit 7
// set). The pad character is not in the alphabet, so the decoder stops at it
// as at any other byte outside it. Built at compile time.
constexpr std::array<unsigned char, 256> BuildDecodingTable() {
    std::array<unsigned char, 256> table{};
    for (auto& value : table) value = kNotBase64;
    for (unsigned char i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}
constexpr std::array<unsigned char, 256> kValueOf = BuildDecodingTable();

// The two characters of every 12-bit value, so that a group of three bytes
// takes two lookups instead of four. Built at compile time (8 KB).
constexpr std::array<char, 2 * 4096> BuildPairTable() {
    std::array<char, 2 * 4096> table{};
    for (size_t v = 0; v < 4096; ++v) {
        table[2 * v] = kAlphabet[v >> 6];
        table[2 * v + 1] = kAlphabet[v & 0x3F];
    }
    return table;
}
constexpr std::array<char, 2 * 4096> kPairOf = BuildPairTable();

// Writes the four characters of one group of three bytes.
inline void EncodeGroup(const unsigned char* in, char* out) {
    const uint32_t group = (static_cast<uint32_t>(in[0]) << 16) |
                           (static_cast<uint32_t>(in[1]) << 8) | static_cast<uint32_t>(in[2]);
    std::memcpy(out, &kPairOf[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &kPairOf[2 * (group & 0xFFF)], 2);
}

// Writes the three bytes that four character values carry.
inline void DecodeGroup(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3, char* out) {
    const uint32_t group = (s0 << 18) | (s1 << 12) | (s2 << 6) | s3;
    out[0] = static_cast<char>(static_cast<unsigned char>(group >> 16));
    out[1] = static_cast<char>(static_cast<unsigned char>(group >> 8));
    out[2] = static_cast<char>(static_cast<unsigned char>(group));
}

}  // namespace

const char* const base64_alphabet = kAlphabet;

bool is_base64_char(unsigned char c) { return kValueOf[c] != kNotBase64; }

std::string base64_encode(const unsigned char* bytes, uint32_t length) {
    std::string out;
    if (bytes == nullptr || length == 0) {
        return out;
    }
    out.resize((static_cast<size_t>(length) + 2) / 3 * 4);
    char* at = &out[0];
    uint32_t i = 0;
    for (; length - i >= 3; i += 3, at += 4) {
        EncodeGroup(bytes + i, at);
    }
    // n trailing bytes give n + 1 characters, then pad up to four.
    const uint32_t rest = length - i;
    if (rest > 0) {
        unsigned char group[3] = {bytes[i],
                                  rest == 2 ? bytes[i + 1] : static_cast<unsigned char>(0), 0};
        EncodeGroup(group, at);
        at[3] = kPad;
        if (rest == 1) at[2] = kPad;
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    const size_t size = text.size();
    if (size == 0) {
        return out;
    }
    // Three bytes per whole group of four characters, two for a trailing group.
    out.resize(size / 4 * 3 + 2);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    char* at = &out[0];
    size_t i = 0;
    // Whole groups of four valid characters; the walk stops at the end, at the
    // first pad, or at the first byte that cannot belong to Base64 text, and
    // whatever follows is ignored.
    for (; size - i >= 4; i += 4, at += 3) {
        const uint32_t s0 = kValueOf[in[i]], s1 = kValueOf[in[i + 1]], s2 = kValueOf[in[i + 2]],
                       s3 = kValueOf[in[i + 3]];
        if (((s0 | s1 | s2 | s3) & 0x80) != 0) {
            break;
        }
        DecodeGroup(s0, s1, s2, s3, at);
    }
    // The last group: the k valid characters before the stop give the k - 1
    // bytes they fully cover; the low bits of the last one are dropped.
    uint32_t s[4] = {0, 0, 0, 0};
    size_t k = 0;
    for (; k < 4 && i + k < size; ++k) {
        const uint32_t value = kValueOf[in[i + k]];
        if (value == kNotBase64) break;
        s[k] = value;
    }
    if (k >= 2) {
        char bytes[3];
        DecodeGroup(s[0], s[1], s[2], s[3], bytes);
        for (size_t b = 0; b + 1 < k; ++b) *at++ = bytes[b];
    }
    out.resize(static_cast<size_t>(at - out.data()));
    return out;
}
