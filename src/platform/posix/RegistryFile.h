// SPDX-License-Identifier: MIT
// The registry file's values, internal to the POSIX layer: the section a key
// of HKEY_LOCAL_MACHINE is, and what a value's text stands for. Kept apart
// from the file reading so the reader can be run on text in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
namespace posix {

// The section that holds the values of `subKey` (null: the root itself).
std::u16string LocalMachineSection(const char16_t* subKey);

// The value's bytes and type: a "hex:" list as REG_BINARY, any other text as
// REG_SZ in the ANSI code page with its NUL. False when it is malformed.
bool RegistryValueBytes(std::u16string_view value, std::vector<uint8_t>* bytes, uint32_t* type);

}  // namespace posix
}  // namespace platform
