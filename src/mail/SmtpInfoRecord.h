// SPDX-License-Identifier: MIT
// Packs the arguments of EmailSetSMTPInfo into the settings record.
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
