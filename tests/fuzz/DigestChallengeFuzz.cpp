// SPDX-License-Identifier: MIT
// Fuzz target for the DIGEST-MD5 challenge parser: the input is the decoded
// challenge as a server may send it. Any error but ERR_DIGEST_BAD_RESPONSE,
// any other exception, or values that do not survive being written back as
// quoted strings and read again, are faults. Build and run: see
// tests/fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "smtp/DigestChallenge.h"
#include "smtp/ECSmtp.h"

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DigestChallenge challenge;
    try {
        challenge = ParseDigestChallenge(text);
    } catch (const ECSmtp& e) {
        if (e.ErrorId() != ERR_DIGEST_BAD_RESPONSE) {
            Fault("a bad challenge raised another error");
        }
        return 0;
    }
    if (challenge.Nonce.size() > size || challenge.Realm.size() > size) {
        Fault("a value longer than the challenge");
    }

    const std::string again =
        " realm = " + Quoted(challenge.Realm) + " ,qop=auth,\tnonce=" + Quoted(challenge.Nonce);
    const DigestChallenge reread = ParseDigestChallenge(again);
    if (reread.Nonce != challenge.Nonce || reread.Realm != challenge.Realm) {
        Fault("the values do not survive quoting");
    }
    return 0;
}
