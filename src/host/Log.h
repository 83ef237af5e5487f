// SPDX-License-Identifier: MIT
// Log lines of the library, written through the host's logger module at
// level 1. Formats are wide printf-style texts in the Windows convention (%s
// takes UTF-16 text, %S narrow text) and every one begins with "ZQ:". A line
// is dropped while no logger can be obtained. No credential is ever logged.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ZQSiblings.h"
#include "host/SiblingModules.h"

// `module` is ZQ_LOG_MODULE_EMAIL (62) or ZQ_LOG_MODULE_TEXT (85) for the
// localized-text lookup. Values are numbers or text pointers only: they travel
// through the logger's C variable argument list.
template <class... Args>
void LogLine(int32_t module, const char16_t* format, Args... args) noexcept {
    static_assert((true && ... &&
                   (std::is_arithmetic_v<Args> || std::is_pointer_v<Args> || std::is_enum_v<Args>)),
                  "log values are numbers or text pointers");
    ILog* logger = zq::CachedLogger();
    if (logger == nullptr) return;
    try {
        logger->WriteFormatted(ZQ_LOG_LEVEL, module, format, args...);
    } catch (...) {
        // The logger belongs to another module; whatever it does, the line is lost.
    }
}
