// SPDX-License-Identifier: MIT
#include "mail/MailIdentity.h"

#include "smtp/SecretText.h"
#include "unicode/AsciiText.h"

// This provider's SMTP server takes logins with their domain, which its
// users often leave out.
const char* const WebmailHost = "smtp.163.com";
const char* const WebmailLoginSuffix = "@163.com";

// A host that cannot store a login separately passes one blank as login and
// "login@@password" as password.
const char* const CredentialSeparator = "@@";

namespace {

const size_t kSeparatorLength = std::char_traits<char>::length(CredentialSeparator);

bool HasAtSign(const std::string& text) { return text.find('@') != std::string::npos; }

// The part before the first at sign, or all of the text when it has none.
std::string BeforeAtSign(const std::string& text) { return text.substr(0, text.find('@')); }

}  // namespace

MailIdentityInput::~MailIdentityInput() { WipeText(Password); }

MailIdentity::~MailIdentity() { WipeText(Password); }

void DeriveMailIdentity(const MailIdentityInput& input, MailIdentity& identity) {
    identity.Login = input.Login;
    if (!identity.Login.empty()) {
        identity.Password.reserve(input.Password.size());
        identity.Password = input.Password;
        const size_t separator = input.Password.find(CredentialSeparator);
        if (identity.Login == " " && separator != std::string::npos) {
            identity.Login = input.Password.substr(0, separator);
            WipeText(identity.Password);
            identity.Password.assign(input.Password, separator + kSeparatorLength,
                                     std::string::npos);
        }
        if (EqualsIgnoringAsciiCase(input.Server, WebmailHost) && !HasAtSign(identity.Login)) {
            identity.Login += WebmailLoginSuffix;
        }
    }

    if (!input.Sender.empty()) {
        identity.FromName = BeforeAtSign(input.Sender);
    } else if (!identity.Login.empty()) {
        identity.FromName = BeforeAtSign(identity.Login);
    } else if (input.HasFirstAddress) {
        identity.FromName = BeforeAtSign(input.FirstAddress);
    }  // else the display name stays empty: the mail has no recipient and fails

    if (input.HasFirstAddress) {
        const std::string& first = input.FirstAddress;
        const std::string& login = identity.Login;
        identity.HasFromAddress = true;
        if (login.empty() || !HasAtSign(first)) {
            identity.FromAddress = first;
        } else if (!HasAtSign(login)) {
            identity.FromAddress = login + first.substr(first.find('@'));
        } else {
            identity.FromAddress = login;
        }
    }
}
