// SPDX-License-Identifier: MIT
#include "host/HostOptions.h"

#include <cstring>

#include "host/Log.h"
#include "host/SiblingModules.h"

namespace zq {

// Reads the host's options through a short-lived object obtained from another module.
// ReadHostOptions calls RequestOptions, which logs a failure, and then judges by the pointer
// instead of the result code, since a result of 0 can come with a null object.
ResultCode RequestOptions(IOptions** out) noexcept {
    if (out == nullptr) return ZQ_E_SIBLING_UNAVAILABLE;
    const ResultCode result = RequestOptionsObject(out);
    if (result != ZQ_OK) {
        LogLine(ZQ_LOG_MODULE_EMAIL, u"ZQ:Failed to Load lib (Err=0x%x) %S", result,
                kOptionsModuleName);
    }
    return result;
}

bool ReadHostOptions(OptionsRecord* record) noexcept {
    if (record == nullptr) return false;
    std::memset(record, 0, sizeof *record);
    IOptions* options = nullptr;
    RequestOptions(&options);
    if (options == nullptr) return false;
    const ReleaseOnExit<IOptions> release(options);
    try {
        // FillRecord runs only after Prepare has returned 0; on either failure `release` still
        // gives the object back.
        return options->Prepare(0) == 0 && options->FillRecord(record) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace zq
