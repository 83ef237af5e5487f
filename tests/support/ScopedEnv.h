// Environment variables set for one scope, and the time zone with them.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zqtest {

// Sets (or with null, removes) an environment variable; the old state comes
// back when the object goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// TZ set to `zone` for one scope, with the C library told on both changes.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone) : tz_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedTz() {
        tz_.reset();
        tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<ScopedEnv> tz_;
};

}  // namespace zqtest
