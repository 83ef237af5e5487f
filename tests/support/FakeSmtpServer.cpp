// SPDX-License-Identifier: MIT
#include "support/FakeSmtpServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/TestSystem.h"

namespace zqtest {

// Plays a scripted SMTP server on a thread of its own. The chained calls only append Steps to
// steps_; Start() then launches Run(), which accepts a client, wraps it in a Connection and lets
// Play() carry out the steps until the script ends or asks for the next client. The script must be
// complete before Start(), because the thread reads steps_ without a lock. What the thread
// observes goes into records guarded by mutex_, and the accessors hand out copies. Waits are cut
// into slices so that stop_, set by the destructor, is noticed soon.
enum class StepKind {
    Send,
    SendComputed,
    ReadLine,
    ExpectLine,
    ExpectPrefix,
    ReadUntil,
    ReadBytes,
    Drain,
    Pause,
    StaySilent,
    Close,
    CloseWithoutAlert,
    Reset,
    StartTls,
    StartTlsExpectingFailure,
    ShrinkBuffers,
    AcceptNext,
    Do,
};

// The builders fill the first five members by position, so a new member belongs at the end with an
// initialiser, as reply has.
struct FakeSmtpServer::Step {
    StepKind kind;
    std::string text;    // bytes, expected line, prefix, terminator, certificate file
    std::string second;  // key file
    size_t count = 0;    // bytes, milliseconds
    std::function<void()> action;
    std::function<std::string()> reply{};  // SendComputed
};

namespace {

// Polls in short slices so that the destructor's stop request ends any wait.
constexpr int kSliceMs = 50;

// Empties this thread's OpenSSL error queue, oldest entry first, joined with "; ". A second call
// straight after it therefore finds nothing.
std::string OpenSslErrors() {
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text.empty() ? std::string("no OpenSSL error queued") : text;
}

void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
    sys::SetIoTimeouts(fd, static_cast<int>(timeout.count()));
}

}  // namespace

// One accepted connection, plain or (after StartTls) TLS.
class FakeSmtpServer::Connection {
public:
    // Takes over fd: the destructor closes it unless a step has done so before.
    Connection(FakeSmtpServer& server, int fd) : server_(server), fd_(fd) {
        SetTimeouts(fd_, server_.readTimeout_);
    }
    ~Connection() { CloseQuietly(); }

    bool Open() const { return fd_ >= 0; }

