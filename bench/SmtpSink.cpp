// SPDX-License-Identifier: MIT
#include "SmtpSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zqbench {
namespace {

// Large reads keep the sink's share of a 64 MiB transfer small.
constexpr size_t kReadSize = 256 * 1024;

// Exits the whole process with status 3, so a failed setup never hands back a half-built sink. The
// status differs from the 0 and 1 that the stress program's main returns.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "SmtpSink: %s\n", what);
    std::exit(3);
}

// One client connection: a byte stream that may switch to TLS, a read
// buffer, and the line and data-end scanning the protocol needs.
class Connection {
public:
    // Takes over `fd`, which the destructor closes, but only borrows `context`, which is null in
    // plain mode and must outlive the connection.
    Connection(int fd, SSL_CTX* context) : fd_(fd), context_(context), buffer_(kReadSize) {}
    ~Connection() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        close(fd_);
    }

    // Once `ssl_` is set, Write and Fill go through TLS. It stays set when the handshake fails, so
    // the caller must drop the connection on false.
    bool StartTls() {
        ssl_ = SSL_new(context_);
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
        return SSL_accept(ssl_) == 1;
    }
    bool Secure() const { return ssl_ != nullptr; }

    bool Write(const char* text) {
        size_t length = std::strlen(text);
        // A send may take only part of the text, so the loop goes on from the first unsent byte.
        while (length > 0) {
            const long sent = ssl_ != nullptr ? SSL_write(ssl_, text, static_cast<int>(length))
                                              : send(fd_, text, length, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            text += sent;
            length -= static_cast<size_t>(sent);
        }
        return true;
    }

    // The next line without its CR LF; false when the client has gone.
    bool ReadLine(std::string& line) {
        for (;;) {
            // Recomputed on each pass, because Fill may move the unread bytes to the front of the
            // buffer.
            const char* start = buffer_.data() + begin_;
            const void* lf = std::memchr(start, '\n', end_ - begin_);
            if (lf != nullptr) {
                const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start);
                // For "QUIT\r\n" the LF is at 5: the line gets 4 characters and `begin_` moves by
                // 6. The length test keeps a bare LF from looking at the byte before `start`.
                line.assign(start, length > 0 && start[length - 1] == '\r' ? length - 1 : length);
                begin_ += length + 1;
                return true;
            }
            if (!Fill()) return false;
        }
    }

    // Discards message data up to and including the CR LF "." CR LF that ends
    // it (the CR LF before the period is the last line's own).
    bool SkipData() {
        static const char kEnd[] = "\r\n.\r\n";
        // The data begins at a line start, as if a CR LF came before it.
        char tail[4] = {'\r', '\n', 0, 0};
        // With these two bytes an empty message, just ".\r\n", already completes the marker.
        size_t tailLength = 2;
        for (;;) {
            const char* start = buffer_.data() + begin_;
            const size_t available = end_ - begin_;
            // The marker may straddle the previous read and this one.
            char seam[8];
            // The seam joins up to four old bytes and four new ones. That is enough, since a
            // five-byte marker split between reads has at most four on either side.
            std::memcpy(seam, tail, tailLength);
            const size_t head = available < 4 ? available : 4;
            std::memcpy(seam + tailLength, start, head);
            const void* hit = memmem(seam, tailLength + head, kEnd, 5);
            if (hit != nullptr) {
                const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - seam);
                // Only the marker's bytes from this read are consumed. With a tail of "x\r\n." and
                // new bytes "\r\n", the hit is at 1 and 1 + 5 - 4 = 2. The tail is shorter than
                // the marker, so the result is never below 1.
                begin_ += at + 5 - tailLength;
                return true;
            }
            // Searched after the seam, whose hit would end earlier in the stream. Bytes behind the
            // marker stay buffered for the next ReadLine.
            hit = memmem(start, available, kEnd, 5);
            if (hit != nullptr) {
                begin_ += static_cast<size_t>(static_cast<const char*>(hit) - start) + 5;
                return true;
            }
            // Keep the last four bytes seen for the next seam.
            if (available >= 4) {
                std::memcpy(tail, start + available - 4, 4);
                tailLength = 4;
            } else {
                // A short read pushes out only as many old bytes as it must: with four kept and
                // one new, `keep` is 3. With nothing new, as when DATA was the last line buffered,
                // the tail stays as it is.
                const size_t keep = tailLength + available > 4 ? 4 - available : tailLength;
                std::memmove(tail, tail + tailLength - keep, keep);
                std::memcpy(tail + keep, start, available);
                tailLength = keep + available;
            }
            // The tail now holds all that matters of these bytes, so the next read can use the
            // whole buffer.
            begin_ = end_ = 0;
            if (!Fill()) return false;
        }
    }

private:
    // Makes room if needed, then appends the result of one blocking read. Returns false when the
    // peer closed, the read failed or an unfinished line fills the buffer.
    bool Fill() {
        if (begin_ == end_) {
            begin_ = end_ = 0;
        } else if (end_ == buffer_.size()) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (end_ == buffer_.size()) return false;  // a line longer than the buffer
        }
        // Never zero here, which matters because a read of zero bytes would look like a closed
        // connection.
        const size_t room = buffer_.size() - end_;
        const long received = ssl_ != nullptr
                                  ? SSL_read(ssl_, buffer_.data() + end_, static_cast<int>(room))
                                  : recv(fd_, buffer_.data() + end_, room, 0);
        if (received <= 0) return false;
        end_ += static_cast<size_t>(received);
        return true;
    }

    int fd_;
    SSL_CTX* context_;
    SSL* ssl_ = nullptr;
    std::vector<char> buffer_;
    // Unread bytes lie in [`begin_`, `end_`), with `begin_` <= `end_` <= the buffer's fixed size.
    size_t begin_ = 0;
    size_t end_ = 0;
};

