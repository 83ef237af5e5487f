// SPDX-License-Identifier: MIT
// A scripted fake SMTP server for tests: listens on 127.0.0.1 (or another
// loopback address, ::1 included) at an ephemeral port and plays a script of
// steps on its own thread against the connections it accepts. It records every byte it receives
// (after STARTTLS: the decrypted bytes), so a test can assert the client's exact transcript, and it
// does what a real server cannot be made to do: chunked replies with pauses, silence, an abrupt
// close or a reset, tiny socket buffers.
//
// Typical use:
//   zqtest::FakeSmtpServer server;
//   server.Send("220 fake ESMTP\r\n").ExpectLine("EHLO host")
//         .Send("250 ok\r\n").Close();
//   server.Start();
//   ... connect a client to server.Port() ...
//   EXPECT_TRUE(server.WaitDone());
//   EXPECT_EQ(server.Transcript(), "EHLO host\r\n");
//   EXPECT_TRUE(server.Errors().empty());
//
// The script runs on the first accepted connection; AcceptNext() moves it on
// to a further connection. Every read waits at most a bounded time (see
// SetReadTimeout), so a script whose client never writes ends by itself with a
// recorded error instead of hanging the test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zqtest {

class FakeSmtpServer {
public:
    struct Options {
        // When above 0, SO_RCVBUF and SO_SNDBUF of the listening socket, set
        // before listen() so accepted connections start with these sizes (the
        // TCP window is fixed at the handshake; this is what makes a client's
        // send() accept only part of a text).
        int socketBufferBytes = 0;
        // Where it listens: an IPv4 or IPv6 loopback address, and a port (0:
        // an ephemeral one).
        std::string address = "127.0.0.1";
        uint16_t port = 0;
    };

    FakeSmtpServer();
    explicit FakeSmtpServer(const Options& options);
    // Stops the script (closing any connection) and joins the thread.
    ~FakeSmtpServer();
    FakeSmtpServer(const FakeSmtpServer&) = delete;
    FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

    // The port, in host order; known from construction on.
    uint16_t Port() const { return port_; }

    // ---- Script steps, appended in order before Start() ----------------------
    // Writes the bytes in one write (one TLS record once TLS is on).
    FakeSmtpServer& Send(std::string bytes);
    // Writes the bytes that `reply` returns when the script reaches this step,
    // so a reply can depend on what the client sent before (it may call Lines()).
    FakeSmtpServer& SendComputed(std::function<std::string()> reply);
    // Reads one line up to and including CR LF; records it (without CR LF) in Lines().
    FakeSmtpServer& ReadLine();
    // Reads one line and records an error unless it equals `expected` (CR LF excluded).
    FakeSmtpServer& ExpectLine(std::string expected);
    // Reads one line and records an error unless it begins with `prefix`.
    FakeSmtpServer& ExpectPrefix(std::string prefix);
    // Reads up to and including the next `terminator` among the bytes not yet
    // consumed by a read step (for example "\r\n.\r\n" after DATA).
    FakeSmtpServer& ReadUntil(std::string terminator);
    // Reads exactly `count` bytes.
    FakeSmtpServer& ReadBytes(size_t count);
    // Reads and records everything until the client closes (or the read time-out).
    FakeSmtpServer& Drain();
    // Writes the bytes one at a time (one TLS record each once TLS is on),
    // `millisecondsApart` apart: a server that trickles its reply.
    FakeSmtpServer& Trickle(const std::string& bytes, int millisecondsApart);
    // Sleeps; bytes the client sends meanwhile stay in the socket.
    FakeSmtpServer& Pause(int milliseconds);
    // Sends nothing until the client closes the connection or `maxMilliseconds`
    // pass; what the client sends meanwhile is read and recorded. Neither end
    // is an error.
    FakeSmtpServer& StaySilent(int maxMilliseconds = 30000);
    // Closes the connection; with TLS on, after sending the close alert.
    FakeSmtpServer& Close();
    // Closes the connection without a TLS close alert (an unexpected end of file).
    FakeSmtpServer& CloseWithoutAlert();
    // Closes with SO_LINGER 0, so the client sees a reset.
    FakeSmtpServer& Reset();
    // Runs the server side of a TLS handshake with this certificate and key (PEM).
    // The server issues no session tickets, so nothing reaches the client
    // unasked after the handshake.
    // A failed handshake is recorded in TlsFailures() and Errors() and ends the script.
    FakeSmtpServer& StartTls(std::string certFile, std::string keyFile);
    // Like StartTls, but a failed handshake (expected by the test) is recorded
    // in TlsFailures() only and not counted as an error.
    FakeSmtpServer& StartTlsExpectingFailure(std::string certFile, std::string keyFile);
    // Sets SO_RCVBUF and SO_SNDBUF of the current connection.
    FakeSmtpServer& ShrinkBuffers(int bytes);
    // Closes the current connection (if any) and accepts the next one.
    FakeSmtpServer& AcceptNext();
    // Runs `action` on the server thread at this point of the script.
    FakeSmtpServer& Do(std::function<void()> action);

    // Starts the thread: it accepts the first connection and plays the script.
    // After the last step the connection is closed.
    void Start();
    // Waits until the script has ended; false when `timeout` passed first.
    bool WaitDone(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The longest single wait of a read step or of an accept (default 10 s);
    // set before Start().
    void SetReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }

    // ---- What happened (safe to call at any time) --------------------------------
    // Every byte received, over all connections, in order.
    std::string Transcript() const;
    // The lines read by ReadLine/ExpectLine/ExpectPrefix, without CR LF.
    std::vector<std::string> Lines() const;
    // Script failures: a line that did not match, a read that timed out, an
    // unexpected close, a TLS handshake that failed. Empty for a clean run.
    std::vector<std::string> Errors() const;
    // Text of every failed server-side TLS handshake.
    std::vector<std::string> TlsFailures() const;
    // The SNI name the client sent in each successful handshake ("" for none).
    std::vector<std::string> TlsServerNames() const;
    // How many TLS close alerts the client sent.
    int TlsCloseAlerts() const { return tlsCloseAlerts_.load(); }
    // Number of connections accepted so far.
    int Connections() const { return connections_.load(); }
    bool Done() const { return done_.load(); }

    struct Step;
    class Connection;

private:
    void Run();
    bool Play(Connection& connection, size_t& index);
    FakeSmtpServer& Add(Step step);
    void RecordBytes(const char* data, size_t length);
    void RecordLine(std::string line);
    void RecordError(std::string error);
    void RecordTlsFailure(std::string failure);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::vector<Step> steps_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> tlsCloseAlerts_{0};
    std::chrono::milliseconds readTimeout_{10000};

    mutable std::mutex mutex_;
    std::condition_variable doneChanged_;
    std::string transcript_;
    std::vector<std::string> lines_;
    std::vector<std::string> errors_;
    std::vector<std::string> tlsFailures_;
    std::vector<std::string> tlsServerNames_;
};

}  // namespace zqtest