    // Waits for input; false on time-out (error recorded) or stop.
    bool WaitReadable(std::chrono::milliseconds timeout, bool* timedOut) {
        *timedOut = false;
        // OpenSSL may already hold decrypted bytes from an earlier record. The socket can then be
        // silent, and waiting on it would time out with data at hand.
        if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
            return true;
        }
        // The deadline is looked at only after a slice without input, so a wait can run over by up
        // to a slice: 120 ms ends after the third one, at about 150 ms.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!server_.stop_.load()) {
            int r = sys::Wait(fd_, false, kSliceMs);
            if (r > 0) {
                return true;
            }
            // timedOut stays false here, which lets ReadMore tell a failed wait from a time-out.
            if (r < 0) {
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                *timedOut = true;
                return false;
            }
        }
        return false;
    }

    // Reads what is there into pending_ and records it. Returns the bytes read,
    // 0 at the end of the stream, -1 on failure or time-out (`why` says which).
    long ReadMore(std::chrono::milliseconds timeout, std::string* why) {
        bool timedOut = false;
        // ReadToEnd and the StaySilent step compare `why` with the exact text "read timed out", so
        // a change to it must be made there too.
        if (!WaitReadable(timeout, &timedOut)) {
            *why = timedOut ? "read timed out" : "wait failed or server stopped";
            return -1;
        }
        char buffer[16384];
        long n;
        if (ssl_ != nullptr) {
            // SSL_get_error also looks at the thread's error queue, so an old entry left there
            // could make it misjudge this read.
            ERR_clear_error();
            int r = SSL_read(ssl_, buffer, sizeof buffer);
            if (r <= 0) {
                int e = SSL_get_error(ssl_, r);
                if (e == SSL_ERROR_ZERO_RETURN) {
                    // The counter is what tells an orderly TLS close from a bare end of stream,
                    // since both return 0.
                    server_.tlsCloseAlerts_.fetch_add(1);
                    return 0;
                }
                if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                    return 0;  // the peer closed without an alert
                }
                // Some OpenSSL releases report a missing close alert as this protocol error
                // instead of the form above; both are treated as the end of the stream.
                if (e == SSL_ERROR_SSL &&
                    ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                    ERR_clear_error();
                    return 0;
                }
                *why = "TLS read failed: " + OpenSslErrors();
                return -1;
            }
            n = r;
        } else {
            n = sys::Receive(fd_, buffer, sizeof buffer, why);
            if (n < 0) {
                return -1;
            }
        }
        if (n > 0) {
            // Under TLS these are the decrypted bytes. Read steps consume pending_, while the
            // server's transcript keeps everything.
            pending_.append(buffer, static_cast<size_t>(n));
            server_.RecordBytes(buffer, static_cast<size_t>(n));
        }
        return n;
    }

    // Makes sure pending_ holds `predicate`; false (error recorded) when the
    // stream ends or a read fails first.
    template <typename Predicate>
    bool ReadUntilPending(Predicate predicate, const char* what) {
        // The predicate is tested before any read, so bytes left over from an earlier read can
        // satisfy a step without touching the socket. Each read gets the full readTimeout_ anew.
        while (!predicate()) {
            std::string why;
            long n = ReadMore(server_.readTimeout_, &why);
            if (n == 0) {
                server_.RecordError(std::string(what) + ": the client closed the connection");
                return false;
            }
            if (n < 0) {
                server_.RecordError(std::string(what) + ": " + why);
                return false;
            }
        }
        return true;
    }

    // Only CR LF ends a line; a lone LF stays part of it.
    bool ReadLine(std::string* line) {
        if (!ReadUntilPending([&] { return pending_.find("\r\n") != std::string::npos; },
                              "reading a line")) {
            return false;
        }
        size_t end = pending_.find("\r\n");
        *line = pending_.substr(0, end);
        // What follows the line stays for the next step. With "EHLO a\r\nQUIT\r\n" pending, the
        // line ends at 6, 8 octets go, and "QUIT\r\n" remains, so pipelined commands need no
        // special care.
        pending_.erase(0, end + 2);
        return true;
    }

    // Consumes the terminator too. The text passed over appears in the transcript but not in
    // Lines().
    bool ReadUntil(const std::string& terminator) {
        if (!ReadUntilPending([&] { return pending_.find(terminator) != std::string::npos; },
                              "reading up to a terminator")) {
            return false;
        }
        pending_.erase(0, pending_.find(terminator) + terminator.size());
        return true;
    }

    // Takes exactly `count` octets and leaves any surplus pending; a count of 0 is met at once.
    bool ReadBytes(size_t count) {
        if (!ReadUntilPending([&] { return pending_.size() >= count; }, "reading bytes")) {
            return false;
        }
        pending_.erase(0, count);
        return true;
    }

    // Reads until the end of the stream, each read waiting at most `perRead`.
    bool ReadToEnd(std::chrono::milliseconds perRead, bool timeoutIsError) {
        // The time limit applies to each read, not to the whole, so a client that keeps sending
        // keeps this loop going.
        for (;;) {
            std::string why;
            long n = ReadMore(perRead, &why);
            if (n == 0) {
                pending_.clear();
                return true;
            }
            if (n < 0) {
                if (timeoutIsError || why != "read timed out") {
                    server_.RecordError("draining: " + why);
                    return false;
                }
                return true;
            }
        }
    }

    bool Send(const std::string& bytes) {
        if (ssl_ != nullptr) {
            ERR_clear_error();
            // SSL_write in its default mode reports success only when the whole buffer is written,
            // so TLS needs no loop like the one below.
            int r = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            if (r <= 0) {
                server_.RecordError("TLS write failed: " + OpenSslErrors());
                return false;
            }
            return true;
        }
        // One call may take only part of the bytes: of 10 it may take 4, and the next call then
        // starts at offset 4 with 6 left.
        size_t offset = 0;
        while (offset < bytes.size()) {
            std::string why;
            long n = sys::SendSome(fd_, bytes.data() + offset, bytes.size() - offset, &why);
            if (n < 0) {
                server_.RecordError(why);
                return false;
            }
            offset += static_cast<size_t>(n);
        }
        return true;
    }

    bool StartTls(const std::string& certFile, const std::string& keyFile, bool failureExpected) {
        // Octets already read from the socket would be lost to OpenSSL, which reads the handshake
        // from the socket itself. The client must therefore wait for the server's go-ahead before
        // it starts TLS.
        if (!pending_.empty()) {
            server_.RecordError("the client sent bytes before the TLS handshake");
            return false;
        }
        ctx_ = SSL_CTX_new(TLS_server_method());
        // The server takes any key, so that the client's own floor is what
        // refuses a weak one.
        if (ctx_ != nullptr) SSL_CTX_set_security_level(ctx_, 0);
        if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            server_.RecordError("TLS server set-up failed: " + OpenSslErrors());
            return false;
        }
        // Under TLS 1.3 a server sends session tickets on its own after the handshake; with none,
        // only what the script asks for follows it.
        SSL_CTX_set_num_tickets(ctx_, 0);
        ssl_ = SSL_new(ctx_);
        // SSL_set_fd does not make OpenSSL the owner of the socket, so CloseQuietly closes fd_
        // separately.
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
            server_.RecordError("TLS server set-up failed: " + OpenSslErrors());
            return false;
        }
        ERR_clear_error();
        int r = SSL_accept(ssl_);
        if (r != 1) {
            std::string failure = "TLS handshake failed (" +
                                  std::to_string(SSL_get_error(ssl_, r)) + "): " + OpenSslErrors();
            // Every failed handshake is listed in TlsFailures(); it is listed in Errors() as well
            // only when the script did not expect it.
            server_.RecordTlsFailure(failure);
            if (!failureExpected) {
                server_.RecordError(failure);
            }
            // With ssl_ gone, closing the connection cannot attempt a TLS shutdown on a session
            // that was never set up. ctx_ is left for CloseQuietly.
            SSL_free(ssl_);
            ssl_ = nullptr;
            return false;
        }
        // The name belongs to the SSL object, hence the copy. A client that sends no name adds an
        // empty entry, so there is one entry for each completed handshake.
        const char* sni = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
        std::lock_guard<std::mutex> lock(server_.mutex_);
        server_.tlsServerNames_.emplace_back(sni != nullptr ? sni : "");
        return true;
    }

    void ShrinkBuffers(int bytes) { sys::SetBufferSizes(fd_, bytes); }

    // A single SSL_shutdown sends the close alert and does not wait for the client's; without
    // `alert` a TLS client sees the stream simply end.
    void Close(bool alert) {
        if (ssl_ != nullptr && alert) {
            ERR_clear_error();
            SSL_shutdown(ssl_);
        }
        CloseQuietly();
    }

    // The option must be set while the socket is still open, because it changes what the close
    // does. No TLS alert is sent first.
    void Reset() {
        if (fd_ >= 0) {
            sys::SetAbortiveClose(fd_);
        }
        CloseQuietly();
    }

