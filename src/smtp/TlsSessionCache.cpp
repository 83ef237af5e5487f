// SPDX-License-Identifier: MIT
#include "smtp/TlsSessionCache.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <ctime>

namespace {

// A session the server would no longer take, or one that cannot be resumed.
bool Expired(const SSL_SESSION* session) {
    if (SSL_SESSION_is_resumable(session) != 1) {
        return true;
    }
    const time_t now = std::time(nullptr);
    return static_cast<long long>(SSL_SESSION_get_time(session)) +
               static_cast<long long>(SSL_SESSION_get_timeout(session)) <=
           static_cast<long long>(now);
}

}  // namespace

TlsSessionCache::~TlsSessionCache() {
    for (auto& entry : Sessions) {
        for (SSL_SESSION* session : entry.second) {
            SSL_SESSION_free(session);
        }
    }
}

std::string TlsSessionCache::Key(const std::string& serverName, uint16_t port) {
    // A name holds no NUL, so the two parts cannot run into each other.
    return serverName + '\0' + std::to_string(port);
}

void TlsSessionCache::Put(const std::string& key, SSL_SESSION* session) {
    std::lock_guard<platform::Mutex> lock(Lock);
    auto found = Sessions.find(key);
    if (found == Sessions.end()) {
        if (ServersInOrder.size() >= kServers) {
            auto oldest = Sessions.find(ServersInOrder.front());
            for (SSL_SESSION* dropped : oldest->second) {
                SSL_SESSION_free(dropped);
            }
            Sessions.erase(oldest);
            ServersInOrder.pop_front();
        }
        found = Sessions.emplace(key, std::deque<SSL_SESSION*>()).first;
        ServersInOrder.push_back(key);
    }
    std::deque<SSL_SESSION*>& kept = found->second;
    if (kept.size() >= kSessionsPerServer) {
        SSL_SESSION_free(kept.front());
        kept.pop_front();
    }
    kept.push_back(session);
}

SSL_SESSION* TlsSessionCache::Take(const std::string& key) {
    std::lock_guard<platform::Mutex> lock(Lock);
    auto found = Sessions.find(key);
    if (found == Sessions.end()) {
        return nullptr;
    }
    std::deque<SSL_SESSION*>& kept = found->second;
    SSL_SESSION* taken = nullptr;
    while (!kept.empty() && taken == nullptr) {
        SSL_SESSION* newest = kept.back();
        kept.pop_back();
        if (Expired(newest)) {
            SSL_SESSION_free(newest);
        } else {
            taken = newest;
        }
    }
    return taken;
}

size_t TlsSessionCache::Count(const std::string& key) const {
    std::lock_guard<platform::Mutex> lock(Lock);
    const auto found = Sessions.find(key);
    return found == Sessions.end() ? 0 : found->second.size();
}
