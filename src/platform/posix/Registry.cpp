// SPDX-License-Identifier: MIT
// The registry as an INI-style file (see Platform.h): sections are key paths
// under their root, keys are value names.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/posix/Posix.h"
#include "platform/posix/ProfileFile.h"
#include "platform/posix/RegistryFile.h"
#include "unicode/Unicode.h"

namespace platform {

const char* const kDefaultRegistryFile = "/etc/zqemail/registry.ini";

namespace {

// Ends in a backslash, so a subkey is appended directly: Software\X is looked up as the section
// [HKEY_LOCAL_MACHINE\Software\X].
constexpr char16_t kLocalMachinePrefix[] = u"HKEY_LOCAL_MACHINE\\";
// Compared exactly, so a value starting with "HEX:" is text.
constexpr char16_t kHexPrefix[] = u"hex:";

// An open key: the file's text as it was when the key was opened.
struct RegistryKey {
    // Queries read this copy, so a change to the file shows only in keys opened afterwards.
    std::u16string text;
    std::u16string section;
};

std::string RegistryFilePath() {
    // Looked up at each open; a variable that is set but empty counts as unset.
    const char* configured = std::getenv("ZQ_REGISTRY_FILE");
    return configured != nullptr && *configured != '\0' ? configured : kDefaultRegistryFile;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Views the caller's storage and strips spaces and tabs only.
std::u16string_view TrimBlanks(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
    return text;
}

// "hex:45,6e,67": bytes of two hexadecimal digits each, separated by commas
// (blanks allowed around them); nothing at all is no byte. False when the
// list is malformed.
bool ParseHexBytes(std::u16string_view list, std::vector<uint8_t>* bytes) {
    if (TrimBlanks(list).empty()) return true;
    for (;;) {
        const size_t comma = list.find(u',');
        const std::u16string_view item = TrimBlanks(list.substr(0, comma));
        // Exactly two digits: "4,6e" fails, and so does "45," because the item after the last
        // comma is empty. Items before the bad one have already been appended, so the output
        // counts only on true.
        if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
        // The first digit is the high half: "6e" gives 6 << 4 | 14, which is 0x6E.
        bytes->push_back(static_cast<uint8_t>(HexDigit(item[0]) << 4 | HexDigit(item[1])));
        if (comma == std::u16string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

std::u16string posix::LocalMachineSection(const char16_t* subKey) {
    // A null subkey leaves the bare prefix, backslash included, as the section name.
    std::u16string section = kLocalMachinePrefix;
    if (subKey != nullptr) section += subKey;
    return section;
}

// Pass an empty vector: the hex branch appends to it, while the text branch resizes it and writes
// from the front.
bool posix::RegistryValueBytes(std::u16string_view value, std::vector<uint8_t>* bytes,
                               uint32_t* type) {
    const std::u16string_view prefix = kHexPrefix;
    // substr clamps, so a value shorter than the prefix compares unequal without a length check.
    if (value.substr(0, prefix.size()) == prefix) {
        *type = REG_BINARY;
        return ParseHexBytes(value.substr(prefix.size()), bytes);
    }
    *type = REG_SZ;
    // An empty value skips the conversion and becomes the single NUL byte.
    if (!value.empty()) {
        const int units = static_cast<int>(value.size());
        // The first call has no output buffer and only asks for the size; the second one converts.
        const int needed =
            WideCharToMultiByte(CP_ACP, 0, value.data(), units, nullptr, 0, nullptr, nullptr);
        if (needed <= 0) return false;
        bytes->resize(static_cast<size_t>(needed));
        const int written =
            WideCharToMultiByte(CP_ACP, 0, value.data(), units,
                                reinterpret_cast<char*>(bytes->data()), needed, nullptr, nullptr);
        if (written <= 0) return false;
        bytes->resize(static_cast<size_t>(written));
    }
    // The conversion was given an explicit length that has no terminator in it, so the NUL is
    // added here and counts in the size: "abc" takes 4 bytes.
    bytes->push_back(0);
    return true;
}

int32_t RegOpenKeyExW(HKEY root, const char16_t* subKey, uint32_t /*options*/,
                      uint32_t /*samDesired*/, HKEY* result) {
    if (result == nullptr) return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    // The predefined root is the only one accepted, so a key opened here cannot serve as the root
    // of another.
    if (root != HKEY_LOCAL_MACHINE) return static_cast<int32_t>(ERROR_INVALID_HANDLE);
    try {
        std::string bytes;
        if (!posix::ReadProfileBytes(RegistryFilePath(), &bytes))
            return static_cast<int32_t>(ERROR_FILE_NOT_FOUND);
        // The smart pointer frees the key on the error returns and exceptions below; release hands
        // it to the caller, who must give it to RegCloseKey.
        auto key = std::make_unique<RegistryKey>();
        key->text = posix::DecodeProfileText(bytes);
        key->section = posix::LocalMachineSection(subKey);
        // A missing section gives the same error as a missing file, so callers cannot tell the two
        // apart.
        if (!posix::HasProfileSection(key->text, key->section))
            return static_cast<int32_t>(ERROR_FILE_NOT_FOUND);
        *result = key.release();
        return static_cast<int32_t>(ERROR_SUCCESS);
    } catch (const std::bad_alloc&) {
        return static_cast<int32_t>(ERROR_NOT_ENOUGH_MEMORY);
    }
}

int32_t RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataBytes) {
    // The predefined root is no RegistryKey, so it has to be turned away before the cast below.
    if (key == nullptr || key == HKEY_LOCAL_MACHINE)
        return static_cast<int32_t>(ERROR_INVALID_HANDLE);
    if (reserved != nullptr || (data != nullptr && dataBytes == nullptr))
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    try {
        const RegistryKey& open = *static_cast<const RegistryKey*>(key);
        // A null name is looked up as an empty one, which a line such as "=text" defines.
        const std::u16string name = unicode::Utf8ToUtf16(valueName != nullptr ? valueName : "");
        std::u16string_view value;
        if (!posix::FindProfileValue(open.text, open.section, name, &value))
            return static_cast<int32_t>(ERROR_FILE_NOT_FOUND);
        std::vector<uint8_t> bytes;
        uint32_t valueType = REG_NONE;
        if (!posix::RegistryValueBytes(value, &bytes, &valueType))
            return static_cast<int32_t>(ERROR_INVALID_DATA);
        // Set before the buffer is examined, so the caller learns the type even when the answer is
        // ERROR_MORE_DATA.
        if (type != nullptr) *type = valueType;
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        // Without a size pointer the call only tests that the value exists and gives its type.
        if (dataBytes == nullptr) return static_cast<int32_t>(ERROR_SUCCESS);
        if (data == nullptr) {
            *dataBytes = size;
            return static_cast<int32_t>(ERROR_SUCCESS);
        }
        // Nothing is copied in part: with "abc" and room for 3 bytes, data stays untouched and the
        // size becomes 4 for the next attempt.
        if (*dataBytes < size) {
            *dataBytes = size;
            return static_cast<int32_t>(ERROR_MORE_DATA);
        }
        // "hex:" with no bytes has size 0, and an empty vector's data may be null, which memcpy
        // does not allow even for a zero length.
        if (size > 0) std::memcpy(data, bytes.data(), size);
        *dataBytes = size;
        return static_cast<int32_t>(ERROR_SUCCESS);
    } catch (const std::bad_alloc&) {
        return static_cast<int32_t>(ERROR_NOT_ENOUGH_MEMORY);
    }
}

int32_t RegCloseKey(HKEY key) {
    if (key == nullptr || key == HKEY_LOCAL_MACHINE)
        return static_cast<int32_t>(ERROR_INVALID_HANDLE);
    // The cast restores the type made in RegOpenKeyExW so that both strings are destroyed; the
    // handle must not be used afterwards.
    delete static_cast<RegistryKey*>(key);
    return static_cast<int32_t>(ERROR_SUCCESS);
}

}  // namespace platform