private:
    // Safe to repeat, since each handle is cleared once released; the destructor runs this again
    // after a Close step. The fd_ of -1 is what Open() tests.
    void CloseQuietly() {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (ctx_ != nullptr) {
            SSL_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        if (fd_ >= 0) {
            sys::Close(fd_);
            fd_ = -1;
        }
    }

    // The server outlives every Connection: these live on its thread, which ~FakeSmtpServer joins.
    FakeSmtpServer& server_;
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string pending_;  // received, not yet consumed by a read step
};

FakeSmtpServer::FakeSmtpServer() : FakeSmtpServer(Options{}) {}

// The socket listens and port_ is set before Start(), so a test can read the port, and a client
// can connect, before the thread runs.
FakeSmtpServer::FakeSmtpServer(const Options& options) {
    std::string why;
    listenFd_ =
        sys::ListenOn(options.address, options.port, 16, options.socketBufferBytes, &port_, &why);
    if (listenFd_ == sys::kNoSocket) {
        throw std::runtime_error("FakeSmtpServer: " + why);
    }
}

// The order matters: the thread may be waiting on listenFd_, so it is told to stop and joined
// before the socket is closed. joinable() is false when Start() was never called.
FakeSmtpServer::~FakeSmtpServer() {
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ != sys::kNoSocket) {
        sys::Close(listenFd_);
    }
}

