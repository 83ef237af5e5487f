// SPDX-License-Identifier: MIT
// MD5 message digest of RFC 1321. One object per digest: feed, finalize once,
// then ask for the digest. Misuse writes one line to standard error and
// carries on.
#pragma once

#include <cstdint>

class MD5 {
public:
    MD5();

    void update(const unsigned char* input, uint32_t length);
    void update(const char* input, uint32_t length) {
        update(reinterpret_cast<const unsigned char*>(input), length);
    }
    void finalize();
    // New arrays the caller releases with delete[]; before finalize, the
    // module's shared empty text, which must be neither read nor released.
    unsigned char* raw_digest();
    char* hex_digest();

private:
    // One block into the state; `x` receives its 16 decoded words, which the
    // caller wipes.
    void transform(const unsigned char block[64], uint32_t x[16]);

    uint32_t state[4];
    uint32_t count[2];
    unsigned char buffer[64];
    unsigned char digest[16];
    uint8_t finalized;
};
