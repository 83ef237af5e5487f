// SPDX-License-Identifier: MIT
// CEMail, the mail service object: it keeps the SMTP settings, sends mails
// through one SMTP client per call and dispatches the host's commands.
#pragma once

#include <cstdint>
#include <string>

#include "ZQEmail.h"
#include "com/InterfaceImpl.h"

class CEMail : public CInterfaceImpl<IEMail> {
public:
    CEMail();
    ~CEMail();
    ZQ_DESTRUCTOR_SLOT(CEMail)

    uint32_t ReservedOp1(void*, void*) override { return 0; }
    uint32_t ReservedOp2(uint32_t) override { return 0; }
    uint32_t ReservedOp3() override { return 0; }
    ResultCode Dispatch(const CommandRecord* command, uint32_t value, ReplyRecord* reply) override;
    ResultCode SetSmtpInfo(const SmtpInfo* info) override;
    // The same, with the login and password the record was built from, taken
    // whole (the record's fields hold 31 and 259 units, and a mail address
    // used as a login is often longer); null takes the record's field.
    ResultCode SetSmtpInfo(const SmtpInfo* info, const char16_t* wholeLogin,
                           const char16_t* wholePassword);
    ResultCode SendEMail(const char16_t* recipients, const char16_t* subject, const char16_t* body,
                         MailCallback callback) override;
    virtual int32_t InvokeCallback(int32_t first, int32_t second);
    // Stores an OAuth 2.0 bearer token for the next sends (null or empty
    // clears it); the earlier one is wiped. Returns 0.
    ResultCode SetOAuth2Token(const char16_t* token);

    // Read access to the stored settings.
    const std::string& Server() const { return ServerText; }
    int32_t Port() const { return PortNumber; }
    const std::string& Login() const { return LoginText; }
    const std::string& Password() const { return PasswordText; }
    int32_t Ssl() const { return SslFlag; }
    const std::string& Sender() const { return SenderText; }
    const std::u16string& TaskName() const { return TaskNameText; }
    const std::string& OAuth2Token() const { return OAuth2TokenText; }
    MailCallback Callback() const { return StoredCallback; }
    // Why the last send failed; empty (cause 0) after a success or before any send.
    const ZQFailure& LastSendFailure() const { return LastFailure; }

private:
    void ClearNarrowSettings() noexcept;
    // The port the client connects to for the stored one.
    uint16_t SessionPort() const;

    MailCallback StoredCallback = nullptr;
    // Narrow settings, in UTF-8 as the host's UTF-16 gives them: the whole
    // text, converted to the ANSI code page only where the server needs it.
    std::string ServerText;
    int32_t PortNumber = 0;
    std::string LoginText;
    std::string PasswordText;
    int32_t SslFlag = 0;
    std::string SenderText;
    std::u16string TaskNameText;
    // UTF-8; kept apart from the settings record, which has no field for it.
    std::string OAuth2TokenText;
    // Replaced by every send; it never holds a credential.
    ZQFailure LastFailure{};
};
