// SPDX-License-Identifier: MIT
#include "mail/SmtpInfoRecord.h"

#include <cstring>

#include "mail/TextConversion.h"
#include "unicode/Unicode.h"

namespace {

template <size_t Units>
void CopyField(char16_t (&field)[Units], const char16_t* source) {
    if (source == nullptr) return;
    // The scan stops after Units units, so a result of Units means too long: a 40-unit login in
    // its 32-unit field gives 32, is cut to 31, and to 30 when the 31st unit is a high surrogate.
    size_t length = unicode::WideLength(source, Units);
    if (length > Units - 1) {
        length = Units - 1;
        if (unicode::IsHighSurrogate(source[length - 1])) --length;
    }
    std::memcpy(field, source, length * sizeof(char16_t));
    field[length] = u'\0';
}

}  // namespace

void BuildSmtpInfo(SmtpInfo* record, const char16_t* server, int32_t port, const char16_t* login,
                   const char16_t* password, uint32_t flags, const char16_t* reserved1,
                   const char16_t* reserved2, const char16_t* taskName, const char16_t* sender) {
    // Must come first: CopyField leaves the field of a null text untouched.
    std::memset(record, 0, sizeof *record);
    record->port = port;
    record->flags = flags;
    CopyField(record->server, server);
    CopyField(record->login, login);
    CopyField(record->password, password);
    CopyField(record->reserved1, reserved1);
    CopyField(record->reserved2, reserved2);
    CopyField(record->task_name, taskName);
    CopyField(record->sender, sender);
    // An empty sender counts too; the bit joins the caller's flags stored above.
    if (sender != nullptr) record->flags |= SMTP_FLAG_EXTENDED;
}
