// SPDX-License-Identifier: MIT
#include "smtp/MessageId.h"

#include <cstring>

#include "platform/Platform.h"
#include "smtp/ECSmtp.h"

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

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The lowest `digits` hexadecimal digits of `value`, most significant first.
char* AppendHex(char* out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

// Octets for identifiers come from the operating system's generator a block
// at a time: one draw serves many mails. A plain mail so never starts OpenSSL,
// whose configuration and generator cost a process that sends one mail more
// than the rest of its send. Each thread has a block of its own, so no lock
// is taken; the block is plain data (no destructor runs at thread exit,
// which may come after the library was unloaded). A process made by fork
// draws afresh instead of repeating its parent's octets.
constexpr size_t kRandomBlockOctets = 20 * kMessageIdRandomOctets;

struct RandomBlock {
    unsigned char octets[kRandomBlockOctets];
    size_t used;
    uint32_t owner;  // the process that drew them
};

thread_local RandomBlock tRandom = {{}, kRandomBlockOctets, 0};

bool TakeRandomOctets(unsigned char (&out)[kMessageIdRandomOctets], uint32_t processId) {
    RandomBlock& block = tRandom;
    if (block.owner != processId || block.used + sizeof out > sizeof block.octets) {
        if (!platform::FillWithSystemRandom(block.octets, sizeof block.octets)) {
            block.used = sizeof block.octets;
            return false;
        }
        block.used = 0;
        block.owner = processId;
    }
    std::memcpy(out, block.octets + block.used, sizeof out);
    // An octet handed out is not kept: the next mail of the thread gets new ones.
    std::memset(block.octets + block.used, 0, sizeof out);
    block.used += sizeof out;
    return true;
}

}  // namespace

std::string ComposeMessageId(int64_t time, uint32_t processId,
                             const unsigned char (&random)[kMessageIdRandomOctets],
                             const std::string& domain) {
    // 48 bits of seconds last some eight million years.
    char local[12 + 8 + 2 * kMessageIdRandomOctets];
    char* out = AppendHex(local, static_cast<uint64_t>(time) & 0xFFFFFFFFFFFFULL, 12);
    out = AppendHex(out, processId, 8);
    for (const unsigned char octet : random) {
        out = AppendHex(out, octet, 2);
    }
    std::string id;
    id.reserve(sizeof local + domain.size() + 3);
    id.append(1, '<').append(local, sizeof local).append(1, '@').append(domain).append(1, '>');
    return id;
}

std::string NewMessageId(int64_t time, const std::string& fromAddress) {
    unsigned char random[kMessageIdRandomOctets];
    const uint32_t processId = platform::GetCurrentProcessId();
    if (!TakeRandomOctets(random, processId)) {
        ECSmtp error(ERR_TLS, __LINE__, "the random generator for the Message-ID failed");
        error.Failure().Cause = ZQ_CAUSE_LOCAL;
        throw error;
    }
    return ComposeMessageId(time, processId, random, MessageIdDomain(fromAddress));
}
