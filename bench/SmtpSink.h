// SPDX-License-Identifier: MIT
// A minimal SMTP server on 127.0.0.1 for the send benchmarks: it accepts any
// sender, recipients and message, discards the data, and counts the messages
// it accepted. One thread per connection, blocking sockets, large reads, so
// that the sink is never what a benchmark measures.
//
// Plain mode announces nothing; TLS mode announces STARTTLS before the
// handshake and AUTH LOGIN (accepting any credentials) after it. With
// `pipelining` it also announces PIPELINING (RFC 2920) and AUTH PLAIN, as
// postfix does; its line reader takes commands that come several at a time.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zqbench {

class SmtpSink {
public:
    // `certFile` and `keyFile` (PEM) are required in TLS mode only.
    SmtpSink(bool tls, const std::string& certFile = "", const std::string& keyFile = "",
             bool pipelining = false);
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    uint16_t Port() const { return port_; }
    // Messages answered with 250 after their end-of-data marker.
    uint64_t Accepted() const { return accepted_.load(); }

private:
    void AcceptLoop();
    void Serve(int fd);

    bool tls_;
    bool pipelining_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> accepted_{0};
    std::mutex mutex_;
    std::condition_variable idle_;
    int active_ = 0;
};

}  // namespace zqbench
