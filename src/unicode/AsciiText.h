// Letter case in protocol words (keywords, directive names, host names) is
// ASCII only: these comparisons never depend on the process's locale.
#pragma once

#include <cstring>
#include <string>

inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoringAsciiCase(const std::string& text, const char* other) {
    const size_t length = std::strlen(other);
    if (text.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (AsciiLower(text[i]) != AsciiLower(other[i])) return false;
    }
    return true;
}
