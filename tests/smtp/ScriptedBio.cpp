// SPDX-License-Identifier: MIT
#include "smtp/ScriptedBio.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "smtp/TlsNative.h"

namespace zqtest {

namespace {

// A filter in front of OpenSSL's own socket BIO: it forces what the script
// asks for, counts, and hands everything else on.
BioScript& ScriptOf(BIO* bio) { return *static_cast<BioScript*>(BIO_get_data(bio)); }

// Claims one unit of the counter. A failed exchange reloads `left`, so the loop retries with the
// current value and the count cannot drop below zero: from 2, two calls return true and the third
// returns false.
bool TakeOne(std::atomic<int>& pending) {
    int left = pending.load();
    while (left > 0) {
        if (pending.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

int ScriptedWrite(BIO* bio, const char* data, int length) {
    BioScript& script = ScriptOf(bio);
    // Flags left from an earlier call would make OpenSSL misread this call's result.
    BIO_clear_retry_flags(bio);
    script.writeCalls.fetch_add(1);
    if (TakeOne(script.writesWantingRead)) {
        // The read flag with -1 makes SSL_get_error report "want read" for a write; nothing
        // reaches the socket BIO.
        BIO_set_retry_read(bio);
        return -1;
    }
    const size_t largest = script.largestWrite.load();
    // With a limit of 10 and 25 bytes offered, 10 go on and OpenSSL must offer the other 15 again.
    // Only cuts made here are counted, not those of the socket.
    if (largest > 0 && static_cast<size_t>(length) > largest) {
        length = static_cast<int>(largest);
        script.shortWrites.fetch_add(1);
    }
    const int sent = BIO_write(BIO_next(bio), data, length);
    // OpenSSL looks at the filter's retry flags only, so the socket BIO's must be copied up.
    BIO_copy_next_retry(bio);
    return sent;
}

int ScriptedRead(BIO* bio, char* data, int length) {
    BioScript& script = ScriptOf(bio);
    BIO_clear_retry_flags(bio);
    script.readCalls.fetch_add(1);
    if (TakeOne(script.readsWantingWrite)) {
        BIO_set_retry_write(bio);
        return -1;
    }
    const int received = BIO_read(BIO_next(bio), data, length);
    // An orderly close returns 0 and a hard error sets no retry flag, so neither counts as an
    // empty read.
    if (received < 0 && BIO_should_retry(BIO_next(bio))) {
        script.emptyReads.fetch_add(1);
    }
    BIO_copy_next_retry(bio);
    return received;
}

// Forwards control requests such as the flush, which the handshake needs to succeed.
long ScriptedCtrl(BIO* bio, int command, long number, void* pointer) {
    return BIO_ctrl(BIO_next(bio), command, number, pointer);
}

// Built once on first use and shared by all filters.
BIO_METHOD* ScriptedMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "zq test script");
        BIO_meth_set_write(m, ScriptedWrite);
        BIO_meth_set_read(m, ScriptedRead);
        BIO_meth_set_ctrl(m, ScriptedCtrl);
        return m;
    }();
    return method;
}

}  // namespace

std::unique_ptr<TlsTransport> ScriptedTlsTransport(const TlsClientContext& context,
                                                   platform::SOCKET socket, BioScript& script) {
    auto connection = std::make_unique<TlsNativeConnection>();
    connection->Ssl = SSL_new(context.Native().Ssl);
    EXPECT_NE(connection->Ssl, nullptr);
    BIO* filter = BIO_new(ScriptedMethod());
    BIO* sink = BIO_new_socket(static_cast<int>(socket), BIO_NOCLOSE);
    EXPECT_NE(filter, nullptr);
    EXPECT_NE(sink, nullptr);
    BIO_set_data(filter, &script);
    BIO_set_init(filter, 1);
    // The connection owns the chain; the socket stays the test's.
    SSL_set_bio(connection->Ssl, BIO_push(filter, sink), filter);
    return std::make_unique<TlsTransport>(std::move(connection), socket);
}

}  // namespace zqtest
