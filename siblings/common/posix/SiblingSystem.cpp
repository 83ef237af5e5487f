// SPDX-License-Identifier: MIT
#include "common/SiblingSystem.h"

#include <cstdlib>

namespace sibling {

// Copies the variable's text into the caller's string; when the name is not set, `value` keeps
// what it held.
bool ReadEnvironment(const char* name, std::string* value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    *value = text;
    return true;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace sibling
