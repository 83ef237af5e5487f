// SPDX-License-Identifier: MIT
// Whole texts through the platform layer's converters, the way callers
// convert: the size first, then the text.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace platformtest {

// Converts the whole text (without a NUL) the way callers do: size, then text.
inline std::string Convert(uint32_t codePage, const std::u16string& text) {
    int size = platform::WideCharToMultiByte(
        codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "<size failed>";
    std::string out(static_cast<size_t>(size), '\0');
    int written = platform::WideCharToMultiByte(
        codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    if (written != size) return "<conversion failed>";
    return out;
}

inline std::u16string ConvertBack(uint32_t codePage, const std::string& text) {
    int size = platform::MultiByteToWideChar(codePage, 0, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return u"<size failed>";
    std::u16string out(static_cast<size_t>(size), u'\0');
    int written = platform::MultiByteToWideChar(codePage, 0, text.data(),
                                                static_cast<int>(text.size()), &out[0], size);
    if (written != size) return u"<conversion failed>";
    return out;
}

}  // namespace platformtest
