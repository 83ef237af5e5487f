// SPDX-License-Identifier: MIT
#include "smtp/MessageId.h"

#include <cstdio>

#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "smtp/TlsTransport.h"

namespace {

// The domain of an address without a usable one of its own; ".invalid" can
// never be anyone's (RFC 2606).
const char* const kFallbackDomain = "zqemail.invalid";

// RFC 5322 atext: letters, digits and these.
bool IsAtext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    for (const char* special = "!#$%&'*+-/=?^_`{|}~"; *special != '\0'; ++special) {
        if (c == *special) {
            return true;
        }
    }
    return false;
}

// Atoms of atext joined by single dots, none empty.
bool IsDotAtom(const std::string& text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' ? text[i - 1] == '.' : !IsAtext(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string MessageIdDomain(const std::string& fromAddress) {
    const size_t at = fromAddress.rfind('@');
    if (at == std::string::npos) {
        return kFallbackDomain;
    }
    const std::string domain = fromAddress.substr(at + 1);
    return IsDotAtom(domain) ? domain : kFallbackDomain;
}

std::string ComposeMessageId(int64_t time, uint32_t processId,
                             const unsigned char (&random)[kMessageIdRandomOctets],
                             const std::string& domain) {
    // 48 bits of seconds last some eight million years.
    const unsigned long long seconds = static_cast<unsigned long long>(time) & 0xFFFFFFFFFFFFULL;
    char local[12 + 8 + 2 * kMessageIdRandomOctets + 1];
    int written = std::snprintf(local, sizeof local, "%012llx%08lx", seconds,
                                static_cast<unsigned long>(processId));
    for (const unsigned char octet : random) {
        written += std::snprintf(local + written, sizeof local - static_cast<size_t>(written),
                                 "%02x", static_cast<unsigned>(octet));
    }
    return "<" + std::string(local) + "@" + domain + ">";
}

std::string NewMessageId(int64_t time, const std::string& fromAddress) {
    unsigned char random[kMessageIdRandomOctets];
    if (!FillWithRandomBytes(random, sizeof random)) {
        THROW_SMTP(ERR_TLS, "the random generator for the Message-ID failed");
    }
    return ComposeMessageId(time, platform::GetCurrentProcessId(), random,
                            MessageIdDomain(fromAddress));
}
