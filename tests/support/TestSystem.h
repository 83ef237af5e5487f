// SPDX-License-Identifier: MIT
// The few operating-system services the test fixtures need beyond the
// library's platform layer: a loopback listener and the server side of its
// connections, and the environment. One implementation per system
// (posix/TestSystem.cpp, win32/TestSystem.cpp), chosen by CMake, so the
// fixtures above it read the same on both; the listeners are shared
// (Listeners.cpp, over the calls of posix/ or win32/SystemSockets.h).
//
// No system header here, so any test may include this beside the platform
// layer's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace zqtest::sys {

// A socket as the fixtures hold it: a descriptor, or on Windows a SOCKET
// (whose values fit an int as OpenSSL's SSL_set_fd takes them); -1 for none.
using Socket = int;
constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1 at an ephemeral port (SO_REUSEADDR set;
// with `bufferBytes` above 0 also SO_RCVBUF and SO_SNDBUF, before listen, so
// accepted connections start with these sizes). kNoSocket with `why` on failure.
Socket ListenLoopback(int backlog, int bufferBytes, uint16_t* port, std::string* why);
// The same on `address` (an IPv4 or IPv6 address as text; an IPv6 listener
// takes IPv6 only) at `port` (0: an ephemeral one), whose number goes to
// `*boundPort`.
Socket ListenOn(const std::string& address, uint16_t port, int backlog, int bufferBytes,
                uint16_t* boundPort, std::string* why);
// Accepts one connection, non-inheritable; kNoSocket when none is waiting.
Socket Accept(Socket listener);

// Waits at most `milliseconds` for `s` to become readable (or, with
// `writable`, writable): 1 ready, 0 not yet (an interrupted wait counts as
// not yet), -1 failure.
int Wait(Socket s, bool writable, int milliseconds);

// Reads what is there: the bytes read, 0 at the end of the stream or after a
// reset by the peer, -1 on failure (`why` says which).
long Receive(Socket s, char* data, size_t length, std::string* why);
// Writes part of `data`, never raising SIGPIPE: the bytes written, or -1 on
// failure (`why` says which). Interrupted writes are retried.
long SendSome(Socket s, const char* data, size_t length, std::string* why);

// SO_RCVBUF and SO_SNDBUF.
void SetBufferSizes(Socket s, int bytes);
// SO_RCVTIMEO and SO_SNDTIMEO.
void SetIoTimeouts(Socket s, int milliseconds);
// SO_LINGER on with 0 seconds: closing then resets the connection.
void SetAbortiveClose(Socket s);
void Close(Socket s);

// Keeps SIGPIPE from ending the process while the calling thread writes to a
// connection the peer closed (OpenSSL's socket BIO writes without
// MSG_NOSIGNAL); nothing to do where there is no such signal.
void IgnoreBrokenPipeOnThisThread();

// What the system under the tests does; a case that needs what it does not
// skips with its reason (GTEST_SKIP), so the same cases build everywhere.
// SIGPIPE exists, and descriptors are small numbers (above 1024 too).
bool HasPosixSignalsAndDescriptors();
// The C library's time zone follows TZ (Windows' GetTimeZoneInformation,
// which the library reads there, does not).
bool TimeZoneFollowsTz();
// A close after SetAbortiveClose reaches the peer as a reset (under Wine it
// arrives as a FIN).
bool AbortiveCloseArrivesAsReset();
// The C runtime can set a directory's modification time (mingw's cannot).
bool CanSetDirectoryTime();
// The wall clock the library reads can be made to fail (Windows' cannot).
bool WallClockCanFail();

// Sets (or with null, removes) an environment variable of the process.
void SetEnvironment(const char* name, const char* value);
// Tells the C library that TZ has changed.
void ReloadTimeZone();
// Seconds since 1970 of `time` read as UTC (timegm).
int64_t UtcSeconds(std::tm* time);

}  // namespace zqtest::sys
