// SPDX-License-Identifier: MIT
// The library as the host product drives it: loaded by path, reached only
// through the exports and interfaces of ZQEmail.h.
#pragma once

#include <cstdint>
#include <string>

#include "System.h"
#include "ZQEmail.h"

namespace zqmail {

// The settings the host hands over; texts in UTF-16, each within its field
// of SmtpInfo (the caller checks).
struct MailSettings {
    std::u16string server;
    int32_t port = 0;
    std::u16string login;
    std::u16string password;
    bool ssl = false;
    std::u16string taskName;
    std::u16string sender;
    std::u16string oauth2Token;  // empty: none, EmailSetOAuth2Token is not called
};

class MailLibrary {
public:
    explicit MailLibrary(const std::string& path);  // throws SystemError

    // A notification through the four flat exports: EmailInit,
    // EmailSetSMTPInfo, EmailSend, EmailUninit.
    // After a failed send `failure` holds the object's failure record
    // (EmailGetLastFailure); cause 0 when the library gives none.
    ResultCode SendNotification(const MailSettings& settings, const std::u16string& recipients,
                                const std::u16string& subject, const std::u16string& body,
                                ZQFailure& failure) const;

    // The test mail as the settings page sends it: an object from
    // KXCreateObject's creator, command 0xE00B0 with the settings, then
    // command 0xE00B1 with recipients and subject.
    ResultCode SendTestMail(const MailSettings& settings, const std::u16string& recipients,
                            const std::u16string& subject, ZQFailure& failure) const;

    // The file that was loaded.
    std::string Path() const { return Library.Path(); }

    // The OpenSSL version text the library runs with (EmailGetTlsLibraryVersion);
    // throws SystemError when the library lacks the export.
    std::string TlsVersion() const;

private:
    // EmailSetOAuth2Token with the settings' token, when they have one.
    void PassToken(IEMail* mail, const MailSettings& settings) const;
    // The failure record of the object's last send into `failure`.
    void ReadFailure(IEMail* mail, ZQFailure& failure) const;

    LoadedLibrary Library;
};

}  // namespace zqmail
