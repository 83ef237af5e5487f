// SPDX-License-Identifier: MIT
// The session cache: each session handed out once, newest first, only for
// the name and port it was kept under, within its bounds; what it keeps and
// hands out is never the object it was given.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "smtp/TlsSessionCache.h"

namespace {

using Session = TlsSessionCache::Session;

// A TLS 1.3 session with a one-byte id and a cipher, which is what its
// encoding needs.
Session ResumableSession(unsigned char id) {
    static SSL_CTX* const context = SSL_CTX_new(TLS_client_method());
    static SSL* const connection = SSL_new(context);
    static const unsigned char kAes128GcmSha256[2] = {0x13, 0x01};
    Session session(SSL_SESSION_new());
    SSL_SESSION_set_cipher(session.get(), SSL_CIPHER_find(connection, kAes128GcmSha256));
    SSL_SESSION_set_protocol_version(session.get(), TLS1_3_VERSION);
    if (id != 0) SSL_SESSION_set1_id(session.get(), &id, 1);
    return session;
}

// Keeps a session of `id` for `key` and lets go of the original.
void Keep(TlsSessionCache& cache, const std::string& key, unsigned char id) {
    ASSERT_TRUE(cache.Put(key, ResumableSession(id).get()));
}

unsigned char IdOf(const Session& session) {
    unsigned int length = 0;
    const unsigned char* id = SSL_SESSION_get_id(session.get(), &length);
    return length == 1 ? id[0] : 0;
}

TEST(TlsSessionCache, EachSessionIsTakenOnceAndOnlyForItsNameAndPort) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("mail.example.org", 587);
    Keep(cache, key, 1);
    Keep(cache, key, 2);
    for (const std::string& other :
         {TlsSessionCache::Key("mail.example.org", 25), TlsSessionCache::Key("example.org", 587),
          TlsSessionCache::Key("mail.example.org5", 87)}) {
        EXPECT_EQ(cache.Take(other), nullptr);
    }
    const Session newest = cache.Take(key);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(IdOf(newest), 2);
    const Session older = cache.Take(key);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(IdOf(older), 1);
    EXPECT_EQ(cache.Take(key), nullptr);
}

// The connection a session came from goes on changing its own session
// (OpenSSL marks it no longer resumable when the connection ends without a
// close alert): the copy the cache keeps stays resumable.
TEST(TlsSessionCache, KeepsACopyThatTheGiversChangesDoNotReach) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("localhost", 25);
    const Session issued = ResumableSession(5);
    ASSERT_TRUE(cache.Put(key, issued.get()));
    // What SSL_free does to a connection's session after an unclosed connection.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_add_session(context, issued.get());
    SSL_CTX_remove_session(context, issued.get());
    SSL_CTX_free(context);
    EXPECT_EQ(SSL_SESSION_is_resumable(issued.get()), 0);
    const Session taken = cache.Take(key);
    ASSERT_NE(taken, nullptr);
    EXPECT_NE(taken.get(), issued.get());
    EXPECT_EQ(IdOf(taken), 5);
    EXPECT_EQ(SSL_SESSION_is_resumable(taken.get()), 1);
}

TEST(TlsSessionCache, ExpiredAndUnresumableSessionsAreNeverHandedOut) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("localhost", 25);
    const Session expired = ResumableSession(1);
    SSL_SESSION_set_time(expired.get(), SSL_SESSION_get_time(expired.get()) - 1000);
    SSL_SESSION_set_timeout(expired.get(), 10);
    ASSERT_TRUE(cache.Put(key, expired.get()));
    Keep(cache, key, 0);  // no id, no ticket
    EXPECT_EQ(cache.Take(key), nullptr);
    EXPECT_EQ(cache.Count(key), 0u);
}

TEST(TlsSessionCache, KeepsAtMostItsBounds) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("localhost", 25);
    for (unsigned char id = 1; id <= TlsSessionCache::kSessionsPerServer + 3; ++id) {
        Keep(cache, key, id);
    }
    EXPECT_EQ(cache.Count(key), TlsSessionCache::kSessionsPerServer);
    for (uint16_t port = 1; port <= TlsSessionCache::kServers; ++port) {
        Keep(cache, TlsSessionCache::Key("other", port), 1);
    }
    // The first server was the oldest: it made room for the last.
    EXPECT_EQ(cache.Count(key), 0u);
    EXPECT_EQ(cache.Count(TlsSessionCache::Key("other", 1)), 1u);
}

// Threads that keep, take and evict at once (more sessions than the bounds
// hold): every session taken is one no other thread holds, which ASan and
// TSan check as the takers use and free it.
TEST(TlsSessionCache, TakersAndEvictionOnManyThreadsNeverShareASession) {
    TlsSessionCache cache;
    const std::string key = TlsSessionCache::Key("localhost", 25);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(
                    cache.Put(key, ResumableSession(static_cast<unsigned char>(t + 1)).get()));
                if (Session session = cache.Take(key)) {
                    SSL_SESSION_set_timeout(session.get(), 100 + i);
                    taken.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(taken.load(), 0);
    EXPECT_LE(cache.Count(key), TlsSessionCache::kSessionsPerServer);
}

}  // namespace
