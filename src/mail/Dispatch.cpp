// SPDX-License-Identifier: MIT
// The host's numbered commands: the SMTP settings record, and the test mail.
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "config/CEmailTestInfo.h"
#include "host/Log.h"
#include "mail/CEMail.h"
#include "memory/SecureZero.h"
#include "platform/Platform.h"

namespace {

// The payload follows the record at `payload_offset` when that is below
// `payload_limit`; no other bound is known.
const unsigned char* LocatePayload(const CommandRecord& command) {
    if (command.payload_offset >= command.payload_limit) return nullptr;
    return reinterpret_cast<const unsigned char*>(&command) + command.payload_offset;
}

// The payload need not be aligned for its fields: it is copied out whole.
ResultCode SetSmtpInfoFrom(CEMail& mail, const unsigned char* payload) {
    SmtpInfo info;
    std::memcpy(&info, payload, sizeof info);
    const ResultCode result = mail.SetSmtpInfo(&info);
    memory::SecureZero(&info, sizeof info);  // it holds the password
    return result;
}

// A UTF-16 text field of the payload, read within its `Units` units: up to
// its NUL, or the first `Units` - `reserve` units when it has none. The
// payload need not be aligned, so the units are copied out.
template <size_t Units>
std::u16string ReadPayloadText(const unsigned char* field, size_t reserve) {
    char16_t units[Units];
    std::memcpy(units, field, sizeof units);
    size_t length = 0;
    while (length < Units - reserve && units[length] != u'\0') ++length;
    return std::u16string(units, length);
}

// The recipient list within its 260 units (cut at 259 without a NUL: the
// host's record counts the NUL in them), the subject within its 260 (all 260
// when it has none).
void ReadTestMailPayload(const unsigned char* payload, std::u16string* recipients,
                         std::u16string* subject) {
    *recipients = ReadPayloadText<TEST_MAIL_RECIPIENTS_UNITS>(
        payload + offsetof(TestMailPayload, recipients), 1);
    *subject =
        ReadPayloadText<TEST_MAIL_SUBJECT_UNITS>(payload + offsetof(TestMailPayload, subject), 0);
}

ResultCode SendTestMail(CEMail& mail, const unsigned char* payload) {
    std::u16string recipients;
    std::u16string subject;
    ReadTestMailPayload(payload, &recipients, &subject);
    CEmailTestInfo info;
    std::u16string body;
    info.BuildBody(body, mail.TaskName().c_str());
    return mail.SendEMail(recipients.c_str(), subject.c_str(), body.c_str(), nullptr);
}

}  // namespace

ResultCode CEMail::Dispatch(const CommandRecord* command, uint32_t, ReplyRecord* reply) {
    if (command == nullptr || reply == nullptr) return ZQ_E_DISPATCH_NULL_RECORD;
    ResultCode result = ZQ_E_DISPATCH_UNKNOWN_COMMAND;
    LogLine(ZQ_LOG_MODULE_EMAIL, u"ZQ:\nNuv : CEMail CMD = 0x%x\n", command->command_id);
    try {
        if (command->command_id == EMAIL_CMD_SET_SMTP_INFO) {
            const unsigned char* payload = LocatePayload(*command);
            result = payload == nullptr ? ZQ_E_DISPATCH_SETINFO_NO_PAYLOAD
                                        : SetSmtpInfoFrom(*this, payload);
        } else if (command->command_id == EMAIL_CMD_SEND_TEST_MAIL) {
            const unsigned char* payload = LocatePayload(*command);
            result = payload == nullptr ? ZQ_E_DISPATCH_TESTMAIL_NO_PAYLOAD
                                        : SendTestMail(*this, payload);
        }
    } catch (const std::bad_alloc&) {
        // Building the texts is the step here that can fail; the send
        // operation ends its own failures.
        result = ZQ_E_OUT_OF_MEMORY;
    } catch (...) {
        // Nothing may reach the host through the vtable: a test mail that
        // could not be built is a mail not sent.
        result =
            command->command_id == EMAIL_CMD_SEND_TEST_MAIL ? ZQ_E_SEND_FAILED : ZQ_E_OUT_OF_MEMORY;
    }
    reply->result = result;
    return result;
}
