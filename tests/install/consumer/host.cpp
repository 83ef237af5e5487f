// SPDX-License-Identifier: MIT
// The smallest host: one notification through the four flat exports to an
// SMTP server without authentication on 127.0.0.1, port argv[1].
#include <cstdio>
#include <cstdlib>

#include "ZQEmail.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: host PORT HOW\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    IEMail* mail = EmailInit();
    if (mail == nullptr) return 1;
    ResultCode result = EmailSetSMTPInfo(mail, u"127.0.0.1", port, u"", u"", 0, u"", u"", nullptr,
                                         u"Installed host");
    if (result == ZQ_OK) {
        result =
            EmailSend(mail, u"rcpt@example.test", u"Installed", u"Built and linked.\r\n", nullptr);
    }
    EmailUninit(mail);
    std::printf("%s: result 0x%08X\n", argv[2], static_cast<unsigned>(result));
    return result == ZQ_OK ? 0 : 1;
}
