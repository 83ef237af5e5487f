// SPDX-License-Identifier: MIT
#include "codec/MD5.h"

#include <cstdio>
#include <cstring>

#include "memory/SecureZero.h"

namespace {

// The RFC 1321 pad: a single 1 bit, then zeros.
const unsigned char kPadding[64] = {0x80};

// Returned, never released, when a digest is asked for before finalize.
char kEmptyText[1] = {'\0'};

// Serves the calls made out of order: they print one line and return without throwing. fputs adds
// no line end of its own, hence the separate fputc.
void ReportMisuse(const char* line) {
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Needs n from 1 to 31, since a shift by 32 would be undefined; the rounds pass 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The auxiliary functions of RFC 1321 in equivalent forms with fewer
// operations: F selects y or z by x, G selects x or y by z, and the two halves
// of G never share a bit, so they can be added one at a time.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step of round 1: only `a` changes, and the call sites rotate the argument order so that each
// register takes its turn as the target.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = RotateLeft(a + F(b, c, d) + x + ac, s) + b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a += x + ac + (c & ~d);
    a += b & d;
    a = RotateLeft(a, s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = RotateLeft(a + H(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = RotateLeft(a + I(b, c, d) + x + ac, s) + b;
}

// Writes each word low byte first whatever the host's byte order: 0x67452301 becomes 01 23 45 67.
// `out` must have room for 4 * words bytes.
void Encode(unsigned char* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[4 * i] = static_cast<unsigned char>(in[i] & 0xFF);
        out[4 * i + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xFF);
        out[4 * i + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xFF);
        out[4 * i + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xFF);
    }
}

// The inverse of Encode. Reading byte by byte also lets update pass any address inside the
// caller's input, aligned or not.
void Decode(uint32_t* out, const unsigned char* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[i] = static_cast<uint32_t>(in[4 * i]) | (static_cast<uint32_t>(in[4 * i + 1]) << 8) |
                 (static_cast<uint32_t>(in[4 * i + 2]) << 16) |
                 (static_cast<uint32_t>(in[4 * i + 3]) << 24);
    }
}

}  // namespace

// Nothing sets `finalized` back to 0, so another message needs another object.
MD5::MD5()
    : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476},
      count{0, 0},
      buffer{},
      digest{},
      finalized(0) {}

// Between calls the buffer holds the bytes that do not yet fill a block, and the bit count tells
// how many there are. With 60 bytes held, a piece of 10 completes the block with 4, and the other
// 6 start the next one.
void MD5::update(const unsigned char* input, uint32_t length) {
    if (finalized) {
        ReportMisuse("MD5::update:  Can't update a finalized digest!");
        return;
    }
    // Leaves before `input` is touched, so a null pointer is accepted with length 0.
    if (length == 0) {
        return;
    }

    // Must be taken before the count grows: it is the number of bytes already waiting, 0 to 63.
    const uint32_t index = (count[0] >> 3) & 0x3F;
    const uint32_t bits = length << 3;  // wraps modulo 2^32; the carry goes to the high word
    count[0] += bits;
    // An unsigned sum smaller than what was added has wrapped.
    if (count[0] < bits) {
        ++count[1];
    }
    // The three bits that the shift by 3 pushed out: a length of 0x20000000 gives bits = 0 and
    // adds 1 here.
    count[1] += length >> 29;

    const uint32_t room = 64 - index;
    if (length < room) {
        std::memcpy(buffer + index, input, length);
        return;
    }
    // The decoded message words may hold secret material (HMAC keys,
    // passwords): every block of this call decodes into the same words, which
    // are wiped once when the call is done.
    uint32_t words[16];
    uint32_t i = 0;
    if (index != 0) {
        std::memcpy(buffer + index, input, room);
        transform(buffer, words);
        i = room;
    }
    // Full blocks are hashed straight from the caller's memory, without passing through the
    // buffer.
    for (; length - i >= 64; i += 64) {
        transform(input + i, words);
    }
    // At most 63 bytes remain, possibly none. Older bytes beyond them stay in the buffer, but the
    // count marks them as not part of the message.
    std::memcpy(buffer, input + i, length - i);
    memory::SecureZero(words, sizeof(words));
}

// Pads, hashes the last blocks and stores the digest. The padding bypasses update, so the count
// remains that of the message alone.
void MD5::finalize() {
    if (finalized) {
        ReportMisuse("MD5::finalize:  Already finalized this digest!");
        return;
    }
    unsigned char bits[8];
    Encode(bits, count, 2);

    // The pad of RFC 1321 (0x80, then zeros up to 56 bytes modulo 64) and the
    // bit count, written straight into the last one or two blocks.
    const uint32_t index = (count[0] >> 3) & 0x3F;
    uint32_t words[16];
    std::memcpy(buffer + index, kPadding, 64 - index);
    // The count needs the last 8 bytes of a block. With 55 bytes waiting, the 0x80 lands at 55 and
    // one block is enough; with 56 the pad fills this block and a second one, zeros and count,
    // follows.
    if (index >= 56) {
        transform(buffer, words);
        std::memset(buffer, 0, 56);
    }
    std::memcpy(buffer + 56, bits, 8);
    transform(buffer, words);
    memory::SecureZero(words, sizeof(words));

    Encode(digest, state, 4);
    memory::SecureZero(buffer, sizeof(buffer));
    finalized = 1;
}

