// SPDX-License-Identifier: MIT
// Packs the arguments of EmailSetSMTPInfo into the settings record, and lends
// the settings the login and password that the record cannot hold whole.
#pragma once

#include <cstdint>

#include "ZQEmail.h"

// A zero-filled record holding the texts, each cut to its field's capacity at
// a whole character (never half a surrogate pair) so that the field keeps its
// NUL; null texts leave their field empty. A non-null sender sets
// SMTP_FLAG_EXTENDED in the stored flags.
void BuildSmtpInfo(SmtpInfo* record, const char16_t* server, int32_t port, const char16_t* login,
                   const char16_t* password, uint32_t flags, const char16_t* reserved1,
                   const char16_t* reserved2, const char16_t* taskName, const char16_t* sender);

// The login and password EmailSetSMTPInfo was given, whole: the record's
// fields hold 31 and 259 units, and a mail address used as a login is often
// longer. While this object lives, the texts are lent on the calling thread
// for the one record the export built; SetSmtpInfo takes them for that record
// only, so a record of command 0xE00B0, or one of another thread, is read as
// it stands. The texts stay the caller's.
class LentCredentials {
public:
    LentCredentials(const SmtpInfo* record, const char16_t* login, const char16_t* password);
    ~LentCredentials();
    LentCredentials(const LentCredentials&) = delete;
    LentCredentials& operator=(const LentCredentials&) = delete;

    // The texts lent with `record` on this thread, or null.
    static const LentCredentials* For(const SmtpInfo* record);

    // Null where the export got null.
    const char16_t* Login() const { return Login_; }
    const char16_t* Password() const { return Password_; }

private:
    const SmtpInfo* Record_;
    const char16_t* Login_;
    const char16_t* Password_;
    const LentCredentials* Previous_;
};
