// SPDX-License-Identifier: MIT
// Access to the product's sibling modules: the logger ("CodeLog", object id
// 0x6000) and the options module ("Options", object id 0x2D000). Each is
// loaded by name on its first request, and its entry point is looked up once
// per process; after a failed lookup every request of that module returns
// ZQ_E_SIBLING_UNAVAILABLE.
#pragma once

#include <cstdint>

#include "ZQEmail.h"
#include "ZQSiblings.h"

namespace zq {

// The logger, fetched at the first call that finds one and kept for the
// process's life (never released). Null while no logger can be obtained; each
// call then tries again.
ILog* CachedLogger() noexcept;

// The options module's name, as it is loaded ("ZQ" + name + suffix, else
// name + suffix).
constexpr const char* kOptionsModuleName = "Options";

// A new options object, or null. The result is the module's entry-point result
// (ZQ_E_SIBLING_UNAVAILABLE when the module cannot be loaded); 0 with a null
// object when the module handed out a creator that is not the options creator
// or could not create the object. The caller releases the object. Nothing is
// logged here: logging itself comes through this file (host/HostOptions.h
// logs a failure).
ResultCode RequestOptionsObject(IOptions** out) noexcept;

// Releases an object of a sibling module (a creator, an options object) when
// it goes out of scope, also while an exception from the module's own code
// passes; an exception from its Release goes no further.
template <class T>
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(T* object) noexcept : object_(object) {}
    ~ReleaseOnExit() {
        if (object_ == nullptr) return;
        try {
            object_->Release();
        } catch (...) {
        }
    }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    T* object_;
};

}  // namespace zq
