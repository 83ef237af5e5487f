// SPDX-License-Identifier: MIT
#include "codec/HmacMd5.h"

#include <cstring>

#include "memory/SecureZero.h"

namespace {

constexpr size_t kBlockSize = 64;
constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5C;

}  // namespace

void HmacMd5(const std::string& key, const std::string& message,
             unsigned char (&out)[kMd5DigestSize]) {
    unsigned char block[kBlockSize] = {};
    if (key.size() > kBlockSize) {
        unsigned char hashed[kMd5DigestSize];
        Md5Digest().Feed(key).Raw(hashed);
        std::memcpy(block, hashed, kMd5DigestSize);
        memory::SecureZero(hashed, sizeof hashed);
    } else {
        std::memcpy(block, key.data(), key.size());
    }
    unsigned char pad[kBlockSize];
    unsigned char inner[kMd5DigestSize];
    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = static_cast<unsigned char>(block[i] ^ kInnerPad);
    }
    Md5Digest().Feed(pad, kBlockSize).Feed(message).Raw(inner);
    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = static_cast<unsigned char>(block[i] ^ kOuterPad);
    }
    Md5Digest().Feed(pad, kBlockSize).Feed(inner, kMd5DigestSize).Raw(out);
    memory::SecureZero(block, sizeof block);
    memory::SecureZero(pad, sizeof pad);
    memory::SecureZero(inner, sizeof inner);
}
