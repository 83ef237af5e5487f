// SPDX-License-Identifier: MIT
// The script pieces most fake-server sessions share: the greeting and EHLO
// reply, one accepted transaction, and the QUIT at the end. A test writes
// only the steps its case is about between them.
#pragma once

#include <cstddef>
#include <string>

#include "support/FakeSmtpServer.h"

namespace zqtest {

// The fake server's greeting.
extern const char* const kGreeting;

// The greeting, the client's EHLO, and `ehloReply` (whole, CR LF included).
FakeSmtpServer& Greet(FakeSmtpServer& server, const std::string& ehloReply = "250 fake\r\n");

// The same with an EHLO reply whose last line offers the mechanisms `auth`.
FakeSmtpServer& GreetOffering(FakeSmtpServer& server, const std::string& auth);

// DATA answered with 354, the text read to its end, and accepted with 250.
FakeSmtpServer& AcceptData(FakeSmtpServer& server);

// One accepted transaction for `recipients` addresses: MAIL FROM, each RCPT
// TO, DATA and the text up to its end, each answered with success.
FakeSmtpServer& Transaction(FakeSmtpServer& server, size_t recipients);

// The client's QUIT answered, then everything read until it closes.
FakeSmtpServer& QuitAndClose(FakeSmtpServer& server);

}  // namespace zqtest
