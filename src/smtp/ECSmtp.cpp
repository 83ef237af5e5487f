// SPDX-License-Identifier: MIT
#include "smtp/ECSmtp.h"

#include <utility>

namespace {

// Turns an ECSmtp into readable text. Describe starts with IdText, which looks the identifier up
// in a switch generated from the shared error list and falls back to this constant.
constexpr const char* kUndefinedErrorId = "Undefined error id";

// Null means either an unlisted number or a listed one without text, such as 109. Two list entries
// with the same number would not compile as case labels.
const char* TextOfId(int32_t errorId) {
    switch (errorId) {
#define ZQ_SMTP_ERROR_CASE(name, value, text) \
    case value:                               \
        return (text);
        ZQ_SMTP_ERRORS(ZQ_SMTP_ERROR_CASE)
#undef ZQ_SMTP_ERROR_CASE
        default:
            return nullptr;
    }
}

}  // namespace

ECSmtp::ECSmtp(int32_t errorId, int32_t lineNum, std::string additionalInfo)
    : ErrorId_(errorId), LineNum_(lineNum), AdditionalInfo_(std::move(additionalInfo)) {}

std::string ECSmtp::IdText() const {
    // The null test must come first, since a std::string cannot be built from a null pointer.
    const char* text = TextOfId(ErrorId_);
    return text != nullptr ? std::string(text) : std::string(kUndefinedErrorId);
}

std::string ECSmtp::Describe() const {
    // Built piece by piece, so a long server reply in the additional text is
    // carried whole.
    std::string description = IdText();
    description += ", LineNum = ";
    description += std::to_string(LineNum_);
    description += ", AdditionalInfo = ";
    if (AdditionalInfo_.empty()) {
        description += kNoAdditionalInfo;
    } else {
        description += AdditionalInfo_;
    }
    return description;
}