// Must not be called once the script runs, not even from a Do action: Play() holds a reference
// into steps_, which push_back may move.
FakeSmtpServer& FakeSmtpServer::Add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

FakeSmtpServer& FakeSmtpServer::Send(std::string bytes) {
    return Add({StepKind::Send, std::move(bytes), {}, 0, {}});
}
FakeSmtpServer& FakeSmtpServer::SendComputed(std::function<std::string()> reply) {
    // The braces cover only the first five members, so reply is set on its own afterwards.
    Step step{StepKind::SendComputed, {}, {}, 0, {}};
    step.reply = std::move(reply);
    return Add(std::move(step));
}
FakeSmtpServer& FakeSmtpServer::ReadLine() { return Add({StepKind::ReadLine, {}, {}, 0, {}}); }
FakeSmtpServer& FakeSmtpServer::ExpectLine(std::string expected) {
    return Add({StepKind::ExpectLine, std::move(expected), {}, 0, {}});
}
FakeSmtpServer& FakeSmtpServer::ExpectPrefix(std::string prefix) {
    return Add({StepKind::ExpectPrefix, std::move(prefix), {}, 0, {}});
}
FakeSmtpServer& FakeSmtpServer::ReadUntil(std::string terminator) {
    return Add({StepKind::ReadUntil, std::move(terminator), {}, 0, {}});
}
FakeSmtpServer& FakeSmtpServer::ReadBytes(size_t count) {
    return Add({StepKind::ReadBytes, {}, {}, count, {}});
}
FakeSmtpServer& FakeSmtpServer::Drain() { return Add({StepKind::Drain, {}, {}, 0, {}}); }
// Adds two steps for each byte: "ab" with 10 becomes send "a", pause 10, send "b", pause 10. The
// last byte is followed by a pause too.
FakeSmtpServer& FakeSmtpServer::Trickle(const std::string& bytes, int millisecondsApart) {
    for (char byte : bytes) {
        Send(std::string(1, byte));
        Pause(millisecondsApart);
    }
    return *this;
}
FakeSmtpServer& FakeSmtpServer::Pause(int milliseconds) {
    return Add({StepKind::Pause, {}, {}, static_cast<size_t>(milliseconds), {}});
}
FakeSmtpServer& FakeSmtpServer::StaySilent(int maxMilliseconds) {
    return Add({StepKind::StaySilent, {}, {}, static_cast<size_t>(maxMilliseconds), {}});
}
FakeSmtpServer& FakeSmtpServer::Close() { return Add({StepKind::Close, {}, {}, 0, {}}); }
FakeSmtpServer& FakeSmtpServer::CloseWithoutAlert() {
    return Add({StepKind::CloseWithoutAlert, {}, {}, 0, {}});
}
FakeSmtpServer& FakeSmtpServer::Reset() { return Add({StepKind::Reset, {}, {}, 0, {}}); }
FakeSmtpServer& FakeSmtpServer::StartTls(std::string certFile, std::string keyFile) {
    return Add({StepKind::StartTls, std::move(certFile), std::move(keyFile), 0, {}});
}
FakeSmtpServer& FakeSmtpServer::StartTlsExpectingFailure(std::string certFile,
                                                         std::string keyFile) {
    return Add(
        {StepKind::StartTlsExpectingFailure, std::move(certFile), std::move(keyFile), 0, {}});
}
FakeSmtpServer& FakeSmtpServer::ShrinkBuffers(int bytes) {
    return Add({StepKind::ShrinkBuffers, {}, {}, static_cast<size_t>(bytes), {}});
}
FakeSmtpServer& FakeSmtpServer::AcceptNext() { return Add({StepKind::AcceptNext, {}, {}, 0, {}}); }
FakeSmtpServer& FakeSmtpServer::Do(std::function<void()> action) {
    return Add({StepKind::Do, {}, {}, 0, std::move(action)});
}

