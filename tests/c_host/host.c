// SPDX-License-Identifier: MIT
/* A host written in C: it sees only the public header and the flat exports. */
#include <stdio.h>

#include "ZQEmail.h"

// Failed checks are counted rather than ending the run, so one run reports them all on stderr and
// main turns the count into the exit status.
static int failures = 0;

static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c_host: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const char16_t server[] = u"127.0.0.1";
    static const char16_t empty[] = u"";
    IEMail* handle = EmailInit();
    expect(handle != NULL, "EmailInit returns a handle");
    // Same arguments as the next call except the handle, so only the null handle can explain the
    // refusal.
    expect(EmailSetSMTPInfo(NULL, server, 25, empty, empty, 0, empty, empty, NULL, NULL) ==
               ZQ_E_SETINFO_NULL_HANDLE,
           "a null handle is refused first");
    expect(EmailSetSMTPInfo(handle, server, 25, empty, empty, 0, empty, empty, NULL, NULL) == ZQ_OK,
           "settings are taken");
    // The server text merely serves as non-null recipients here.
    expect(EmailSend(NULL, server, empty, empty, NULL) == ZQ_E_SEND_NULL_HANDLE,
           "EmailSend refuses a null handle");
    expect(EmailSend(handle, NULL, empty, empty, NULL) == ZQ_E_SEND_NULL_RECIPIENTS,
           "EmailSend refuses null recipients");
    EmailUninit(handle);
    // Asked after EmailUninit, once this host has given back its only handle.
    expect(KXCanUnloadNow() == 1, "the library may be unloaded");
    // Pins the struct size as a C compiler lays it out.
    expect(sizeof(SmtpInfo) == 2080, "SmtpInfo is 2080 bytes");
    return failures == 0 ? 0 : 1;
}
