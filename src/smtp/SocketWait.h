// The one wait on the SMTP client's socket: every reader, writer, handshake
// step and the TCP connect wait here, and every outcome (ready, time-out,
// failed wait) is judged in one place. Each caller names the rule its step
// reports by: the error of a time-out and the text of a failed wait.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

// How a wait that does not end in readiness is reported.
struct SocketWaitRule {
    int32_t timeoutError;       // raised with "NULL" when the time runs out
    bool failureShowsErrorCode; // a failed wait: "WSAGetLastError = %d", else "NULL"
};

// The waits for the server's bytes and the TLS steps, and the plain writer's,
// whose failed wait carries no error code. The connect wait has its own
// time-out error and is named where it is made.
extern const SocketWaitRule kPeerWait;
extern const SocketWaitRule kPlainSendWait;

// What the wait reported: the wait's own result and the conditions that hold.
struct SocketReadiness {
    int result;
    unsigned ready;
};

// Waits until `socket` is ready for one of `conditions` (platform::WAIT_*),
// each single wait at most `seconds` (below 0 counts as 0); a report that
// holds none of them is waited for again with the full time. Raises
// ERR_SELECT_FAILED when the wait fails and `rule.timeoutError` on time-out.
SocketReadiness AwaitSocket(platform::SOCKET socket, unsigned conditions, int32_t seconds,
                            const SocketWaitRule& rule);

// "WSAGetLastError = %d" with the calling thread's last socket error.
std::string SocketErrorInfo();

// A readiness report can be spurious; a send or recv that finds nothing to do
// is simply waited for again.
bool WouldBlock();
