// SPDX-License-Identifier: MIT
// HMAC-MD5 against the test cases of RFC 2202 and OpenSSL's HMAC for keys
// around the 64-byte block.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "codec/HmacMd5.h"

namespace {

// Two wrappers, one around the project's HmacMd5 and one around OpenSSL's HMAC, both return the
// mac as hexadecimal text from the same helper, so macs are compared as strings. The first test
// checks the project's wrapper against published results; the second sets both wrappers side by
// side for key lengths on either side of the 64-byte block.
std::string Hex(const unsigned char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string OurHmac(const std::string& key, const std::string& message) {
    unsigned char mac[kMd5DigestSize];
    HmacMd5(key, message, mac);
    return Hex(mac, sizeof mac);
}

std::string OpenSslHmac(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC stores the digest's real size in length, 16 for MD5. The buffer has room for the
    // largest digest, so Hex must take length here and not sizeof mac, or it would print bytes
    // that were never set.
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return Hex(mac, length);
}

struct Rfc2202Case {
    std::string key;
    std::string message;
    // In lower case, as Hex writes it; compared by content, since the other side of EXPECT_EQ is a
    // std::string.
    const char* mac;
};

TEST(HmacMd5, ReproducesTheTestCasesOfRfc2202) {
    const Rfc2202Case cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Rfc2202Case& c : cases) {
        EXPECT_EQ(OurHmac(c.key, c.message), c.mac) << c.message;
    }
}

// 64 bytes is the key itself; 65 bytes is replaced by its digest.
TEST(HmacMd5, AgreesWithOpenSslAroundTheBlockSize) {
    for (const size_t keyBytes : {0u, 1u, 63u, 64u, 65u, 200u}) {
        const std::string key(keyBytes, 'k');
        EXPECT_EQ(OurHmac(key, "<1.2@fake.example>"), OpenSslHmac(key, "<1.2@fake.example>"))
            << keyBytes;
    }
}

}  // namespace
