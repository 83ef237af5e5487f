// SPDX-License-Identifier: MIT
// The mail service object: construction, destruction and its SMTP settings.
#include "mail/CEMail.h"

#include <new>

#include "mail/TextConversion.h"
#include "smtp/SecretText.h"
#include "unicode/Unicode.h"

namespace {

// Clears a secret's bytes before its storage is released or reused.
void WipeAndClear(std::string& text) noexcept {
    WipeText(text);
    text.clear();
}

// A text field of a host-built record ends at its NUL or, without one, at its capacity.
template <size_t Units>
size_t FieldLength(const char16_t (&field)[Units]) {
    return unicode::WideLength(field, Units);
}

bool TakesTaskNameAndSender(uint32_t flags) {
    // Exactly 2 or 3: the extended bit, and no bit other than the SSL bit beside it.
    return flags == SMTP_FLAG_EXTENDED || flags == (SMTP_FLAG_EXTENDED | SMTP_FLAG_SSL);
}

}  // namespace

CEMail::CEMail() = default;

CEMail::~CEMail() {
    ClearNarrowSettings();
    WipeAndClear(OAuth2TokenText);
}

ResultCode CEMail::SetOAuth2Token(const char16_t* token) {
    const size_t units = token != nullptr ? unicode::WideLength(token) : 0;
    // Built in storage of its final size: no reallocation leaves a copy behind.
    std::string converted;
    converted.reserve(3 * units);
    if (units > 0) unicode::AppendUtf16AsUtf8(converted, token, units);
    WipeAndClear(OAuth2TokenText);
    OAuth2TokenText.swap(converted);
    return ZQ_OK;
}

void CEMail::ClearNarrowSettings() noexcept {
    ServerText.clear();
    PortNumber = 0;
    LoginText.clear();
    WipeAndClear(PasswordText);
    SslFlag = 0;
    SenderText.clear();
}

ResultCode CEMail::SetSmtpInfo(const SmtpInfo* info) { return SetSmtpInfo(info, nullptr, nullptr); }

ResultCode CEMail::SetSmtpInfo(const SmtpInfo* info, const char16_t* wholeLogin,
                               const char16_t* wholePassword) {
    if (info == nullptr || FieldLength(info->server) == 0) return ZQ_E_SETINFO_EMPTY_SERVER;
    try {
        // Everything is converted first, so a failure leaves the old settings whole.
        std::string server = ToUtf8(info->server, FieldLength(info->server));
        std::string login = wholeLogin != nullptr ? ToUtf8(wholeLogin)
                                                  : ToUtf8(info->login, FieldLength(info->login));
        std::string password = wholePassword != nullptr
                                   ? ToUtf8(wholePassword)
                                   : ToUtf8(info->password, FieldLength(info->password));
        std::string sender;
        std::u16string taskName = TaskNameText;
        const bool extended = TakesTaskNameAndSender(info->flags);
        if (extended) {
            sender = ToUtf8(info->sender, FieldLength(info->sender));
            taskName.assign(info->task_name, FieldLength(info->task_name));
        }

        ClearNarrowSettings();
        ServerText.swap(server);
        PortNumber = info->port;
        LoginText.swap(login);
        PasswordText.swap(password);
        SslFlag = (info->flags & SMTP_FLAG_SSL) != 0 ? 1 : 0;
        SenderText.swap(sender);
        TaskNameText.swap(taskName);
        WipeAndClear(password);  // now holds the previous password's storage
        return ZQ_OK;
    } catch (const std::bad_alloc&) {
        return ZQ_E_OUT_OF_MEMORY;
    }
}
