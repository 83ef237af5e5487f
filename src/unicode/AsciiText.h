// SPDX-License-Identifier: MIT
// ASCII text: whether a text goes beyond it, quoted-strings, and letter case
// in protocol words (keywords, directive names, host names) and in the
// product's file names, which is ASCII only: these never depend on the
// process's locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when `text` holds a byte above 0x7F: UTF-8 (or a code page's text)
// beyond ASCII.
inline bool HasNonAsciiByte(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) return true;
    }
    return false;
}

// Appends `value` as a quoted-string (RFC 5322 section 3.2.4, RFC 2831
// section 2.1): in double quotes, '"' and '\' each after a backslash. Written
// straight into `out`, so a credential among the values leaves no copy of its
// own in freed memory.
inline void AppendQuotedString(std::string& out, std::string_view value) {
    out.push_back('"');
    for (const char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

template <typename Char>
bool EqualsIgnoringAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return EqualsIgnoringAsciiCase<char>(a, b);
}

inline bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return EqualsIgnoringAsciiCase<char16_t>(a, b);
}
