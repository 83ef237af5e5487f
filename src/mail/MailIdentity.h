// SPDX-License-Identifier: MIT
// Who a mail is from and who logs in: the login and sender rules of the send
// operation as one pure function of the stored settings and the first
// address. All texts are UTF-8.
#pragma once

#include <string>

// The webmail provider whose logins work without their domain: a login
// without an at sign gets the suffix when the server is this host.
extern const char* const WebmailHost;
extern const char* const WebmailLoginSuffix;

// The two-character separator of a login folded into the password ("@@").
extern const char* const CredentialSeparator;

struct MailIdentityInput {
    std::string Server;    // the server setting
    std::string Login;     // the login setting
    std::string Password;  // the password setting
    std::string Sender;    // the sender setting, whose part before "@" names the sender
    bool HasFirstAddress = false;
    std::string FirstAddress;  // the first recipient as it goes to the server
    ~MailIdentityInput();
};

struct MailIdentity {
    // Empty: no authentication (and no password).
    std::string Login;
    // Empty: none is given to the client.
    std::string Password;
    // The From display name; empty when nothing names the sender.
    std::string FromName;
    // MAIL FROM and the From address; set only with a first address.
    bool HasFromAddress = false;
    std::string FromAddress;
    ~MailIdentity();
};

// 1. A login of one blank with a password holding "@@" is the part of the
//    password before it, the password the part after it.
// 2. On the webmail host (any letter case) a login without "@" gains the suffix.
// 3. The display name is the sender setting's part before "@", else the
//    login's, else the first address's.
// 4. The sender address is the first address when there is no login or the
//    address has no "@"; else the login, followed by the address's "@domain"
//    when the login has no "@".
void DeriveMailIdentity(const MailIdentityInput& input, MailIdentity& identity);
