// SPDX-License-Identifier: MIT
// CSmtp, the SMTP client: one object per delivery. It holds the server and
// security settings, credentials, sender, recipients, subject and body, the
// two fixed text buffers every command and reply passes through, the socket,
// the TLS context and the transport the bytes travel through. Every failure
// is raised as ECSmtp.
//
// The operations are split over several files by responsibility:
//   CSmtp.cpp        construction, setters, lists (the mail object)
//   SmtpStream.cpp   FlushSendBuf, FillRecvBuf and the start of TLS
//   SmtpReply.cpp    AwaitReply and ReplyHasKeyword
//   SmtpSession.cpp  Connect, EHLO, STARTTLS, QUIT, CloseConnection
//   SmtpAuth.cpp     AUTH LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5, OAUTHBEARER, XOAUTH2
//   SmtpHeader.cpp   the message header
//   SmtpTransfer.cpp the mail transaction
//   SmtpPipelining.cpp the envelope's commands in groups (RFC 2920)
// Beneath them: SmtpTransport.h (the byte stream), PlainTransport and TlsTransport
// (its two kinds), SocketWait (the one wait on the socket).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "smtp/ECSmtp.h"
#include "smtp/SmtpCommands.h"
#include "smtp/SmtpTransport.h"

// The TLS client context (smtp/TlsTransport.h); its OpenSSL types stay there.
class TlsClientContext;

enum SmtpSecurity : int32_t {
    SECURITY_PLAIN = 0,
    SECURITY_STARTTLS = 1,
    SECURITY_IMPLICIT_TLS = 2,
    SECURITY_KEEP = 3,  // Connect: keep the security already set
};

// How the body travels, as MAIL FROM and the header declare it.
enum BodyEncoding : int32_t {
    BODY_7BIT = 0,              // ASCII with short lines: as it is, nothing declared
    BODY_8BIT = 1,              // octets above 0x7F to a server offering 8BITMIME
    BODY_QUOTED_PRINTABLE = 2,  // a line over 998 octets, or 8-bit text to any other server
};

struct Recipient {
    std::string Name;  // display name, possibly empty
    std::string Mail;  // address
    // The address as given held a control character (CR and LF included,
    // which the stored address no longer shows); SendMail refuses it.
    bool MailHadControl = false;
};

// Each of SendBuf and RecvBuf; one byte stays free for the terminating NUL.
constexpr size_t kSmtpBufferSize = 10240;
constexpr size_t kSmtpMaxText = kSmtpBufferSize - 1;

// Message data (after the 354) is gathered in a buffer of its own and leaves
// in writes of up to this many bytes, the NUL excluded: few writes, each
// waking the server once. Its time-out is one send time-out per
// kSmtpMaxText bytes of a write, as if it had left in SendBuf-sized pieces.
constexpr size_t kSmtpDataBufferSize = 65536;

// The longest wait for the TCP connection, and for the whole TLS handshake.
constexpr int kConnectWaitSeconds = 180;
constexpr int kTlsHandshakeWaitSeconds = 180;

// One of the fixed text buffers. It wipes what it held when it goes
// (SendBuf carries credential lines, RecvBuf the server's challenges): the
// bytes up to the highest one ever written, which every writer reports with
// Used, so that a short exchange does not pay for 10 KB of zeros.
class SmtpBuffer {
public:
    SmtpBuffer() = default;
    ~SmtpBuffer() { reset(); }
    SmtpBuffer(SmtpBuffer&& other) noexcept;
    SmtpBuffer& operator=(SmtpBuffer&& other) noexcept;
    SmtpBuffer(const SmtpBuffer&) = delete;
    SmtpBuffer& operator=(const SmtpBuffer&) = delete;

    // A buffer of `capacity` bytes holding empty text; empty when out of memory.
    static SmtpBuffer Allocate(size_t capacity = kSmtpBufferSize);
    char* get() const { return Data.get(); }
    char& operator[](size_t index) const { return Data[index]; }
    explicit operator bool() const { return Data != nullptr; }
    // Bytes [0, end) may have been written.
    void Used(size_t end) noexcept { HighWater = std::max(HighWater, std::min(end, Capacity)); }
    // Zeros every byte that may have been written.
    void Wipe() noexcept;
    // Wipes and frees the buffer.
    void reset() noexcept;

private:
    std::unique_ptr<char[]> Data;
    size_t Capacity = 0;
    size_t HighWater = 0;
};

