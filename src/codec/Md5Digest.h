// SPDX-License-Identifier: MIT
// One MD5 computation over pieces fed in turn; the state, which has seen the
// input, is wiped when it goes, so that a digest of a secret leaves nothing
// behind.
#pragma once

#include <cstddef>
#include <string>

#include "codec/MD5.h"

constexpr size_t kMd5DigestSize = 16;
constexpr size_t kMd5HexDigestSize = 2 * kMd5DigestSize;

class Md5Digest {
public:
    Md5Digest() = default;
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;
    ~Md5Digest();

    Md5Digest& Feed(const void* bytes, size_t length);
    Md5Digest& Feed(const std::string& text) { return Feed(text.data(), text.size()); }
    Md5Digest& Feed(const char* text);

    // The 16 raw bytes, into `out`.
    void Raw(unsigned char (&out)[kMd5DigestSize]);
    // The 32 lowercase hexadecimal characters.
    std::string Hex();

private:
    MD5 Digest;
};
