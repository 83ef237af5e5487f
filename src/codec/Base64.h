// SPDX-License-Identifier: MIT
// Base64 of RFC 4648 (basic alphabet, "=" pad, no line breaks) and a lenient
// decoder that needs no pad and stops at the first byte that cannot belong to
// Base64 text.
#pragma once

#include <cstdint>
#include <string>

extern const char* const base64_alphabet;

std::string base64_encode(const unsigned char* bytes, uint32_t length);
std::string base64_decode(const std::string& text);
bool is_base64_char(unsigned char c);

// Convenience for narrow strings holding arbitrary bytes.
inline std::string base64_encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()));
}
