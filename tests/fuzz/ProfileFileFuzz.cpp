// SPDX-License-Identifier: MIT
// Fuzz target for the profile-file reader behind GetPrivateProfileStringW,
// GetPrivateProfileIntW and the registry file: the input is a file's bytes,
// decoded (UTF-16LE with its mark, UTF-8 with or without one) and searched
// for the sections and keys the library reads. A value found must lie inside
// the decoded text. Build and run: see tests/fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/ProfileFile.h"

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

void LookUp(const std::u16string& text, const char16_t* section, const char16_t* key) {
    std::u16string_view value;
    if (!platform::posix::FindProfileValue(text, section, key, &value)) return;
    if (value.data() < text.data() || value.data() + value.size() > text.data() + text.size())
        Fault("value outside the text");
    if (!platform::posix::HasProfileSection(text, section)) Fault("value without its section");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = platform::posix::DecodeProfileText(bytes);
    for (char16_t unit : text) {
        if (unit == u'\0') Fault("NUL inside the decoded text");
    }
    LookUp(text, u"EmailFormat", u"KX_BEF_TASK_NAME_PREFIX");
    LookUp(text, u"Product", u"OemName");
    LookUp(text, u"Public", u"IsRoamio");
    LookUp(text, u"KX_BEF_TAIL_CONTENT_2", u"Windows.Free.English");
    LookUp(text, u"HKEY_LOCAL_MACHINE\\Software\\VORTAN\\Vortan Halvex", u"Language");
    LookUp(text, u"", u"");
    return 0;
}