// To be called once: assigning to a std::thread that is still joinable ends the program.
void FakeSmtpServer::Start() { thread_ = std::thread(&FakeSmtpServer::Run, this); }

// Returns at once if the script has already ended, and false if the time runs out first. A true
// result means only that the thread is done; whether the script went well is in Errors().
bool FakeSmtpServer::WaitDone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return doneChanged_.wait_for(lock, timeout, [this] { return done_.load(); });
}

void FakeSmtpServer::Run() {
    // A write to a client that has gone must come back as EPIPE here, never
    // as a signal that ends the test program (OpenSSL's socket BIO uses write()).
    sys::IgnoreBrokenPipeOnThisThread();

    // Kept outside the loop so that each new connection goes on in the script where the last one
    // stopped.
    size_t index = 0;
    bool acceptAnother = true;
    while (acceptAnother) {
        // Accept the connection the next part of the script plays on.
        int fd = -1;
        // Each connection gets a fresh readTimeout_ in which to arrive.
        auto deadline = std::chrono::steady_clock::now() + readTimeout_;
        while (!stop_.load()) {
            if (sys::Wait(listenFd_, false, kSliceMs) > 0) {
                fd = sys::Accept(listenFd_);
                // A failed accept, as when the client has already gone, is no error in itself: the
                // loop waits on until the deadline.
                if (fd != sys::kNoSocket) {
                    break;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                RecordError("no client connected");
                break;
            }
        }
        // Reached after the deadline, which has recorded its error, or after a stop request, which
        // records none.
        if (fd < 0) {
            break;
        }
        connections_.fetch_add(1);
        // Lives for one turn of the loop, so its socket is closed before done_ is set and before
        // WaitDone() can return true.
        Connection connection(*this, fd);
        acceptAnother = Play(connection, index);
    }
    // done_ changes under the mutex that WaitDone() waits with; otherwise the change could fall
    // between its test and its sleep, and the wake-up would be missed.
    std::lock_guard<std::mutex> lock(mutex_);
    done_.store(true);
    doneChanged_.notify_all();
}

// Plays steps from `index` on until the script ends or a step fails (false),
// or an AcceptNext step asks for the next connection (true).
bool FakeSmtpServer::Play(Connection& connection, size_t& index) {
    // Skips the rest of the script, since later steps would only report errors that follow from
    // the first.
    auto abort = [&] {
        index = steps_.size();
        return false;
    };
    while (index < steps_.size() && !stop_.load()) {
        // Advanced before the step is played, so after AcceptNext the index already points at the
        // first step for the next connection.
        const Step& step = steps_[index++];
        // These three kinds need no open connection; any other step after a close is a mistake in
        // the script and ends it.
        if (!connection.Open() && step.kind != StepKind::AcceptNext && step.kind != StepKind::Do &&
            step.kind != StepKind::Pause) {
            RecordError("script step after the connection was closed");
            return abort();
        }
        std::string line;
        switch (step.kind) {
            case StepKind::Send:
                if (!connection.Send(step.text)) {
                    return abort();
                }
                break;
            case StepKind::SendComputed:
                // The reply is computed when the step is reached, on the server's thread and with
                // mutex_ free, so it may call Lines() and will find the line just read. An
                // exception that escapes it ends the program.
                if (!connection.Send(step.reply())) {
                    return abort();
                }
                break;
            case StepKind::ReadLine:
            case StepKind::ExpectLine:
            case StepKind::ExpectPrefix:
                if (!connection.ReadLine(&line)) {
                    return abort();
                }
                RecordLine(line);
                // A wrong line is recorded but the script goes on, so the client still gets its
                // replies; only a failed read ends the script.
                if (step.kind == StepKind::ExpectLine && line != step.text) {
                    RecordError("expected line '" + step.text + "', got '" + line + "'");
                }
                // A line shorter than the prefix compares unequal, and case counts: "ehlo x" does
                // not match "EHLO ".
                if (step.kind == StepKind::ExpectPrefix &&
                    line.compare(0, step.text.size(), step.text) != 0) {
                    RecordError("expected a line beginning '" + step.text + "', got '" + line +
                                "'");
                }
                break;
            case StepKind::ReadUntil:
                if (!connection.ReadUntil(step.text)) {
                    return abort();
                }
                break;
            case StepKind::ReadBytes:
                if (!connection.ReadBytes(step.count)) {
                    return abort();
                }
                break;
            case StepKind::Drain:
                // Here a client that goes quiet without closing is an error, after readTimeout_
                // without data.
                if (!connection.ReadToEnd(readTimeout_, true)) {
                    return abort();
                }
                connection.Close(false);
                break;
            case StepKind::Pause: {
                auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(step.count);
                // Sleeps in slices to notice stop_: 120 ms becomes 50, 50 and 20. The loop test
                // keeps the remaining time positive.
                for (auto now = std::chrono::steady_clock::now(); !stop_.load() && now < until;
                     now = std::chrono::steady_clock::now()) {
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        until - now, std::chrono::milliseconds(kSliceMs)));
                }
                break;
            }
            // Goes on reading without answering, so what the client sends still reaches the
            // transcript and stays pending for a later read step. If the client keeps the
            // connection open up to the limit, it remains usable.
            case StepKind::StaySilent: {
                auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(step.count);
                bool closed = false;
                while (!closed && !stop_.load() && std::chrono::steady_clock::now() < until) {
                    std::string why;
                    long n = connection.ReadMore(std::chrono::milliseconds(kSliceMs), &why);
                    if (n == 0) {
                        closed = true;
                    } else if (n < 0 && why != "read timed out") {
                        closed = true;  // a reset by the client ends the silence too
                    }
                }
                if (closed) {
                    connection.Close(false);
                }
                break;
            }
            case StepKind::Close:
                connection.Close(true);
                break;
            case StepKind::CloseWithoutAlert:
                connection.Close(false);
                break;
            case StepKind::Reset:
                connection.Reset();
                break;
            case StepKind::StartTls:
            case StepKind::StartTlsExpectingFailure:
                // Even an expected failure returns false and ends the script, so steps placed
                // after it run only if the handshake succeeds.
                if (!connection.StartTls(step.text, step.second,
                                         step.kind == StepKind::StartTlsExpectingFailure)) {
                    return abort();
                }
                break;
            case StepKind::ShrinkBuffers:
                connection.ShrinkBuffers(static_cast<int>(step.count));
                break;
            case StepKind::AcceptNext:
                // Does nothing if an earlier step has closed the connection. The true returned
                // next sends Run() back to accept.
                connection.Close(false);
                return true;
            case StepKind::Do:
                // Runs on the server's thread without mutex_ held, so the action may use the
                // accessors, but it must not destroy the server, which would join its own thread.
                step.action();
                break;
        }
    }
    // The script has ended or a stop was requested; a connection still open is closed by its
    // destructor in Run().
    return false;
}

// The bytes of successive connections run together here, with nothing to mark where one ends.
void FakeSmtpServer::RecordBytes(const char* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_.append(data, length);
}

void FakeSmtpServer::RecordLine(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}

void FakeSmtpServer::RecordError(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(error));
}

void FakeSmtpServer::RecordTlsFailure(std::string failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    tlsFailures_.push_back(std::move(failure));
}

std::vector<std::string> FakeSmtpServer::TlsServerNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tlsServerNames_;
}

// Returns a copy made under the lock, as the other accessors do, so it can be called while the
// script is still running.
std::string FakeSmtpServer::Transcript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
}

std::vector<std::string> FakeSmtpServer::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> FakeSmtpServer::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<std::string> FakeSmtpServer::TlsFailures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tlsFailures_;
}

}  // namespace zqtest
