// SPDX-License-Identifier: MIT
// The session cache: each session handed out once, newest first, only for
// the name and port it was kept under, within its bounds.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "smtp/TlsSessionCache.h"

namespace {

// Sessions marked by a one-byte id go through the cache, and the id read back from each one taken
// shows which it was. The tests free what Take returns but not what they Put, so Put has to take
// over the reference.
SSL_SESSION* ResumableSession(unsigned char id) {
    SSL_SESSION* session = SSL_SESSION_new();
    SSL_SESSION_set1_id(session, &id, 1);
    return session;
}

// Gives 0 unless the id is exactly one byte long; the tests number sessions from 1, so 0 matches
// none of them.
unsigned char IdOf(SSL_SESSION* session) {
    unsigned int length = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &length);
    return length == 1 ? id[0] : 0;
}

TEST(TlsSessionCache, EachSessionIsTakenOnceAndOnlyForItsNameAndPort) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("mail.example.org", 587);
    cache.Put(key, ResumableSession(1));
    cache.Put(key, ResumableSession(2));
    // The last key guards the boundary between name and port: simply joined, "mail.example.org5"
    // with 87 and "mail.example.org" with 587 would both read "mail.example.org587".
    for (const std::string& other :
         {TlsSessionCache::Key("mail.example.org", 25), TlsSessionCache::Key("example.org", 587),
          TlsSessionCache::Key("mail.example.org5", 87)}) {
        EXPECT_EQ(cache.Take(other), nullptr);
    }
    SSL_SESSION* newest = cache.Take(key);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(IdOf(newest), 2);
    SSL_SESSION_free(newest);
    SSL_SESSION* older = cache.Take(key);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(IdOf(older), 1);
    SSL_SESSION_free(older);
    EXPECT_EQ(cache.Take(key), nullptr);
}

TEST(TlsSessionCache, ExpiredAndUnresumableSessionsAreNeverHandedOut) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("localhost", 25);
    SSL_SESSION* expired = ResumableSession(1);
    // Started 1000 s ago with a 10 s lifetime, the session ran out 990 s ago.
    SSL_SESSION_set_time(expired, SSL_SESSION_get_time(expired) - 1000);
    SSL_SESSION_set_timeout(expired, 10);
    cache.Put(key, expired);
    cache.Put(key, SSL_SESSION_new());  // no id, no ticket
    EXPECT_EQ(cache.Take(key), nullptr);
    EXPECT_EQ(cache.Count(key), 0u);
}

TEST(TlsSessionCache, KeepsAtMostItsBounds) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("localhost", 25);
    // The bound plus 3 must stay below 255, or the unsigned char wraps to 0 and the loop never
    // ends.
    for (unsigned char id = 1; id <= TlsSessionCache::kSessionsPerServer + 3; ++id) {
        cache.Put(key, ResumableSession(id));
    }
    EXPECT_EQ(cache.Count(key), TlsSessionCache::kSessionsPerServer);
    // With "localhost" already kept, these kServers keys make one server too many.
    for (uint16_t port = 1; port <= TlsSessionCache::kServers; ++port) {
        cache.Put(TlsSessionCache::Key("other", port), ResumableSession(1));
    }
    // The first server was the oldest: it made room for the last.
    EXPECT_EQ(cache.Count(key), 0u);
    // Port 1, the next oldest, is still there: only one server was dropped.
    EXPECT_EQ(cache.Count(TlsSessionCache::Key("other", 1)), 1u);
}

}  // namespace
