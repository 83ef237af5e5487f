// SPDX-License-Identifier: MIT
// Secrets in strings: their bytes are overwritten before the storage goes back.
#pragma once

#include <string>
#include <utility>

#include "memory/SecureZero.h"
#include "platform/Platform.h"

// Overwrites the text's bytes; the length stays, so callers clear as they need.
inline void WipeText(std::string& text) noexcept {
    if (!text.empty()) memory::SecureZero(&text[0], text.size());
}

// A string holding a credential or a value derived from one; wiped when it goes.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : Text(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { WipeText(Text); }

    std::string& operator*() { return Text; }
    std::string* operator->() { return &Text; }
    const std::string& operator*() const { return Text; }
    const std::string* operator->() const { return &Text; }

private:
    std::string Text;
};
