// SPDX-License-Identifier: MIT
// The ECSmtp a piece of test code raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "smtp/ECSmtp.h"

namespace zqtest {

// The error `call` raises; none when it raises nothing.
template <typename Call>
std::optional<ECSmtp> Raised(Call call) {
    try {
        call();
    } catch (const ECSmtp& error) {
        return error;
    }
    return std::nullopt;
}

// The error `call` raises; ERR_NONE when it raises nothing.
template <typename Call>
ECSmtp RaisedBy(Call call) {
    return Raised(call).value_or(ECSmtp(ERR_NONE, 0, ""));
}

// The same, where an error must be raised: a test failure when none is.
inline ECSmtp CatchSmtp(const std::function<void()>& body) {
    const std::optional<ECSmtp> error = Raised(body);
    if (!error) ADD_FAILURE() << "no ECSmtp was raised";
    return error.value_or(ECSmtp(ERR_NONE, 0, ""));
}

}  // namespace zqtest
