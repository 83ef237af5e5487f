// SPDX-License-Identifier: MIT
// The host executable's path for the installation lookups, and the one bound
// every path they compose must keep.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace zq {

// A composed path fits when it and its NUL fit a 260-character buffer.
inline bool FitsPath(const std::u16string& path) { return path.size() < platform::MAX_PATH; }

// The host executable's full path (GetModuleFileNameW into 260 characters);
// false when it cannot be obtained, the last error then says why.
inline bool HostExecutablePath(std::u16string* path) {
    char16_t buffer[platform::MAX_PATH] = {};
    if (platform::GetModuleFileNameW(nullptr, buffer, platform::MAX_PATH) == 0) return false;
    path->assign(buffer);
    return true;
}

}  // namespace zq
