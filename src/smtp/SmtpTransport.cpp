// SPDX-License-Identifier: MIT
#include "smtp/SmtpTransport.h"

#include <climits>
#include <cstring>

// Two stateless helpers for the transports' loops: one scans received bytes for NUL, the other
// clamps a size_t length to INT_MAX for calls that take an int.
bool HoldsNul(const char* data, size_t length) {
    return std::memchr(data, '\0', length) != nullptr;
}

int CallLength(size_t remaining) {
    return remaining > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
}
