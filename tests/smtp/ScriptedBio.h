// SPDX-License-Identifier: MIT
// A socket BIO of the tests' own under the real TLS transport. Through it a
// test forces the conditions a real server can hardly be made to produce at
// will (writes that report "want read", reads that report "want write", short
// writes) and counts the calls, so that it can show a wait instead of a busy
// loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/Platform.h"
#include "smtp/TlsTransport.h"

namespace zqtest {

struct BioScript {
    std::atomic<int> writesWantingRead{
        0};  // so many next writes report "want read", writing nothing
    std::atomic<int> readsWantingWrite{
        0};                               // so many next reads report "want write", reading nothing
    std::atomic<size_t> largestWrite{0};  // when above 0, a write takes at most so many bytes
    std::atomic<int> writeCalls{0};
    std::atomic<int> readCalls{0};
    std::atomic<int> emptyReads{0};   // reads that found nothing to read yet
    std::atomic<int> shortWrites{0};  // writes that took less than offered

    void ResetCounts() {
        writeCalls = 0;
        readCalls = 0;
        emptyReads = 0;
        shortWrites = 0;
    }
};

// A TLS transport of the library's client context on `socket`, talking
// through a BIO that follows `script` (which must outlive it).
std::unique_ptr<TlsTransport> ScriptedTlsTransport(const TlsClientContext& context,
                                                   platform::SOCKET socket, BioScript& script);

}  // namespace zqtest
