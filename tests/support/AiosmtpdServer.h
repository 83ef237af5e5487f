// SPDX-License-Identifier: MIT
// A real SMTP server for tests: Debian's aiosmtpd, run by the system Python
// (tests/support/aiosmtpd_server.py) on 127.0.0.1, plain, with STARTTLS or with
// TLS from the first byte (the certificate of TestCertificates::Server(); a
// client trusts it after TrustTestCa()). It offers AUTH LOGIN, PLAIN and
// CRAM-MD5, accepts only the login and password of its options, and records
// every message it accepts and every AUTH attempt it sees.
//
// Typical use:
//   zqtest::AiosmtpdServer server;                      // plain, ephemeral port
//   ... deliver through 127.0.0.1:server.Port() with server.Login() ...
//   std::vector<zqtest::ReceivedMessage> mails = server.Messages();
//   EXPECT_EQ(mails.at(0).mechanism, "LOGIN");
//
// The constructor returns once the server listens, and throws
// std::runtime_error (with the server's log) when it cannot start; where the
// server cannot run at all (Windows other than Wine) it ends the case as
// skipped, with the reason. The destructor stops the server and waits for it,
// so no process is left behind; the server also stops by itself when the test
// program ends. How the process is run is the system's (posix/ and win32/).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zqtest {

enum class SmtpServerMode {
    Plain,        // no TLS
    StartTls,     // TLS after STARTTLS, which the server requires; AUTH only inside TLS
    ImplicitTls,  // TLS from the first byte (as on port 465)
};

struct AiosmtpdOptions {
    SmtpServerMode mode = SmtpServerMode::Plain;
    // 0: an ephemeral port. A fixed port such as 465 needs the ctest
    // RESOURCE_LOCK of that port.
    uint16_t port = 0;
    // The one login and password the server accepts.
    std::string login = "zq-user";
    std::string password = "zq-secret";
    // The mechanisms offered, any of "LOGIN", "PLAIN", "CRAM-MD5", "XOAUTH2",
    // "OAUTHBEARER"; empty: the EHLO reply offers no AUTH at all.
    std::vector<std::string> mechanisms = {"LOGIN", "PLAIN", "CRAM-MD5"};
    // The one OAuth 2.0 token XOAUTH2 and OAUTHBEARER accept (with the login);
    // set, AUTH lines of up to 12,288 octets are taken.
    std::string oauth2Token;
    // The EHLO reply offers SMTPUTF8.
    bool smtputf8 = false;
    // MAIL FROM is refused with 530 until the client has authenticated.
    bool authRequired = false;
    // The certificate of the TLS modes; empty: TestCertificates::Get().Server().
    std::string certFile;
    std::string keyFile;
    // RCPT TO this address is refused with 550; empty: every recipient is taken.
    std::string refusedRecipient;
    // The EHLO reply offers 8BITMIME (aiosmtpd's own); false leaves it out.
    bool offers8BitMime = true;
    // Scripted replies: the step ("greeting", "mail", "rcpt", "data" for the
    // DATA command, "dot" for the end of data) and the line the server sends
    // there instead of its own (a message refused at "dot" is not recorded).
    std::map<std::string, std::string> replies;
};

// One message the server accepted, as it received it.
struct ReceivedMessage {
    std::string mailFrom;             // the MAIL FROM path, without brackets
    std::vector<std::string> rcptTo;  // the RCPT TO paths, in order
    std::string mechanism;            // the session's AUTH mechanism; empty when none
    std::string login;                // the login it authenticated with
    std::string password;             // as received (LOGIN, PLAIN); empty for CRAM-MD5
    bool tls = false;                 // the message came over TLS
    bool tlsResumed = false;          // its TLS handshake resumed an earlier session
    std::string ehlo;                 // the EHLO argument
    std::string content;              // the data, dot-unstuffed, CR LF line ends as sent
    // The MAIL FROM parameters, in order, in upper case.
    std::vector<std::string> mailOptions;
    // Decoded by Python's email package (policy default), as a reader sees them:
    std::string fromDisplayName;  // the From display name
    std::string subject;          // the Subject, unfolded and decoded
    std::string bodyText;         // the body after its transfer encoding, in UTF-8
    // The value of every Message-ID field, as the email package reads them.
    std::vector<std::string> messageIds;
    // What the email package finds wrong with the From field under
    // policy.strict, one entry per defect; empty when it is sound.
    std::vector<std::string> fromDefects;
    // The From display name as RFC 2047 reads it (email.header), when it is
    // encoded words alone; empty otherwise. The package's address parser
    // (fromDisplayName) keeps a blank between adjacent encoded words.
    std::string fromEncodedWords;

    // The header: content up to and including the empty line ("" when none).
    std::string Header() const;
    // What follows the empty line.
    std::string Body() const;
    // The physical header lines, without CR LF and without the empty line.
    std::vector<std::string> HeaderLines() const;
};

struct AuthAttempt {
    std::string mechanism;
    std::string login;
    std::string password;  // empty for CRAM-MD5, XOAUTH2 and OAUTHBEARER
    bool accepted = false;
};

class AiosmtpdServer {
public:
    explicit AiosmtpdServer(AiosmtpdOptions options = AiosmtpdOptions());
    ~AiosmtpdServer();
    AiosmtpdServer(const AiosmtpdServer&) = delete;
    AiosmtpdServer& operator=(const AiosmtpdServer&) = delete;

    uint16_t Port() const { return port_; }
    const AiosmtpdOptions& Options() const { return options_; }
    const std::string& Login() const { return options_.login; }
    const std::string& Password() const { return options_.password; }

    // Read afresh from the server's records, in the order of arrival. A
    // message is recorded before the server answers the end of its data.
    std::vector<ReceivedMessage> Messages() const;
    std::vector<AuthAttempt> AuthAttempts() const;
    // The mechanism of every AUTH command received, in order.
    std::vector<std::string> AuthCommands() const;
    // What the server wrote to its standard error.
    std::string Log() const;
    // False once the server process has ended.
    bool Running() const;

private:
    // The server's process, as the system runs it.
    class Process;
    // The command line of the server: the Python, the script and its options.
    std::vector<std::string> Arguments() const;

    AiosmtpdOptions options_;
    std::string directory_;
    std::unique_ptr<Process> process_;
    uint16_t port_ = 0;
};

// Why aiosmtpd cannot run on this system; empty where it can (Linux, and
// Windows under Wine, which runs the Linux Python).
std::string AiosmtpdUnavailableReason();

}  // namespace zqtest
