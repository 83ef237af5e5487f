// SPDX-License-Identifier: MIT
// Names for the cases of parameterised suites, for INSTANTIATE_TEST_SUITE_P's
// name generator. gtest takes letters, digits and '_' only; a name must be
// short and the same in every build (never raw bytes or an address).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zqtest {

// `text` with every run of other characters made one '_', no '_' at either
// end, cut to 40 characters; "Empty" for an empty text, "Null" for none.
inline std::string TestName(const std::string& text) {
    std::string name;
    for (const char c : text) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
        if (name.size() == 40) break;
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? (text.empty() ? "Empty" : "Other") : name;
}

inline std::string TestName(const char* text) {
    return text == nullptr ? "Null" : TestName(std::string(text));
}

// ASCII letters and digits of a wide text; the rest as in TestName.
inline std::string TestName(const std::u16string& text) {
    std::string narrow;
    for (const char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return TestName(narrow);
}

// For cases whose texts may repeat or run long: the case's place in the list
// (stable as long as the list is), then the text.
template <class Case, class Text>
std::string IndexedName(const ::testing::TestParamInfo<Case>& info, const Text& text) {
    return std::to_string(info.index) + "_" + TestName(text);
}

}  // namespace zqtest
