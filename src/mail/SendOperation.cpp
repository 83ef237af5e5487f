// SPDX-License-Identifier: MIT
// The send operation of the mail service: one mail, one SMTP client.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/Log.h"
#include "mail/CEMail.h"
#include "mail/FailureRecord.h"
#include "mail/MailIdentity.h"
#include "mail/TextConversion.h"
#include "platform/Platform.h"
#include "smtp/CSmtp.h"
#include "smtp/SmtpSession.h"
#include "unicode/Unicode.h"

namespace {

constexpr int32_t kHighestPort = 65535;

// Room for a failure description that is not an ECSmtp; built without allocating.
constexpr size_t kFallbackDescriptionSize = 160;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Splits the comma-separated list. Each item loses the blanks around it, as
// people type "a@x.test, b@x.test"; items empty after that are dropped. An
// item is taken whole whatever its length: a cut address would reach the
// wrong mailbox.
std::vector<std::u16string> ParseEmailAddress(const char16_t* recipients) {
    std::vector<std::u16string> addresses;
    const char16_t* start = recipients;
    for (const char16_t* at = recipients;; ++at) {
        if (*at == u',' || *at == u'\0') {
            const char16_t* end = at;
            while (start < end && IsBlank(*start)) ++start;
            while (end > start && IsBlank(end[-1])) --end;
            if (end != start) addresses.emplace_back(start, static_cast<size_t>(end - start));
            if (*at == u'\0') break;
            start = at + 1;
        }
    }
    for (const std::u16string& address : addresses) {
        LogLine(ZQ_LOG_MODULE_EMAIL, u"ZQ:RKT : CEMail ParseEmailAddress Address: %s\n",
                address.c_str());
    }
    return addresses;
}

std::string Narrow(const std::u16string& address) {
    return ToAddress(address.data(), address.size());
}

// The server name as name resolution and the certificate check take it: the
// ANSI code page's bytes, which are those of UTF-8 while it is ASCII.
std::string ServerForTheWire(const std::string& server) {
    if (IsAsciiText(server)) return server;
    const std::u16string wide = unicode::Utf8ToUtf16(server);
    return ToAnsi(wide.data(), wide.size());
}

void LogSendError(const char* description) noexcept {
    LogLine(ZQ_LOG_MODULE_EMAIL, u"ZQ:\nNuv : CEMail SendEMail Error: %S\n", description);
}

// What the user can do about the failure, on a line of its own after the error's.
void LogRemedy(const ZQFailure& record) noexcept {
    if (record.remedy[0] != u'\0') {
        LogLine(ZQ_LOG_MODULE_EMAIL, u"ZQ:Nuv : CEMail SendEMail Remedy: %s\n", record.remedy);
    }
}

// A failure that is not the client's own, in the shape of the client's descriptions.
void LogUnexpectedFailure(const char* text, int line, const char* info) noexcept {
    char description[kFallbackDescriptionSize];
    std::snprintf(description, sizeof description, "%s, LineNum = %d, AdditionalInfo = %s", text,
                  line, info);
    LogSendError(description);
}

}  // namespace

