// SPDX-License-Identifier: MIT
#include "support/SmtpScripts.h"

namespace zqtest {

// Appends ready-made steps to the server passed in and returns that same server, so pieces chain
// in session order: a greeting, then transactions, then the QUIT.
const char* const kGreeting = "220 fake ESMTP\r\n";

FakeSmtpServer& Greet(FakeSmtpServer& server, const std::string& ehloReply) {
    return server.Send(kGreeting).ExpectPrefix("EHLO ").Send(ehloReply);
}

FakeSmtpServer& GreetOffering(FakeSmtpServer& server, const std::string& auth) {
    // The hyphen after 250 marks a reply line with more to follow; the space in "250 AUTH" ends
    // the reply, so that line must stay last.
    return Greet(server, "250-fake.example\r\n250-8BITMIME\r\n250 AUTH " + auth + "\r\n");
}

FakeSmtpServer& Transaction(FakeSmtpServer& server, size_t recipients) {
    server.ExpectPrefix("MAIL FROM:").Send("250 ok\r\n");
    for (size_t i = 0; i < recipients; ++i) {
        server.ExpectPrefix("RCPT TO:").Send("250 ok\r\n");
    }
    return AcceptData(server);
}

FakeSmtpServer& AcceptData(FakeSmtpServer& server) {
    // The 354 precedes the read because a client holds its text back until then.
    return server.ExpectLine("DATA")
        .Send("354 go ahead\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n");
}

FakeSmtpServer& QuitAndClose(FakeSmtpServer& server) {
    return server.ExpectLine("QUIT").Send("221 bye\r\n").Drain();
}

}  // namespace zqtest