bool StartsWith(const std::string& line, const char* prefix) {
    // Ignores case and compares the prefix alone, so "data" matches "DATA", and so does a longer
    // word that begins with it.
    return strncasecmp(line.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

SmtpSink::SmtpSink(bool tls, const std::string& certFile, const std::string& keyFile,
                   bool pipelining)
    : tls_(tls), pipelining_(pipelining) {
    // A client that closes right after QUIT must not end the sink: OpenSSL's
    // writes of a closing alert would raise SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls_) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (context_ == nullptr ||
            SSL_CTX_use_certificate_chain_file(context_, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            Fail("cannot set up the TLS context");
        }
    }
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname then writes the chosen
    // port back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the TLS context at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

SmtpSink::~SmtpSink() {
    // Set before the shutdown, so that when accept fails the loop sees the flag and returns
    // instead of trying again.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    // Closed only after the join, so the acceptor cannot call accept on a descriptor number that
    // has been reused.
    close(listener_);
    std::unique_lock<std::mutex> lock(mutex_);
    // The detached threads use this object, so it must outlive them. No new ones can start after
    // the join, but a client that keeps its connection open holds up the destructor.
    idle_.wait(lock, [this] { return active_ == 0; });
    lock.unlock();
    SSL_CTX_free(context_);
}

void SmtpSink::AcceptLoop() {
    while (!stopping_) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // Replies are single small writes; the client should see each at once.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        {
            // Counted before the thread starts; otherwise the destructor could see zero while a
            // connection is about to be served.
            std::lock_guard<std::mutex> lock(mutex_);
            ++active_;
        }
        std::thread([this, fd] {
            // When Serve returns, its Connection has already freed the TLS state and closed the
            // socket, so the count falls only after the context is out of use.
            Serve(fd);
            std::lock_guard<std::mutex> lock(mutex_);
            --active_;
            // Notified under the lock, so the waiting destructor cannot go on and destroy `idle_`
            // during this call.
            idle_.notify_all();
        }).detach();
    }
}

// Answers one command per pass until QUIT, a failed read or a failed write; each return closes the
// socket through the Connection.
void SmtpSink::Serve(int fd) {
    Connection connection(fd, context_);
    if (!connection.Write("220 sink ESMTP ready\r\n")) return;
    std::string line;
    while (connection.ReadLine(line)) {
        bool ok = true;
        if (StartsWith(line, "EHLO") || StartsWith(line, "HELO")) {
            // "250-" marks a reply line with more to follow and "250 " the last one, so this
            // optional line must stay in the middle.
            const std::string more = pipelining_ ? "250-PIPELINING\r\n" : "";
            if (!tls_) {
                ok = connection.Write(("250-sink\r\n" + more + "250 8BITMIME\r\n").c_str());
            } else if (!connection.Secure()) {
                ok = connection.Write(("250-sink\r\n" + more + "250 STARTTLS\r\n").c_str());
            } else {
                const char* auth = pipelining_ ? "250 AUTH PLAIN LOGIN\r\n" : "250 AUTH LOGIN\r\n";
                ok = connection.Write(("250-sink\r\n" + more + auth).c_str());
            }
        } else if (tls_ && StartsWith(line, "STARTTLS")) {
            // The 220 must go out in plain text before the handshake begins. The client's next
            // EHLO then finds Secure() true and is offered AUTH.
            ok = connection.Write("220 go ahead\r\n") && connection.StartTls();
        } else if (StartsWith(line, "AUTH LOGIN")) {
            // With an initial response the user name has come already.
            const bool initial = line.size() > std::strlen("AUTH LOGIN");
            std::string answer;
            ok = (initial ||
                  (connection.Write("334 VXNlcm5hbWU6\r\n") && connection.ReadLine(answer))) &&
                 connection.Write("334 UGFzc3dvcmQ6\r\n") && connection.ReadLine(answer) &&
                 connection.Write("235 authenticated\r\n");
        } else if (StartsWith(line, "AUTH PLAIN")) {
            // Any credentials; without an initial response they come next.
            std::string answer;
            // A bare "AUTH PLAIN" has 10 characters, not more than the 11 of the prefix with its
            // space, so it gets the 334 prompt.
            ok = (line.size() > std::strlen("AUTH PLAIN ") ||
                  (connection.Write("334 \r\n") && connection.ReadLine(answer))) &&
                 connection.Write("235 authenticated\r\n");
        } else if (StartsWith(line, "MAIL FROM:") || StartsWith(line, "RCPT TO:") ||
                   StartsWith(line, "RSET") || StartsWith(line, "NOOP")) {
            ok = connection.Write("250 ok\r\n");
        } else if (StartsWith(line, "DATA")) {
            ok = connection.Write("354 end with <CRLF>.<CRLF>\r\n") && connection.SkipData();
            if (ok) {
                // Counted before the reply is sent, so a client that has read its 250 finds the
                // message in Accepted().
                accepted_.fetch_add(1);
                ok = connection.Write("250 queued\r\n");
            }
        } else if (StartsWith(line, "QUIT")) {
            connection.Write("221 bye\r\n");
            return;
        } else {
            ok = connection.Write("500 unknown command\r\n");
        }
        if (!ok) return;
    }
}

}  // namespace zqbench
