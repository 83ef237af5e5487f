// SPDX-License-Identifier: MIT
// The environment, as the C library holds it (setenv changes it at once).
#include <cstdlib>

#include "platform/posix/Posix.h"

namespace platform {

bool GetEnvironmentText(const char* name, std::string* value) {
    const char* text = name != nullptr ? std::getenv(name) : nullptr;
    if (text == nullptr) return false;
    if (value != nullptr) *value = text;
    return true;
}

}  // namespace platform
