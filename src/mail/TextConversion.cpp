#include "mail/TextConversion.h"

#include "platform/Platform.h"

namespace {

// Converts exactly `units` UTF-16 units (no NUL) into `codePage`, however long.
std::string ConvertWhole(uint32_t codePage, const char16_t* source, size_t units) {
    if (source == nullptr || units == 0) return std::string();
    const int sourceUnits = static_cast<int>(units);
    const int needed =
        platform::WideCharToMultiByte(codePage, 0, source, sourceUnits, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string result(static_cast<size_t>(needed), '\0');
    const int written = platform::WideCharToMultiByte(codePage, 0, source, sourceUnits, &result[0],
                                                      needed, nullptr, nullptr);
    result.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return result;
}

// Writes into a zero-filled field and keeps its last byte for the NUL; the
// conversion stops before a character that would not fit whole.
void ConvertIntoField(uint32_t codePage, char* destination, size_t capacity,
                      const char16_t* source) {
    if (destination == nullptr || source == nullptr || capacity == 0 || source[0] == u'\0') return;
    if (capacity == 1) return;
    platform::WideCharToMultiByte(codePage, 0, source, static_cast<int>(WideLength(source)),
                                  destination, static_cast<int>(capacity - 1), nullptr, nullptr);
}

}  // namespace

size_t WideLength(const char16_t* text, size_t limit) {
    if (text == nullptr) return 0;
    size_t length = 0;
    while (length < limit && text[length] != u'\0') ++length;
    return length;
}

void CopyToAnsi(char* destination, size_t capacity, const char16_t* source) {
    ConvertIntoField(platform::CP_ACP, destination, capacity, source);
}

void CopyToUtf8(char* destination, size_t capacity, const char16_t* source) {
    ConvertIntoField(platform::CP_UTF8, destination, capacity, source);
}

std::string ToAnsi(const char16_t* source) { return ToAnsi(source, WideLength(source)); }
std::string ToUtf8(const char16_t* source) { return ToUtf8(source, WideLength(source)); }

std::string ToAnsi(const char16_t* source, size_t units) {
    return ConvertWhole(platform::CP_ACP, source, units);
}
std::string ToUtf8(const char16_t* source, size_t units) {
    return ConvertWhole(platform::CP_UTF8, source, units);
}
