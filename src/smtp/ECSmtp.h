// SPDX-License-Identifier: MIT
// The one exception type of the SMTP client: an error identifier, the source
// line of the raise and a free text with the details of this occurrence.
#pragma once

#include <cstdint>
#include <string>

#include "ZQEmail.h"

// Error identifiers with their fixed English texts; one list keeps the names,
// numbers and texts in step. 109 and 403 have no text of their own.
#define ZQ_SMTP_ERRORS(X)                                                                        \
    X(ERR_NONE, 0, "No error")                                                                   \
    X(ERR_SOCKETS_INIT, 100, "Unable to initialise winsock2")                                    \
    X(ERR_SOCKETS_VERSION, 101, "Wrong version of the winsock2")                                 \
    X(ERR_SEND_FAILED, 102, "Function send() failed")                                            \
    X(ERR_RECV_FAILED, 103, "Function recv() failed")                                            \
    X(ERR_CONNECT_FAILED, 104, "Function connect failed")                                        \
    X(ERR_RESOLVE_SERVER, 105, "Unable to determine remote server")                              \
    X(ERR_INVALID_SOCKET, 106, "Invalid winsock2 socket")                                        \
    X(ERR_HOSTNAME_FAILED, 107, "Function hostname() failed")                                    \
    X(ERR_IOCTL_FAILED, 108, "Function ioctlsocket() failed")                                    \
    X(ERR_SELECT_FAILED, 109, nullptr)                                                           \
    X(ERR_BAD_IPV4_ADDRESS, 110, "Improper IPv4 address")                                        \
    X(ERR_NO_HEADER, 200, "Undefined message header")                                            \
    X(ERR_NO_SENDER, 201, "Undefined mail sender")                                               \
    X(ERR_NO_SUBJECT, 202, "Undefined message subject")                                          \
    X(ERR_NO_RECIPIENTS, 203, "Undefined at least one reciepent")                                \
    X(ERR_NO_LOGIN, 204, "Undefined user login")                                                 \
    X(ERR_NO_PASSWORD, 205, "Undefined user password")                                           \
    X(ERR_LOGIN_REJECTED, 206, "Invalid user login or password")                                 \
    X(ERR_DIGEST_BAD_RESPONSE, 207, "Server returned a bad digest MD5 response")                 \
    X(ERR_DIGEST_NO_SERVER_NAME, 208, "Unable to determine server name for digest MD5 response") \
    X(ERR_NO_RECIPIENT_ADDRESS, 209, "Undefined recipent mail")                                  \
    X(ERR_REPLY_MAIL_FROM, 300, "Server returned error after sending MAIL FROM")                 \
    X(ERR_REPLY_EHLO, 301, "Server returned error after sending EHLO")                           \
    X(ERR_REPLY_AUTH_PLAIN, 302, "Server returned error after sending AUTH PLAIN")               \
    X(ERR_REPLY_AUTH_LOGIN, 303, "Server returned error after sending AUTH LOGIN")               \
    X(ERR_REPLY_AUTH_CRAM_MD5, 304, "Server returned error after sending AUTH CRAM-MD5")         \
    X(ERR_REPLY_AUTH_DIGEST_MD5, 305, "Server returned error after sending AUTH DIGEST-MD5")     \
    X(ERR_REPLY_MD5_DIGEST, 306, "Server returned error after sending MD5 DIGEST")               \
    X(ERR_REPLY_DATA, 307, "Server returned error after sending DATA")                           \
    X(ERR_REPLY_QUIT, 308, "Server returned error after sending QUIT")                           \
    X(ERR_REPLY_RCPT_TO, 309, "Server returned error after sending RCPT TO")                     \
    X(ERR_MESSAGE_BODY, 310, "Error in message body")                                            \
    X(ERR_CONNECTION_CLOSED, 400, "Server has closed the connection")                            \
    X(ERR_SERVER_NOT_READY, 401, "Server is not ready")                                          \
    X(ERR_SERVER_NOT_RESPONDING, 402, "Server not responding")                                   \
    X(ERR_CONNECT_TIMEOUT, 403, nullptr)                                                         \
    X(ERR_FILE_NOT_FOUND, 404, "File not exist")                                                 \
    X(ERR_MESSAGE_TOO_BIG, 405, "Message is too big")                                            \
    X(ERR_BAD_CREDENTIALS, 406, "Bad login or password")                                         \
    X(ERR_UNDEFINED_RESPONSE, 407, "Undefined xyz SMTP response")                                \
    X(ERR_OUT_OF_MEMORY, 408, "Lack of memory")                                                  \
    X(ERR_TIME, 409, "time() error")                                                             \
    X(ERR_RECV_BUFFER_EMPTY, 410, "RecvBuf is empty")                                            \
    X(ERR_SEND_BUFFER_EMPTY, 411, "SendBuf is empty")                                            \
    X(ERR_LINE_OUT_OF_RANGE, 412, "Specified line number is out of message size")                \
    X(ERR_REPLY_STARTTLS, 413, "Server returned error after sending STARTTLS")                   \
    X(ERR_TLS, 414, "SSL problem")                                                               \
    X(ERR_DATA_BLOCK, 415, "Failed to send data block")                                          \
    X(ERR_STARTTLS_UNSUPPORTED, 416, "The STARTTLS command is not supported by the server")      \
    X(ERR_AUTH_LOGIN_UNSUPPORTED, 417, "AUTH LOGIN is not supported by the server")

