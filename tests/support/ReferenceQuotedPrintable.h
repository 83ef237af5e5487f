// SPDX-License-Identifier: MIT
// Quoted-printable written one octet at a time, the plainest reading of the
// rules the library's encoder follows (RFC 2045 section 6.7, every line
// break made a hard CR LF, soft breaks before a token that would pass 75
// characters of text): the library's block encoder must give the same bytes.
#pragma once

#include <string>

namespace zqtest {

inline std::string ReferenceQuotedPrintable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t lineLength = 0;
    auto put = [&](const std::string& token) {
        if (lineLength + token.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += token;
        lineLength += token.size();
    };
    auto encoded = [&](unsigned char octet) {
        return std::string{'=', kHex[octet >> 4], kHex[octet & 0x0F]};
    };
    char heldBlank = 0;
    auto putHeldBlank = [&](bool lineEnds) {
        if (heldBlank != 0) {
            put(lineEnds ? encoded(static_cast<unsigned char>(heldBlank))
                         : std::string(1, heldBlank));
            heldBlank = 0;
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            putHeldBlank(true);
            out += "\r\n";
            lineLength = 0;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        putHeldBlank(false);
        const unsigned char octet = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t') {
            heldBlank = c;
        } else if (octet >= 33 && octet <= 126 && c != '=') {
            put(std::string(1, c));
        } else {
            put(encoded(octet));
        }
    }
    putHeldBlank(true);
    return out;
}

}  // namespace zqtest