class CSmtp {
public:
    CSmtp();
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // ---- Mail object -------------------------------------------------------
    void SetServer(const std::string& server, uint16_t port, bool authRequired);
    void SetSecurity(int32_t type);
    int32_t GetSecurity() const;
    void SetUserLogin(const std::string& login);
    void SetUserPassword(const std::string& password);
    // An OAuth 2.0 bearer token; empty clears it. With a token, Authenticate
    // uses OAUTHBEARER or XOAUTH2 and nothing else.
    void SetOAuth2Token(const std::string& token);
    bool HasOAuth2Token() const { return !OAuth2Token.empty(); }
    void SetFromAddress(const std::string& address);
    void SetFromName(const std::string& name);
    void SetSubjectText(const std::string& subject);
    // `address` null raises ERR_NO_RECIPIENT_ADDRESS; `name` may be null.
    void PushTo(const char* address, const char* name = nullptr);
    void PushCc(const char* address, const char* name = nullptr);
    // Takes the text over; a caller that passes a temporary copies nothing.
    void AddBodyLine(std::string text);
    // A body entry that stays the caller's: NUL-terminated UTF-16 text (null
    // counts as empty), which must stay unchanged until SendMail returns. It
    // is converted to UTF-8 piece by piece as it is sent, so a body of any
    // size costs no copy of itself.
    void AddBodyLine(const char16_t* text);
    size_t BodyLineCount() const;
    // The entry as UTF-8 text (a UTF-16 entry converted).
    std::string BodyLineAt(uint32_t index) const;
    // Reads the host name afresh; returns it, or null when it is empty.
    const char* RefreshHostName();
    // Bounds the waits that no command row governs: for the TCP connection in
    // Connect and for the whole TLS handshake. They default to
    // kConnectWaitSeconds and kTlsHandshakeWaitSeconds; a caller or test that
    // needs a shorter bound sets it here. Values below 1 count as 1 second.
    void SetConnectionWaits(int32_t connectSeconds, int32_t handshakeSeconds);

    // ---- Session -----------------------------------------------------------
    bool Connect(const char* server, uint16_t port, int32_t security, bool authenticate,
                 const char* login, const char* password);
    void SendEhlo();
    void SendStartTls();
    void SendQuit();
    void CloseConnection() noexcept;

    // ---- Authentication ----------------------------------------------------
    void Authenticate(const char* login, const char* password);

    // ---- Transfer ------------------------------------------------------------
    void SendMail();
    // The whole header, Date line to the empty line; may be longer than SendBuf.
    std::string BuildHeader() const;
    // The same, for a body sent in `encoding` (the header declares it).
    std::string BuildHeader(BodyEncoding encoding) const;
    // True when a line of the body is too long for SMTP (over 998 octets); the
    // body is then sent quoted-printable.
    bool BodyNeedsQuotedPrintable() const;
    // True when the body, in UTF-8, holds an octet above 0x7F.
    bool BodyHasEightBitOctets() const;
    // The encoding the body goes in to the server of the last EHLO: 8-bit
    // text goes as it is where the server offers 8BITMIME.
    BodyEncoding ChooseBodyEncoding() const;

    // ---- Transport and replies ----------------------------------------------
    // SendBuf out and one burst into RecvBuf, through whichever transport the
    // connection has: the plain socket, or TLS once the handshake has begun.
    // The row's send time-out bounds the whole of one FlushSendBuf (a command
    // line; message data fails when no byte went for that long, within one
    // per kSmtpMaxText bytes), its receive time-out one
    // FillRecvBuf, and in AwaitReply the whole reply, however it is cut.
    void FlushSendBuf(const SmtpCommandEntry* row);
    void FillRecvBuf(const SmtpCommandEntry* row);
    void AwaitReply(const SmtpCommandEntry* row);
    // One complete reply into RecvBuf under `row`'s waits; returns its code.
    int ReceiveReply(const SmtpCommandEntry* row);
    // The same for replies to commands sent together (RFC 2920): what came
    // after the reply is kept for the next one; RecvBuf holds this reply alone.
    int ReceivePipelinedReply(const SmtpCommandEntry* row);
    int ReceiveNextPipelinedReply(const SmtpCommandEntry* row);
    // ReceivePipelinedReply judged by the row as AwaitReply judges.
    void AwaitPipelinedReply(const SmtpCommandEntry* row);
    // Raises `row`'s error with the reply diagnostic, and `extra` after it.
    [[noreturn]] void RaiseReplyError(const SmtpCommandEntry* row, int replyCode,
                                      const std::string& extra);

