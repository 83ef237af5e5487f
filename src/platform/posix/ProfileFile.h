// SPDX-License-Identifier: MIT
// Reading profile (INI) files, internal to the POSIX layer: the registry file
// shares it, and the fuzz target drives the parser on raw bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::posix {

// A profile file larger than this is read only this far: language files are
// a few hundred kilobytes, and a file of gigabytes must not be loaded whole.
constexpr size_t kMaxProfileFileBytes = 16u << 20;

// The first kMaxProfileFileBytes bytes of a regular file (opened without
// blocking, so a FIFO cannot stall the caller). False when the file is
// missing, unreadable or not a regular file.
bool ReadProfileBytes(const std::string& path, std::string* bytes);

// The text of a file's bytes: UTF-16LE after the mark FF FE, otherwise UTF-8
// with or without its mark. The text ends before a NUL, an unpaired surrogate
// or an invalid UTF-8 sequence.
std::u16string DecodeProfileText(const std::string& bytes);

// The value of `key` in the first section named `section`, blanks trimmed
// and matching quotes removed. False when the section or the key is missing.
bool FindProfileValue(std::u16string_view text, std::u16string_view section,
                      std::u16string_view key, std::u16string_view* value);

bool HasProfileSection(std::u16string_view text, std::u16string_view section);

// ReadProfileBytes and DecodeProfileText for a Windows-style path of the callers.
bool ReadProfileText(const char16_t* fileName, std::u16string* text);

}  // namespace platform::posix
