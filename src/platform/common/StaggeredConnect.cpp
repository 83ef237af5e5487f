// SPDX-License-Identifier: MIT
// Staggered connection attempts: non-blocking connects to several addresses,
// started one after the other, raced until the first connects.
#include <algorithm>
#include <vector>

#include "platform/common/BoundedWait.h"

namespace platform {

namespace {

// One attempt: its socket while it is under way, and how it ended when it failed.
struct Attempt {
    SOCKET socket = INVALID_SOCKET;
    int outcome = kCallTimedOut;  // still under way when the time runs out
    int pendingError = 0;
    int lastError = 0;
};

class Race {
public:
    Race(const SOCKADDR_INET* addresses, size_t count, const SocketOpener& openSocket)
        : addresses_(addresses), attempts_(count), openSocket_(openSocket) {}
    ~Race() {
        for (Attempt& attempt : attempts_) Close(attempt);
    }
    Race(const Race&) = delete;
    Race& operator=(const Race&) = delete;

    bool AllStarted() const { return started_ == attempts_.size(); }
    bool AnyUnderWay() const {
        return std::any_of(attempts_.begin(), attempts_.end(),
                           [](const Attempt& a) { return a.socket != INVALID_SOCKET; });
    }

    // Starts the next attempt; true when it connected at once.
    bool StartNext() {
        const size_t index = started_++;
        Attempt& attempt = attempts_[index];
        const SOCKET s = openSocket_(addresses_[index]);
        if (s == INVALID_SOCKET) return Failed(attempt, kNoSocketMade, 0);
        attempt.socket = s;
        uint32_t nonBlocking = 1;
        if (ioctlsocket(s, kFionbio, &nonBlocking) != 0) {
            return Failed(attempt, kConnectModeFailed, 0);
        }
        if (connect(s, &addresses_[index], static_cast<int>(sizeof addresses_[index])) == 0) {
            winner_ = index;
            return true;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return Failed(attempt, SOCKET_ERROR, 0);
        return false;
    }

    // Waits until `until` for an attempt under way to end; true when one connected.
    // False with *waitFailed set when the wait itself failed.
    bool AwaitOne(BoundedClock::time_point until, bool* waitFailed) {
        std::vector<SOCKET> sockets;
        std::vector<size_t> indexes;
        for (size_t i = 0; i < attempts_.size(); ++i) {
            if (attempts_[i].socket != INVALID_SOCKET) {
                sockets.push_back(attempts_[i].socket);
                indexes.push_back(i);
            }
        }
        size_t which = 0;
        unsigned ready = 0;
        const int result = SelectAny(sockets.data(), sockets.size(), WAIT_WRITE | WAIT_EXCEPT,
                                     TimeLeft(until), &which, &ready);
        if (result == SOCKET_ERROR) {
            *waitFailed = true;
            return false;
        }
        if (result == 0) return false;
        Attempt& attempt = attempts_[indexes[which]];
        if ((ready & WAIT_EXCEPT) == 0) {
            winner_ = indexes[which];
            return true;
        }
        // Refused or unreachable on the way.
        const int32_t pending = PendingConnectError(attempt.socket);
        WSASetLastError(WSAEWOULDBLOCK);
        Failed(attempt, kConnectFailedUnderWay, pending);
        return false;
    }

    // Hands the winner's socket over; the others are closed with the race.
    void HandOver(ConnectRace* race) {
        Attempt& attempt = attempts_[winner_];
        race->socket = attempt.socket;
        race->index = winner_;
        race->outcome = 0;
        attempt.socket = INVALID_SOCKET;
    }

    // The last address's attempt, as it ended or stands.
    int Report(ConnectRace* race) const {
        const Attempt& last = attempts_.back();
        race->outcome = last.outcome;
        race->pendingError = last.pendingError;
        race->lastError = last.lastError;
        return last.outcome;
    }

private:
    bool Failed(Attempt& attempt, int outcome, int pendingError) {
        attempt.outcome = outcome;
        attempt.pendingError = pendingError;
        attempt.lastError = WSAGetLastError();
        Close(attempt);
        return false;
    }
    static void Close(Attempt& attempt) {
        if (attempt.socket == INVALID_SOCKET) return;
        const int error = WSAGetLastError();  // closing keeps the reason of the failure
        closesocket(attempt.socket);
        WSASetLastError(error);
        attempt.socket = INVALID_SOCKET;
    }

    const SOCKADDR_INET* addresses_;
    std::vector<Attempt> attempts_;
    const SocketOpener& openSocket_;
    size_t started_ = 0;
    size_t winner_ = 0;
};

}  // namespace

int ConnectFirstOf(const SOCKADDR_INET* addresses, size_t count, const TIMEVAL& timeout,
                   const TIMEVAL& stagger, const SocketOpener& openSocket, ConnectRace* race) {
    *race = ConnectRace();
    if (addresses == nullptr || count == 0) {
        race->outcome = SOCKET_ERROR;
        race->lastError = WSAEINVAL;
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    const BoundedClock::time_point deadline = DeadlineIn(timeout);
    Race attempts(addresses, count, openSocket);
    BoundedClock::time_point nextStart = BoundedClock::now();
    bool connected = false;
    while (!connected) {
        const BoundedClock::time_point now = BoundedClock::now();
        if (!attempts.AllStarted() && (now >= nextStart || !attempts.AnyUnderWay())) {
            connected = attempts.StartNext();
            nextStart = DeadlineIn(stagger);
            continue;
        }
        if (!attempts.AnyUnderWay() || now >= deadline) break;  // all failed, or no time left
        const BoundedClock::time_point until =
            attempts.AllStarted() ? deadline : std::min(nextStart, deadline);
        bool waitFailed = false;
        connected = attempts.AwaitOne(until, &waitFailed);
        if (waitFailed) {
            race->outcome = kCallWaitFailed;
            race->lastError = WSAGetLastError();
            return kCallWaitFailed;
        }
    }
    if (!connected) {
        const int outcome = attempts.Report(race);
        WSASetLastError(race->lastError);
        return outcome;
    }
    attempts.HandOver(race);
    if (!LeaveConnectedForBoundedCalls(race->socket)) {
        race->outcome = kConnectModeFailed;
        race->lastError = WSAGetLastError();
        closesocket(race->socket);
        race->socket = INVALID_SOCKET;
        return kConnectModeFailed;
    }
    return 0;
}

}  // namespace platform