    // ---- TLS -------------------------------------------------------------------
    void CreateTlsContext();
    // Replaces the plain transport with a TLS one on the same socket, then
    // runs the handshake; a failed handshake leaves the TLS transport in place.
    void TlsHandshake();
    void ReleaseTls() noexcept;

    // ---- Read access for callers and tests -------------------------------------
    const std::string& GetHostName() const { return HostName; }
    const std::string& GetFromAddress() const { return FromAddress; }
    const std::string& GetFromName() const { return FromName; }
    const std::string& GetSubjectText() const { return SubjectText; }
    const std::string& GetUserLogin() const { return UserLogin; }
    const std::string& GetUserPassword() const { return UserPassword; }
    const std::string& GetServerName() const { return ServerName; }
    uint16_t GetServerPort() const { return ServerPort; }
    bool GetAuthRequired() const { return AuthRequired; }
    const std::vector<Recipient>& GetToList() const { return ToList; }
    const std::vector<Recipient>& GetCcList() const { return CcList; }
    bool IsEhloDone() const { return EhloDone; }
    bool IsConnectionSound() const { return ConnectionSound; }
    const std::string& GetEhloReply() const { return EhloReply; }
    bool ServerOffers8BitMime() const { return Offers8BitMime; }
    bool HasTlsConnection() const { return Transport && Transport->Encrypted(); }
    // True when the last TLS handshake resumed an earlier session.
    bool ResumedTlsSession() const { return TlsResumed; }
    platform::SOCKET GetSocket() const { return Socket; }
    const char* RecvBufText() const { return RecvBuf.get(); }
    const char* SendBufText() const { return SendBuf.get(); }
    // Null until the first message data.
    const char* DataBufText() const { return DataBuf.get(); }

    // Takes over a socket connected elsewhere, in plain text (tests drive the
    // transport this way).
    void AttachSocket(platform::SOCKET connected);

protected:
    // Writes `text` into SendBuf; raises ERR_MESSAGE_TOO_BIG, sending nothing,
    // when it does not fit with its NUL.
    void ComposeLine(const std::string& text);
    // One exchange: the line into SendBuf, FlushSendBuf, AwaitReply under `row`.
    void Exchange(int32_t command, const std::string& line);
    // Transmits `text` as message data under `row`, after any data gathered
    // before it.
    void TransmitText(const std::string& text, const SmtpCommandEntry* row);
    // Transmits a command line longer than SendBuf under `row` in consecutive
    // SendBuf-sized pieces, each through FlushSendBuf.
    void TransmitLongLine(const std::string& line, const SmtpCommandEntry* row);
    // Message data is gathered in DataBuf: each text goes after the bytes
    // already there, and DataBuf is transmitted under `row` whenever it is
    // full, so that consecutive texts leave in as few writes as the buffer
    // allows; the bytes on the wire are those of one transmission per text.
    // A text with a NUL byte is refused whole (ERR_DATA_BLOCK).
    void QueueData(const char* text, size_t length, const SmtpCommandEntry* row);
    // Transmits the data gathered so far, if any, under `row`, and writes it
    // to the debug output.
    void FlushQueuedData(const SmtpCommandEntry* row);
    // QueueData without the NUL check, for texts already checked.
    void AppendToDataBuf(const char* text, size_t length, const SmtpCommandEntry* row);
    // Where the next `bytes` of message data go in DataBuf, written there
    // directly: what DataBuf holds is transmitted under `row` first when
    // fewer bytes are free. Writes may go on up to DataBufEnd().
    char* DataBufRoom(size_t bytes, const SmtpCommandEntry* row);
    char* DataBufEnd() const;
    // The bytes written from DataBufRoom up to `end` are gathered; those up
    // to `scratchEnd` may hold text as well and are wiped with the rest.
    void DataBufFilledTo(const char* end, const char* scratchEnd);

