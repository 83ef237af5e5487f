// SPDX-License-Identifier: MIT
#include "codec/Md5Digest.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "memory/SecureZero.h"

Md5Digest::~Md5Digest() { memory::SecureZero(&Digest, sizeof Digest); }

Md5Digest& Md5Digest::Feed(const void* bytes, size_t length) {
    Digest.update(static_cast<const unsigned char*>(bytes), static_cast<uint32_t>(length));
    return *this;
}

Md5Digest& Md5Digest::Feed(const char* text) { return Feed(text, std::strlen(text)); }

void Md5Digest::Raw(unsigned char (&out)[kMd5DigestSize]) {
    Digest.finalize();
    std::unique_ptr<unsigned char[]> raw(Digest.raw_digest());
    std::memcpy(out, raw.get(), kMd5DigestSize);
    memory::SecureZero(raw.get(), kMd5DigestSize);
}

std::string Md5Digest::Hex() {
    Digest.finalize();
    std::unique_ptr<char[]> hex(Digest.hex_digest());
    std::string text(hex.get(), kMd5HexDigestSize);
    memory::SecureZero(hex.get(), kMd5HexDigestSize);
    return text;
}
