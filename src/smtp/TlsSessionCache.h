// SPDX-License-Identifier: MIT
// The TLS sessions a client context keeps for resumption: for each server
// (its name and port), the sessions its handshakes were given, each handed
// out once, so that a TLS 1.3 ticket is never used twice. The context owns
// one cache, so a context built from another trust store starts empty and no
// session outlives the roots its server was verified against.
//
// Safe by construction across threads: a session in the cache is a copy of
// its own, referenced by the cache alone; Take moves that one reference to
// the taker under the cache's lock, and eviction drops only references the
// cache holds. No session object is ever shared between the cache and a
// connection, or between two connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/Platform.h"

typedef struct ssl_session_st SSL_SESSION;

class TlsSessionCache {
public:
    // At most this many sessions per server, and this many servers; beyond
    // them the oldest are dropped.
    static constexpr size_t kSessionsPerServer = 4;
    static constexpr size_t kServers = 64;

    struct SessionFree {
        void operator()(SSL_SESSION* session) const noexcept;
    };
    // A session with its owner's reference.
    using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

    TlsSessionCache() = default;
    ~TlsSessionCache();
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;

    // What a session is kept under: the server's name as verified, and its port.
    static std::string Key(const std::string& serverName, uint16_t port);

    // Keeps a copy of `issued` for `key`, a session object of its own that
    // shares only the server's certificates (which no one changes) with the
    // connection that was given it: OpenSSL goes on changing a connection's
    // own session (it marks it no longer resumable when the connection ends
    // without a close alert). The caller keeps its reference. False when no
    // copy could be made; nothing is kept then.
    bool Put(const std::string& key, const SSL_SESSION* issued);
    // Hands over the newest session for `key` that can still be resumed: it
    // leaves the cache with the cache's reference, so the taker is its only
    // holder. Null when there is none.
    Session Take(const std::string& key);
    // How many sessions are kept for `key`.
    size_t Count(const std::string& key) const;

private:
    mutable platform::Mutex Lock;
    std::map<std::string, std::deque<Session>> Sessions;  // oldest first
    std::deque<std::string> ServersInOrder;               // oldest first
};