    // Where the SMTP data form of a text given in pieces stands between them.
    struct DataFormState {
        bool LineStart = true;  // the next byte begins a line
        bool AfterCr = false;   // the last piece ended with a CR
    };
    // Gathers `text` in SMTP data form (RFC 5321 section 4.5.2): every line
    // break, CR LF, lone LF or lone CR, becomes CR LF, and a line that begins
    // with "." gets another in front. The pieces of one text may be cut
    // anywhere, a CR LF included.
    void QueueDataForm(const char* text, size_t length, DataFormState& state,
                       const SmtpCommandEntry* row);
    // The same for `units` of UTF-16 text in one piece, converted to UTF-8
    // (an unpaired surrogate as U+FFFD) on the way into DataBuf.
    void QueueWideDataForm(const char16_t* text, size_t units, const SmtpCommandEntry* row);
    // One body entry: UTF-8 text of its own, or UTF-16 text borrowed from the caller.
    struct BodyEntry {
        std::string Text;
        const char16_t* Wide = nullptr;
        size_t WideUnits = 0;
        bool WideOverlong = false;  // a line of Wide is over 998 octets in UTF-8
        bool WideEightBit = false;  // Wide holds a unit above 0x7F
        // The text's last character is a CR or an LF.
        bool EndsInLineBreak() const;
    };
    // Gathers one body entry in data form, quoted-printable encoded first when
    // asked to, and the CR LF that ends it; the `last` entry, which ends the
    // body, gets that CR LF only when it does not end in a line break already.
    void QueueBodyEntry(const BodyEntry& entry, bool quotedPrintable, bool last,
                        const SmtpCommandEntry* row);
    // Clears SendBuf after a line that carried credentials.
    void WipeSendBuf() noexcept;
    // Clears both buffers, as the destructor does.
    void WipeBuffers() noexcept;
    // Writes the text in SendBuf to the debug output, unless `row` is one of
    // the rows whose lines carry credentials. Both transports end with this.
    void WriteSendBufToDebugOutput(const SmtpCommandEntry* row) const;
    // One attempt of Connect: a socket of the address's family in `Socket`,
    // connected to `address` within ConnectWaitSeconds; raises the error of
    // the step that failed (ERR_CONNECT_TIMEOUT, or ERR_SELECT_FAILED with the
    // texts of a connect that failed on its way) and leaves the socket to the caller.
    void ConnectTo(const platform::SOCKADDR_INET& address);
    // The same for several addresses, in staggered attempts that race: the
    // first to connect is kept; when none does, the last address's error is
    // raised as ConnectTo raises it, and all of them share ConnectWaitSeconds.
    void ConnectToFirstOf(const std::vector<platform::SOCKADDR_INET>& addresses);
    // A stream socket for `address` with Nagle's algorithm off; INVALID_SOCKET
    // when none can be made.
    static platform::SOCKET OpenSocketFor(const platform::SOCKADDR_INET& address);
    // Raises the error of a connect's outcome (ConnectWithin's numbers); 0 returns.
    void RaiseConnectFailure(int outcome, int pendingError);
    // Drops the transport (a TLS one writes nothing) and closes the socket.
    void CloseSocket() noexcept;
    // The transport of the connection; the plain one on `Socket` until TLS
    // starts. Without a connection every wait of it fails as one on no socket.
    SmtpTransport& Stream();
    // FillRecvBuf's burst, done by `deadline` (the whole reply's) or raised.
    void ReceiveBurst(const WaitDeadline& deadline);
    // ReceiveReply without naming the row's step on a failure.
    int ReceiveWholeReply(const SmtpCommandEntry* row);

    // The name EHLO gives: the host name when it is a dotted domain
    // name, else the address literal of the connection's local address.
    std::string EhloName();
    // True when the last EHLO reply offers `keyword` (ReplyHasKeyword).
    bool EhloOffers(const char* keyword) const;

    // True when the sender or a recipient is an address in UTF-8 beyond ASCII,
    // which only a server offering SMTPUTF8 (RFC 6531) takes.
    bool AddressesNeedSmtpUtf8() const;
    // Raises ERR_NO_SENDER or ERR_NO_RECIPIENT_ADDRESS, naming the address,
    // when an address needs SMTPUTF8 and the server does not offer it.
    void RefuseAddressesTheServerCannotTake() const;

    // One command of the envelope sent in a group: its row and its line.
    struct PipelinedCommand {
        int32_t Command;
        std::string Line;
        std::string Address;  // the sender or recipient it names; empty for DATA
    };
    // MAIL FROM, the RCPT TOs and DATA for a server that offers PIPELINING:
    // as many lines as SendBuf holds in one write, then their replies in
    // order, each judged by its own row as in lock-step; the first refusal
    // is raised once the group's replies are read, and no later group goes
    // out. A 354 after a refusal leaves the connection unsound (the server
    // reads message data: no QUIT, no final dot). Returns after the 354.
    void SendPipelinedEnvelope(const std::vector<PipelinedCommand>& commands);
    // Reads the replies of the group [first, end) of `commands`; raises the
    // first refusal among them.
    void JudgePipelinedReplies(const std::vector<PipelinedCommand>& commands, size_t first,
                               size_t end);
    // After the final dot of a pipelined mail: the QUIT sent with it is
    // answered within its row's time-out, and the connection closed; a
    // failure there no longer matters to the mail.
    void EndPipelinedSession() noexcept;
    // After the 354: the header and body gathered in DataBuf with the final
    // dot (and, when `pipelining`, the QUIT), and the dot's reply judged.
    void SendMessageData(const std::string& header, BodyEncoding encoding, bool pipelining);

