// SPDX-License-Identifier: MIT
// The DIGEST-MD5 challenge parser. The challenge comes from the server, so
// every read stays within the decoded text.
#include "smtp/DigestChallenge.h"

#include <cstring>

#include "smtp/ECSmtp.h"
#include "unicode/AsciiText.h"

namespace {

// Splits a comma-separated list of name=value directives and picks out the few values the
// DIGEST-MD5 login needs. One scanner walks the text once and hands each directive to a callback.
// Both parse functions supply a callback that keeps the first match in local variables and ignores
// unknown names. Broken syntax raises out of the scanner, so a caller gets either a result from a
// fully scanned text or an exception.
bool IsLinearSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void BadChallenge() { THROW_SMTP(ERR_DIGEST_BAD_RESPONSE, kNoAdditionalInfo); }

// A challenge that reads but cannot be answered as it stands, and why.
[[noreturn]] void UnanswerableChallenge(const char* why) {
    THROW_SMTP(ERR_DIGEST_BAD_RESPONSE, why);
}

// Whether the qop-options value (a comma-separated list, RFC 2831 section
// 2.1.1) names "auth", the only quality of protection the client speaks.
bool OffersAuth(const std::string& options) {
    size_t start = 0;
    while (start <= options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        size_t first = start;
        size_t last = end;
        while (first < last && IsLinearSpace(options[first])) ++first;
        while (last > first && IsLinearSpace(options[last - 1])) --last;
        if (EqualsIgnoringAsciiCase(options.substr(first, last - first), "auth")) return true;
        start = end + 1;
    }
    return false;
}

// Calls `onDirective(name, value, quoted)` for every directive of `text`:
// name "=" (token | quoted-string), separated by commas, blanks allowed
// around each part; quoted values without their escapes.
template <class OnDirective>
void ReadDirectives(const std::string& text, OnDirective onDirective) {
    const size_t end = text.size();
    size_t i = 0;
    for (;;) {
        // Skipping commas together with blanks permits empty list elements: ",, nonce=..." starts
        // at the "n", and a text of only commas ends the loop without any directive.
        while (i < end && (IsLinearSpace(text[i]) || text[i] == ',')) {
            ++i;
        }
        if (i >= end) {
            break;
        }
        const size_t nameStart = i;
        while (i < end && text[i] != '=' && text[i] != ',' && !IsLinearSpace(text[i])) {
            ++i;
        }
        const std::string name = text.substr(nameStart, i - nameStart);
        while (i < end && IsLinearSpace(text[i])) {
            ++i;
        }
        if (i >= end || text[i] != '=') {
            BadChallenge();
        }
        ++i;
        while (i < end && IsLinearSpace(text[i])) {
            ++i;
        }
        std::string value;
        bool quoted = false;
        if (i < end && text[i] == '"') {
            quoted = true;
            ++i;
            bool closed = false;
            // Commas and blanks are ordinary characters in here, so realm="a, b" stays one value.
            // The escape \" adds a plain quote and does not close the string.
            while (i < end) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // A backslash as the last character has nothing to escape; leaving with
                    // `closed` still false turns it into an error.
                    if (i >= end) {
                        break;
                    }
                    value.push_back(text[i++]);
                } else {
                    value.push_back(c);
                }
            }
            if (!closed) {
                BadChallenge();
            }
        } else {
            const size_t valueStart = i;
            while (i < end && text[i] != ',' && !IsLinearSpace(text[i])) {
                ++i;
            }
            value = text.substr(valueStart, i - valueStart);
        }

        onDirective(name, value, quoted);

        while (i < end && IsLinearSpace(text[i])) {
            ++i;
        }
        // The comma is left for the next round to skip. Two directives parted only by a blank, as
        // in nonce="a" realm="b", stop here.
        if (i < end && text[i] != ',') {
            BadChallenge();
        }
    }
}

}  // namespace

DigestChallenge ParseDigestChallenge(const std::string& text) {
    DigestChallenge challenge;
    bool haveNonce = false;
    bool haveRealm = false;
    bool haveQop = false;
    bool qopAuth = false;
    ReadDirectives(text, [&](const std::string& name, const std::string& value, bool quoted) {
        if (EqualsIgnoringAsciiCase(name, "nonce")) {
            if (!quoted) {
                BadChallenge();
            }
            // RFC 2831 allows it once: which one the server meant is not known.
            if (haveNonce) {
                UnanswerableChallenge("the DIGEST-MD5 challenge holds more than one nonce");
            }
            challenge.Nonce = value;
            haveNonce = true;
        } else if (EqualsIgnoringAsciiCase(name, "realm")) {
            if (!haveRealm) {
                challenge.Realm = value;
                haveRealm = true;
            }
        } else if (EqualsIgnoringAsciiCase(name, "qop")) {
            haveQop = true;
            qopAuth = qopAuth || OffersAuth(value);
        }
    });
    if (!haveNonce) {
        BadChallenge();
    }
    // Without qop-options the server takes "auth".
    if (haveQop && !qopAuth) {
        UnanswerableChallenge(
            "the DIGEST-MD5 challenge does not offer qop \"auth\", the only one the client speaks");
    }
    return challenge;
}

std::string ParseDigestRspauth(const std::string& text) {
    std::string rspauth;
    bool haveRspauth = false;
    // Quoted and bare values are both accepted here, unlike the nonce.
    ReadDirectives(text, [&](const std::string& name, const std::string& value, bool) {
        if (!haveRspauth && EqualsIgnoringAsciiCase(name, "rspauth")) {
            rspauth = value;
            haveRspauth = true;
        }
    });
    return rspauth;
}
