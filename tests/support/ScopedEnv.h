// SPDX-License-Identifier: MIT
// Environment variables set for one scope, and the time zone with them.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/TestSystem.h"

namespace zqtest {

// Sets (or with null, removes) an environment variable; the old state comes
// back when the object goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        sys::SetEnvironment(name, value);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { sys::SetEnvironment(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// TZ set to `zone` for one scope, with the C library told on both changes.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone) : tz_(std::in_place, "TZ", zone) { sys::ReloadTimeZone(); }
    ~ScopedTz() {
        tz_.reset();
        sys::ReloadTimeZone();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<ScopedEnv> tz_;
};

}  // namespace zqtest