    void AuthLogin();
    void AuthPlain();
    void AuthCramMd5();
    void AuthDigestMd5();
    void AuthBearerToken();
    // Sends the AUTH line `head` + Base64 of `message` under `command`'s row,
    // in SendBuf-sized pieces, answers an error challenge with `errorAnswer`
    // and judges the server's final reply.
    void SendBearerToken(int32_t command, const char* head, const std::string& message,
                         const char* errorAnswer);
    // The DIGEST-MD5 values that come from outside the exchange: the client
    // nonce, and the digest-uri ("smtp/" and the server's address, raising
    // ERR_DIGEST_NO_SERVER_NAME when it cannot be read). Tests override them
    // to replay a known exchange.
    virtual std::string DigestClientNonce();
    virtual std::string DigestUri();

private:
    std::string HostName;
    std::string FromAddress;
    bool FromAddressHadControl = false;  // as Recipient::MailHadControl
    std::string FromName;
    std::string SubjectText;
    std::string UserLogin;
    std::string UserPassword;
    std::string OAuth2Token;
    // The server name and port of this session's connection, as Connect chose them.
    std::string SessionHost;
    uint16_t SessionPort = 0;
    std::string ServerName;
    uint16_t ServerPort = 0;
    bool AuthRequired = true;
    SmtpBuffer SendBuf;
    SmtpBuffer DataBuf;      // allocated with the first message data
    size_t QueuedBytes = 0;  // message data gathered at the start of DataBuf, not yet sent
    SmtpBuffer RecvBuf;
    platform::SOCKET Socket = platform::INVALID_SOCKET;
    // The time-outs `Socket` holds, for its bounded calls.
    platform::SocketTimeouts SocketHolds;
    bool EhloDone = false;
    // True from the TCP connection on, until the byte stream fails (a failed
    // or timed-out handshake, a wait that timed out, a reset or a close) or a
    // transmission of message data breaks off. Only a sound connection is
    // sent a QUIT: on any other the server is gone or not reading commands,
    // and the QUIT would wait in vain.
    bool ConnectionSound = false;
    // The reply to the last successful EHLO, kept as it arrived; the one after
    // STARTTLS replaces the first. STARTTLS, AUTH and the mechanisms are
    // looked up in it, never in RecvBuf, which later replies overwrite.
    std::string EhloReply;
    // Replies received beyond the one last read, while commands go in groups.
    std::string PendingReplies;
    // The capabilities of that reply the transfer asks for.
    bool Offers8BitMime = false;  // RFC 6152: the body may hold octets above 0x7F
    std::vector<Recipient> ToList;
    std::vector<Recipient> CcList;
    std::vector<BodyEntry> BodyLines;
    int32_t Security = SECURITY_PLAIN;
    std::shared_ptr<const TlsClientContext> TlsContext;  // shared with other clients
    std::unique_ptr<SmtpTransport> Transport;
    bool TlsResumed = false;
    bool SocketLibraryStarted = false;
    int32_t ConnectWaitSeconds = kConnectWaitSeconds;
    int32_t HandshakeWaitSeconds = kTlsHandshakeWaitSeconds;
};

// The reply's lines (CR LF dropped, joined by LF) and its enhanced status
// code (RFC 3463, from the last line that has one) into `failure`.
void DescribeReply(const char* reply, SmtpFailure& failure);

// True when `keyword` stands as a whole word of an extension line of `reply`.
bool ReplyHasKeyword(const char* reply, const char* keyword);

// True when `name` holds a dot and only letters, digits, hyphens and dots:
// a domain name a server takes as the client's EHLO name.
bool IsDottedDomainName(const std::string& name);

// Drops every CR and LF, so that a stored value cannot end a line early.
std::string StripLineBreaks(const char* text);

// True when the text holds a byte below 0x20 or the byte 0x7F; null holds none.
bool HasControlCharacter(const char* text);
