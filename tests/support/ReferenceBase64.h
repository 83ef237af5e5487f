// SPDX-License-Identifier: MIT
// Base64 as OpenSSL computes it, for checking the library's own codec and
// for building the texts a server or a log is expected to hold.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace zqtest {

inline std::string ReferenceBase64Encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

// Empty for text that is not Base64.
inline std::string ReferenceBase64Decode(const std::string& text) {
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return std::string();
    out.resize(static_cast<size_t>(length));
    // EVP_DecodeBlock keeps the zero bytes that stand for the padding.
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(out.size() - std::min(pad, out.size()));
    return out;
}

}  // namespace zqtest
