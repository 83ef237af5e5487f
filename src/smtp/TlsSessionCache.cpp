// SPDX-License-Identifier: MIT
#include "smtp/TlsSessionCache.h"

#include <openssl/ssl.h>

#include <ctime>
#include <mutex>

namespace {

// A session the server would no longer take, or one that cannot be resumed.
bool Expired(const SSL_SESSION* session) {
    if (SSL_SESSION_is_resumable(session) != 1) {
        return true;
    }
    const time_t now = std::time(nullptr);
    // A session made at 1000 with a timeout of 300 counts as expired from 1300 on.
    return static_cast<long long>(SSL_SESSION_get_time(session)) +
               static_cast<long long>(SSL_SESSION_get_timeout(session)) <=
           static_cast<long long>(now);
}

// A session object of its own with the contents of `session`: its fields,
// secret and ticket copied, so that nothing OpenSSL later does to the
// connection's session reaches it. Only the server's certificates are
// shared, by reference: OpenSSL never changes a certificate after the
// handshake verified it, and counts its references atomically. Writing the
// session out and reading it back would parse the certificate's key anew:
// 1.7 million instructions a mail, a third of a resumed STARTTLS mail.
TlsSessionCache::Session CopyOf(const SSL_SESSION* session) {
    return TlsSessionCache::Session(SSL_SESSION_dup(session));
}

}  // namespace

void TlsSessionCache::SessionFree::operator()(SSL_SESSION* session) const noexcept {
    SSL_SESSION_free(session);
}

TlsSessionCache::~TlsSessionCache() = default;

std::string TlsSessionCache::Key(const std::string& serverName, uint16_t port) {
    // A name holds no NUL, so the two parts cannot run into each other.
    return serverName + '\0' + std::to_string(port);
}

bool TlsSessionCache::Put(const std::string& key, const SSL_SESSION* issued) {
    // Copied before the lock: the copy is this thread's until it is kept.
    Session copy = CopyOf(issued);
    if (!copy) {
        return false;
    }
    // What is dropped is freed after the lock is let go.
    std::deque<Session> dropped;
    std::lock_guard<platform::Mutex> lock(Lock);
    auto found = Sessions.find(key);
    if (found == Sessions.end()) {
        if (ServersInOrder.size() >= kServers) {
            auto oldest = Sessions.find(ServersInOrder.front());
            dropped = std::move(oldest->second);
            Sessions.erase(oldest);
            ServersInOrder.pop_front();
        }
        found = Sessions.emplace(key, std::deque<Session>()).first;
        ServersInOrder.push_back(key);
    }
    std::deque<Session>& kept = found->second;
    if (kept.size() >= kSessionsPerServer) {
        dropped.push_back(std::move(kept.front()));
        kept.pop_front();
    }
    kept.push_back(std::move(copy));
    return true;
}

TlsSessionCache::Session TlsSessionCache::Take(const std::string& key) {
    std::lock_guard<platform::Mutex> lock(Lock);
    auto found = Sessions.find(key);
    if (found == Sessions.end()) {
        return nullptr;
    }
    std::deque<Session>& kept = found->second;
    while (!kept.empty()) {
        Session newest = std::move(kept.back());
        kept.pop_back();
        if (!Expired(newest.get())) {
            return newest;
        }
    }
    return nullptr;
}

size_t TlsSessionCache::Count(const std::string& key) const {
    std::lock_guard<platform::Mutex> lock(Lock);
    const auto found = Sessions.find(key);
    return found == Sessions.end() ? 0 : found->second.size();
}
