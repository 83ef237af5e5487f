// SPDX-License-Identifier: MIT
#include "support/DigestMd5Server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "support/ReferenceBase64.h"

namespace zqtest {

namespace {

// Checks a client's DIGEST-MD5 response and builds the server's answer to it. DigestRspauthReply
// decodes the line, has ParseDigestDirectives split it into a map, and calls DigestResponseValue
// on that map: first to compare with the client's value, then with an empty prefix for the
// server's own proof. The functions keep no state between calls, and a missing directive counts as
// an empty string.
std::string Md5Raw(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Md5Hex(const std::string& data) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // A char may be negative, so it is made unsigned before it is shifted and used as an index:
    // 0xA7 gives "a7".
    for (const char c : Md5Raw(data)) {
        const unsigned char u = static_cast<unsigned char>(c);
        hex += kHex[u >> 4];
        hex += kHex[u & 0x0F];
    }
    return hex;
}

std::string Value(const std::map<std::string, std::string>& directives, const char* name) {
    const auto found = directives.find(name);
    return found == directives.end() ? std::string() : found->second;
}

}  // namespace

// The first of two directives with the same name wins, as emplace leaves an existing entry alone.
std::map<std::string, std::string> ParseDigestDirectives(const std::string& text) {
    std::map<std::string, std::string> directives;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ')) ++i;
        const size_t nameStart = i;
        while (i < text.size() && text[i] != '=') ++i;
        const std::string name = text.substr(nameStart, i - nameStart);
        if (i < text.size()) ++i;  // the "="
        std::string value;
        if (i < text.size() && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the value.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i];
            }
            // Without a closing quote i ends up past size(); the i < size() tests cope with that.
            ++i;  // the closing quote
        } else {
            while (i < text.size() && text[i] != ',') value += text[i++];
        }
        if (!name.empty()) directives.emplace(name, value);
    }
    return directives;
}

std::string DigestResponseValue(const std::map<std::string, std::string>& directives,
                                const std::string& password, const std::string& a2Prefix) {
    const std::string nonce = Value(directives, "nonce");
    const std::string cnonce = Value(directives, "cnonce");
    // The inner digest goes into ha1 as 16 raw bytes; ha1 and ha2 themselves go on as hex text.
    const std::string secret =
        Md5Raw(Value(directives, "username") + ":" + Value(directives, "realm") + ":" + password);
    const std::string ha1 = Md5Hex(secret + ":" + nonce + ":" + cnonce);
    const std::string ha2 = Md5Hex(a2Prefix + ":" + Value(directives, "digest-uri"));
    return Md5Hex(ha1 + ":" + nonce + ":" + Value(directives, "nc") + ":" + cnonce + ":" +
                  Value(directives, "qop") + ":" + ha2);
}

std::string DigestRspauthReply(const std::string& responseLine, const std::string& password) {
    const auto directives = ParseDigestDirectives(ReferenceBase64Decode(responseLine));
    if (Value(directives, "response") !=
        DigestResponseValue(directives, password, "AUTHENTICATE")) {
        return "535 5.7.8 authentication failed\r\n";
    }
    return "334 " +
           ReferenceBase64Encode("rspauth=" + DigestResponseValue(directives, password, "")) +
           "\r\n";
}

}  // namespace zqtest
