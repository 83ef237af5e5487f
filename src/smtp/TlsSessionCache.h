// SPDX-License-Identifier: MIT
// The TLS sessions a client context keeps for resumption: for each server
// (its name and port), the sessions its handshakes were given, each handed
// out once, so that a TLS 1.3 ticket is never used twice. The context owns
// one cache, so a context built from another trust store starts empty and no
// session outlives the roots its server was verified against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/Platform.h"

typedef struct ssl_session_st SSL_SESSION;

class TlsSessionCache {
public:
    // At most this many sessions per server, and this many servers; beyond
    // them the oldest are dropped.
    static constexpr size_t kSessionsPerServer = 4;
    static constexpr size_t kServers = 64;

    TlsSessionCache() = default;
    ~TlsSessionCache();
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;

    // What a session is kept under: the server's name as verified, and its port.
    static std::string Key(const std::string& serverName, uint16_t port);

    // Keeps `session` for `key`; the caller's reference becomes the cache's.
    void Put(const std::string& key, SSL_SESSION* session);
    // Takes the newest session for `key` that can still be resumed out of the
    // cache; the caller owns its reference. Null when there is none.
    SSL_SESSION* Take(const std::string& key);
    // How many sessions are kept for `key`.
    size_t Count(const std::string& key) const;

private:
    mutable platform::Mutex Lock;
    std::map<std::string, std::deque<SSL_SESSION*>> Sessions;  // oldest first
    std::deque<std::string> ServersInOrder;                    // oldest first
};