// The identifiers are generated from the list above, so a new error is added there once and
// appears both here and in the text lookup of ECSmtp.cpp. The enum is unscoped with int32_t
// beneath it, which lets an enumerator pass straight into the int32_t parameter of the ECSmtp
// constructor and be compared with ErrorId() without a cast.
enum SmtpErrorId : int32_t {
// Keeps the name and number of an entry and drops its text: X(ERR_TLS, 414, "SSL problem") becomes
// ERR_TLS = 414, and the comma after the last entry is legal in an enum.
#define ZQ_SMTP_ERROR_ENUM(name, value, text) name = value,
    ZQ_SMTP_ERRORS(ZQ_SMTP_ERROR_ENUM)
#undef ZQ_SMTP_ERROR_ENUM
};

// The additional text of raise sites that have nothing to add.
constexpr const char* kNoAdditionalInfo = "NULL";

// What a failure is made of, beside its texts: where it arose and what the
// server said. The raise site of a reply check fills the reply; the steps
// of the session name the step as the failure passes them.
struct SmtpFailure {
    uint32_t Step = ZQ_STEP_NONE;    // ZQ_STEP_*
    uint32_t Cause = ZQ_CAUSE_NONE;  // set where the raise site knows better than the id
    int32_t ReplyCode = 0;           // the server's three-digit code; 0 when none
    std::string EnhancedStatus;      // RFC 3463, as "5.7.139"; empty when none
    std::string ReplyText;           // the reply's lines without CR LF, joined by LF
    std::string Address;             // the refused sender or recipient address
    std::string Detail;              // what else the server said: an OAuth 2.0 error JSON
    int32_t SystemError = 0;         // the resolver's or socket's error number; 0 when none
};

class ECSmtp {
public:
    // Usually reached through THROW_SMTP, which fills in the line. Any number is accepted as
    // errorId, listed or not; an unlisted one shows up only later, as the fallback text. The
    // additional text is taken by value and moved into the member, so a temporary string is not
    // copied.
    ECSmtp(int32_t errorId, int32_t lineNum, std::string additionalInfo);

    int32_t ErrorId() const { return ErrorId_; }
    int32_t LineNum() const { return LineNum_; }
    const std::string& AdditionalInfo() const { return AdditionalInfo_; }
    const SmtpFailure& Failure() const { return Failure_; }
    SmtpFailure& Failure() { return Failure_; }
    // Names the step of the failure, unless an inner one named it already.
    void AtStep(uint32_t step) {
        if (Failure_.Step == ZQ_STEP_NONE) Failure_.Step = step;
    }

    // The fixed text of the identifier, "Undefined error id" for any other value.
    std::string IdText() const;
    // "<text>, LineNum = <n>, AdditionalInfo = <info or NULL>", never cut.
    std::string Describe() const;

private:
    int32_t ErrorId_;
    int32_t LineNum_;
    std::string AdditionalInfo_;
    SmtpFailure Failure_;
};

// Raises an ECSmtp that records the line of the raise site.
#define THROW_SMTP(errorId, info) throw ECSmtp((errorId), __LINE__, (info))