ResultCode CEMail::SendEMail(const char16_t* recipients, const char16_t* subject,
                             const char16_t* body, MailCallback callback) {
    // Every send replaces the record of the one before.
    LastFailure = NoFailure();
    if (recipients == nullptr) {
        LastFailure = FailureWithoutReply(ZQ_CAUSE_INPUT, "invalid input: no recipient list");
        return ZQ_E_SEND_NULL_RECIPIENTS;
    }
    StoredCallback = callback;
    if (recipients[0] == u'\0') {
        LastFailure =
            FailureWithoutReply(ZQ_CAUSE_INPUT, "invalid input: the recipient list is empty");
        return ZQ_E_SEND_EMPTY_RECIPIENTS;
    }

    try {
        // Every address and name of this mail is converted with the same
        // code page, read once.
        const platform::AnsiCodePageScope codePage;
        // ZQ_DEBUG_OUTPUT too, once for all the texts of this send.
        const platform::DebugOutputSettingScope debugSetting;
        // The client's destructor ends the session and closes the connection,
        // also while an ECSmtp travels out of this block.
        CSmtp client;
        // Cut to 16 bits, a port outside the range would name another service.
        if (PortNumber < 0 || PortNumber > kHighestPort) {
            ECSmtp error(ERR_CONNECT_FAILED, __LINE__,
                         "port " + std::to_string(PortNumber) + " is outside 0-65535");
            error.Failure().Cause = ZQ_CAUSE_INPUT;
            throw error;
        }
        client.SetServer(ServerForTheWire(ServerText), static_cast<uint16_t>(PortNumber), true);
        if (SslFlag == 1) {
            client.SetSecurity(PortNumber == 465 ? SECURITY_IMPLICIT_TLS : SECURITY_STARTTLS);
        }
        if (!OAuth2TokenText.empty()) client.SetOAuth2Token(OAuth2TokenText);

        const std::vector<std::u16string> addresses = ParseEmailAddress(recipients);

        MailIdentityInput input;
        input.Server = ServerText;
        input.Login = LoginText;
        input.Password = PasswordText;
        input.Sender = SenderText;
        input.HasFirstAddress = !addresses.empty();
        if (input.HasFirstAddress) input.FirstAddress = Narrow(addresses.front());
        MailIdentity identity;
        DeriveMailIdentity(input, identity);
        // Login and password go to the server in UTF-8 in every mechanism
        // (RFC 4616 asks it of PLAIN; servers decode LOGIN the same way).
        if (!identity.Login.empty()) {
            client.SetUserLogin(identity.Login);
            if (!identity.Password.empty()) client.SetUserPassword(identity.Password);
        }
        // The header declares the display name UTF-8.
        if (!identity.FromName.empty()) client.SetFromName(identity.FromName);

        client.SetSubjectText(ToUtf8(subject));

        if (identity.HasFromAddress) {
            client.SetFromAddress(identity.FromAddress);
            client.PushTo(input.FirstAddress.c_str());
        }
        for (size_t i = 1; i < addresses.size(); ++i) {
            client.PushCc(Narrow(addresses[i]).c_str());
        }

        // The body stays the host's for the whole send and is converted as it
        // goes out: a large body is never copied.
        client.AddBodyLine(body);
        client.SendMail();
        return ZQ_OK;
    } catch (const ECSmtp& error) {
        try {
            const std::string description = error.Describe();
            LogSendError(description.c_str());
            LastFailure = FailureOfClient(error, FailureSession{ServerText, SessionPort()});
            LogRemedy(LastFailure);
        } catch (...) {
            LogUnexpectedFailure("Lack of memory", __LINE__, "std::bad_alloc");
            LastFailure = FailureWithoutReply(ZQ_CAUSE_LOCAL, "sending failed: memory ran out");
        }
    } catch (const std::bad_alloc&) {
        LogUnexpectedFailure("Lack of memory", __LINE__, "std::bad_alloc");
        LastFailure = FailureWithoutReply(ZQ_CAUSE_LOCAL, "sending failed: memory ran out");
    } catch (...) {
        // Nothing may leave the library: any other failure is a failed send too.
        LogUnexpectedFailure("Unexpected failure", __LINE__, "NULL");
        LastFailure = FailureWithoutReply(ZQ_CAUSE_LOCAL, "sending failed: an unexpected failure");
    }
    return ZQ_E_SEND_FAILED;
}

uint16_t CEMail::SessionPort() const { return PortToConnectTo(static_cast<uint16_t>(PortNumber)); }

int32_t CEMail::InvokeCallback(int32_t first, int32_t second) {
    return StoredCallback != nullptr ? StoredCallback(first, second) : 1;
}
