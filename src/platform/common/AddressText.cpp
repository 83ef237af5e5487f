// SPDX-License-Identifier: MIT
// The text of an IPv4 or IPv6 address (inet_ntoa, AddressText), written by
// the layer itself so that every platform gives the same text: the systems'
// own formatters differ in how they write IPv4-mapped and compatible IPv6
// addresses.
#include <cstdio>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr int kIpv6Groups = 8;

std::string DottedText(const uint8_t* b) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// ::ffff:a.b.c.d: RFC 5952 section 5 writes its last 32 bits as an IPv4 address.
bool IsIpv4Mapped(const uint8_t* b) {
    for (int i = 0; i < 10; ++i) {
        if (b[i] != 0) return false;
    }
    return b[10] == 0xFF && b[11] == 0xFF;
}

std::string Ipv6Text(const IN6_ADDR& address) {
    const uint8_t* b = address.Byte;
    if (IsIpv4Mapped(b)) return "::ffff:" + DottedText(b + 12);
    unsigned groups[kIpv6Groups];
    for (int i = 0; i < kIpv6Groups; ++i) groups[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];

    // The longest run of zero groups, the first of equal ones; a single zero
    // group is never shortened (RFC 5952 section 4.2).
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < kIpv6Groups;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < kIpv6Groups && groups[end] == 0) ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    if (bestLength < 2) bestStart = -1;

    std::string text;
    for (int i = 0; i < kIpv6Groups; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        char group[8];
        std::snprintf(group, sizeof group, "%x", groups[i]);
        text += group;
    }
    return text;
}

}  // namespace

// The text lives in a buffer of the calling thread, as Windows' does.
const char* inet_ntoa(IN_ADDR address) {
    thread_local char text[16];
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

std::string AddressText(const SOCKADDR_INET& address) {
    if (address.si_family == kAfInet) {
        return DottedText(reinterpret_cast<const uint8_t*>(&address.Ipv4.sin_addr.s_addr));
    }
    if (address.si_family == kAfInet6) return Ipv6Text(address.Ipv6.sin6_addr);
    return std::string();
}

}  // namespace platform
