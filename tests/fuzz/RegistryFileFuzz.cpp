// SPDX-License-Identifier: MIT
// Fuzz target for the registry file's reader: the input is the file's bytes,
// read as the registry open and query do (decoded, the key's section found,
// the "Language" value turned into its type and bytes), from memory. A text
// value comes back with its NUL, a "hex:" value with one byte per item.
// Build and run: see tests/fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "platform/Platform.h"
#include "platform/posix/ProfileFile.h"
#include "platform/posix/RegistryFile.h"

namespace {

using fuzzcheck::Fault;

void Query(const std::u16string& text, const char16_t* subKey) {
    const std::u16string section = platform::posix::LocalMachineSection(subKey);
    if (!platform::posix::HasProfileSection(text, section)) return;
    std::u16string_view value;
    if (!platform::posix::FindProfileValue(text, section, u"Language", &value)) return;
    if (value.data() < text.data() || value.data() + value.size() > text.data() + text.size())
        Fault("value outside the text");
    std::vector<uint8_t> bytes;
    uint32_t type = 0;
    if (!platform::posix::RegistryValueBytes(value, &bytes, &type)) return;
    if (type == platform::REG_SZ) {
        if (bytes.empty() || bytes.back() != 0) Fault("a text value without its NUL");
    } else if (type == platform::REG_BINARY) {
        size_t items = 0;
        for (char16_t unit : value) items += unit == u',' ? 1 : 0;
        if (!bytes.empty() && bytes.size() != items + 1) Fault("a byte for each hex item");
    } else {
        Fault("a value of another type");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = platform::posix::DecodeProfileText(bytes);
    Query(text, u"Software\\VORTAN\\Vortan Halvex");
    Query(text, u"Software\\VORTAN\\Vortan Clonexa");
    Query(text, nullptr);
    return 0;
}