// Each call after finalize allocates a fresh copy of 16 bytes with no terminating NUL; the copy
// outlives the object.
unsigned char* MD5::raw_digest() {
    if (!finalized) {
        ReportMisuse("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!");
        return reinterpret_cast<unsigned char*>(kEmptyText);
    }
    unsigned char* copy = new unsigned char[sizeof(digest)];
    std::memcpy(copy, digest, sizeof(digest));
    return copy;
}

char* MD5::hex_digest() {
    if (!finalized) {
        ReportMisuse("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
        return kEmptyText;
    }
    static const char kHexDigits[] = "0123456789abcdef";
    char* text = new char[2 * sizeof(digest) + 1];
    for (size_t i = 0; i < sizeof(digest); ++i) {
        // High half first: the byte 0xd4 gives "d4".
        text[2 * i] = kHexDigits[digest[i] >> 4];
        text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    text[2 * sizeof(digest)] = '\0';
    return text;
}

// Works on copies of the state through four rounds of 16 steps, each round using every word of the
// block once.
void MD5::transform(const unsigned char block[64], uint32_t x[16]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    Decode(x, block, 16);

    // Round 1
    FF(a, b, c, d, x[0], 7, 0xd76aa478);
    FF(d, a, b, c, x[1], 12, 0xe8c7b756);
    FF(c, d, a, b, x[2], 17, 0x242070db);
    FF(b, c, d, a, x[3], 22, 0xc1bdceee);
    FF(a, b, c, d, x[4], 7, 0xf57c0faf);
    FF(d, a, b, c, x[5], 12, 0x4787c62a);
    FF(c, d, a, b, x[6], 17, 0xa8304613);
    FF(b, c, d, a, x[7], 22, 0xfd469501);
    FF(a, b, c, d, x[8], 7, 0x698098d8);
    FF(d, a, b, c, x[9], 12, 0x8b44f7af);
    FF(c, d, a, b, x[10], 17, 0xffff5bb1);
    FF(b, c, d, a, x[11], 22, 0x895cd7be);
    FF(a, b, c, d, x[12], 7, 0x6b901122);
    FF(d, a, b, c, x[13], 12, 0xfd987193);
    FF(c, d, a, b, x[14], 17, 0xa679438e);
    FF(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], 5, 0xf61e2562);
    // Round 2 takes word (1 + 5i) mod 16 at step i: 1, 6, 11, 0, 5 and so on.
    GG(d, a, b, c, x[6], 9, 0xc040b340);
    GG(c, d, a, b, x[11], 14, 0x265e5a51);
    GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], 5, 0xd62f105d);
    GG(d, a, b, c, x[10], 9, 0x02441453);
    GG(c, d, a, b, x[15], 14, 0xd8a1e681);
    GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], 5, 0x21e1cde6);
    GG(d, a, b, c, x[14], 9, 0xc33707d6);
    GG(c, d, a, b, x[3], 14, 0xf4d50d87);
    GG(b, c, d, a, x[8], 20, 0x455a14ed);
    GG(a, b, c, d, x[13], 5, 0xa9e3e905);
    GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    GG(c, d, a, b, x[7], 14, 0x676f02d9);
    GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], 4, 0xfffa3942);
    // Round 3 takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
    HH(d, a, b, c, x[8], 11, 0x8771f681);
    HH(c, d, a, b, x[11], 16, 0x6d9d6122);
    HH(b, c, d, a, x[14], 23, 0xfde5380c);
    HH(a, b, c, d, x[1], 4, 0xa4beea44);
    HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    HH(b, c, d, a, x[10], 23, 0xbebfbc70);
    HH(a, b, c, d, x[13], 4, 0x289b7ec6);
    HH(d, a, b, c, x[0], 11, 0xeaa127fa);
    HH(c, d, a, b, x[3], 16, 0xd4ef3085);
    HH(b, c, d, a, x[6], 23, 0x04881d05);
    HH(a, b, c, d, x[9], 4, 0xd9d4d039);
    HH(d, a, b, c, x[12], 11, 0xe6db99e5);
    HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    HH(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], 6, 0xf4292244);
    // Round 4 takes word 7i mod 16: 0, 7, 14, 5, 12 and so on.
    II(d, a, b, c, x[7], 10, 0x432aff97);
    II(c, d, a, b, x[14], 15, 0xab9423a7);
    II(b, c, d, a, x[5], 21, 0xfc93a039);
    II(a, b, c, d, x[12], 6, 0x655b59c3);
    II(d, a, b, c, x[3], 10, 0x8f0ccc92);
    II(c, d, a, b, x[10], 15, 0xffeff47d);
    II(b, c, d, a, x[1], 21, 0x85845dd1);
    II(a, b, c, d, x[8], 6, 0x6fa87e4f);
    II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    II(c, d, a, b, x[6], 15, 0xa3014314);
    II(b, c, d, a, x[13], 21, 0x4e0811a1);
    II(a, b, c, d, x[4], 6, 0xf7537e82);
    II(d, a, b, c, x[11], 10, 0xbd3af235);
    II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    II(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adds the result to the state the block started from, modulo 2^32, so `state` must stay
    // unchanged until here. This chains the blocks, which makes their order matter.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
