// SPDX-License-Identifier: MIT
// The platform layer: the Windows operations the library is written against,
// declared once. The Windows implementation in win32/ forwards to the real
// API; the POSIX implementation in posix/ is our own. No code outside
// src/platform (and src/memory below it, which wipes secrets) includes a
// system header of the operating system; it calls these instead.
//
// Everything lives in namespace `platform`, so that names such as `send` or
// `select` never collide with the C library's.
//
// The socket constants and byte-order calls have names of their own here
// (kAfInet, kSolSocket, HostToNetwork16 ...), as the systems' headers define
// AF_INET, SOL_SOCKET, htons and the like as macros, so this header and the
// POSIX headers can be read together. The Windows headers define many more
// of the names below (the WSAE numbers, INVALID_SOCKET, CP_ACP ...); code
// that needs both includes "platform/win32/Win32.h", which removes those
// macros before this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace platform {

// ---- Code-page conversion ------------------------------------------------

constexpr uint32_t CP_ACP = 0;       // the system ANSI code page
constexpr uint32_t CP_UTF8 = 65001;  // UTF-8

constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;

// Converts `sourceUnits` UTF-16 units (-1: up to and including the NUL) into
// `codePage`. With `destBytes` 0 returns the bytes needed and writes nothing.
// Otherwise writes at most `destBytes` bytes, never cutting a character, and
// returns the bytes written; when the whole text does not fit it returns 0 and
// sets the last error to ERROR_INSUFFICIENT_BUFFER (what fitted stays written).
// An unpaired surrogate becomes U+FFFD in UTF-8; a character the ANSI code
// page cannot represent becomes "?".
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* source, int sourceUnits,
                        char* dest, int destBytes, const char* defaultChar, int* usedDefaultChar);

// Converts `sourceBytes` bytes of `codePage` text (-1: up to and including
// the NUL) into UTF-16. With `destUnits` 0 returns the units needed and writes
// nothing. Otherwise writes at most `destUnits` units and returns the units
// written; when the whole text does not fit it returns 0 and sets the last
// error to ERROR_INSUFFICIENT_BUFFER. A byte sequence the code page does not
// define becomes U+FFFD.
int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* source, int sourceBytes,
                        char16_t* dest, int destUnits);

// The ANSI code page's name as the conversion uses it ("CP1252", "UTF-8" ...):
// ZQ_ANSI_CODEPAGE when set and usable by iconv, else the codeset of the locale
// the environment selects (read without changing the process locale), with
// Windows-1252 for the C/POSIX locale. Read afresh on each conversion outside
// an AnsiCodePageScope.
std::string AnsiCodePageName();

// The ANSI code page read once for one task of the calling thread, such as a
// send: while the object lives, every conversion of this thread to CP_ACP
// uses the code page as it was when the object was made, instead of reading
// the environment again for each text. Scopes nest; other threads are not
// affected. Made and destroyed on the same thread.
class AnsiCodePageScope {
public:
    AnsiCodePageScope();
    ~AnsiCodePageScope();
    AnsiCodePageScope(const AnsiCodePageScope&) = delete;
    AnsiCodePageScope& operator=(const AnsiCodePageScope&) = delete;

    const std::string& Name() const { return name_; }

private:
    std::string name_;
    const AnsiCodePageScope* outer_;
};

uint32_t GetLastError();
void SetLastError(uint32_t error);

// ---- Library lifetime ------------------------------------------------------------

// What this library's image undoes itself when it leaves. On Windows
// `atUnload` runs when the host unloads the library (FreeLibrary), never at
// process exit, when the other threads have been stopped wherever they were
// and whatever they held stays held; `atThreadExit` runs on each thread that
// ends while the library is loaded. On POSIX `atUnload` runs with the static
// destructors (dlclose or exit) and `atThreadExit` never: the TLS library
// there cleans up after its threads itself. Set once; later calls replace.
void SetLibraryUnloadHooks(void (*atUnload)(), void (*atThreadExit)());

// Whether the TLS library is this library's own copy, linked into it (the
// Windows DLL): then the library initialises it without an exit handler of
// its own and cleans it up at unload. False where it is the system's shared
// library, which the host may use as well.
extern const bool kOwnsTlsLibrary;

// ---- Environment ---------------------------------------------------------------

// The environment variable `name` as the host has it now, as UTF-8 text, read
// afresh on every call: on Windows with GetEnvironmentVariableW, so that a
// variable the host sets after loading the library counts (the C runtime's
// getenv keeps a copy taken at start-up). False when it is not set; a variable
// set to empty text is set.
bool GetEnvironmentText(const char* name, std::string* value);

// ---- Atomic counters and one-time initialisation ---------------------------

int32_t InterlockedIncrement(std::atomic<int32_t>& value);  // returns the new value
int32_t InterlockedDecrement(std::atomic<int32_t>& value);  // returns the new value

// Locks and one-time initialisation on the system's own primitives: SRW locks
// and InitOnceExecuteOnce on Windows, where the C++ runtime's std::mutex and
// std::call_once (and the guard of a function-local static) run on the
// statically linked winpthreads, whose handles outlive an unloaded DLL; the
// C++ runtime's own types on POSIX. The library uses these, at namespace
// scope or as members, never as function-local statics.

// Bytes and alignment that hold the lock of either system.
constexpr size_t kLockStateBytes = 64;
constexpr size_t kLockStateAlignment = 8;

// A lock for std::lock_guard and std::unique_lock (BasicLockable). Not recursive.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();

private:
    alignas(kLockStateAlignment) unsigned char state_[kLockStateBytes];
};

// The same, which the thread that holds it may take again (once more for
// each unlock to come).
class RecursiveMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;
    void lock();
    void unlock();

private:
    alignas(kLockStateAlignment) unsigned char state_[kLockStateBytes];
};

class OnceFlag {
public:
    OnceFlag();
    ~OnceFlag();
    OnceFlag(const OnceFlag&) = delete;
    OnceFlag& operator=(const OnceFlag&) = delete;

private:
    friend void RunOnce(OnceFlag& flag, bool (*function)(void* context), void* context);
    alignas(kLockStateAlignment) unsigned char state_[kLockStateBytes];
};

// Runs `function(context)` the first time it is called for `flag`; threads
// that call meanwhile wait until it has returned. A run that returns false
// did not count: the next call runs it again. `function` must not throw.
void RunOnce(OnceFlag& flag, bool (*function)(void* context), void* context);

// As std::call_once: `function` runs once per flag; one that throws did not
// count, and its exception reaches the caller that ran it.
template <class Function>
void CallOnce(OnceFlag& flag, Function&& function) {
    struct Call {
        Function& function;
        std::exception_ptr failure;
    };
    Call call{function, nullptr};
    RunOnce(
        flag,
        [](void* context) -> bool {
            Call& running = *static_cast<Call*>(context);
            try {
                running.function();
                return true;
            } catch (...) {
                running.failure = std::current_exception();
                return false;
            }
        },
        &call);
    if (call.failure) std::rethrow_exception(call.failure);
}

// A value made by the first Get, once however many threads ask at once, and
// destroyed with the library's static objects: what a function-local static
// would be, without the C++ runtime's guard. A Get whose `make` throws made
// nothing; the next Get tries again.
template <class T>
class OnceValue {
public:
    OnceValue() = default;
    ~OnceValue() {
        if (made_) Value().~T();
    }
    OnceValue(const OnceValue&) = delete;
    OnceValue& operator=(const OnceValue&) = delete;

    template <class Make>
    T& Get(Make&& make) {
        CallOnce(once_, [&] {
            new (storage_) T(make());
            made_ = true;
        });
        return Value();
    }

private:
    T& Value() { return *std::launder(reinterpret_cast<T*>(storage_)); }

    OnceFlag once_;
    alignas(T) unsigned char storage_[sizeof(T)];
    bool made_ = false;
};

// ---- Windows Sockets -------------------------------------------------------

using SOCKET = intptr_t;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int kAfInet = 2;
constexpr int kAfInet6 = 23;  // Windows' number; the POSIX layer maps it
constexpr int SOCK_STREAM = 1;
constexpr int SD_BOTH = 2;
constexpr long kFionbio = 0x8004667E;
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoError = 0x1007;
constexpr int kIpprotoTcp = 6;
constexpr int kTcpNoDelay = 0x0001;

// Windows Sockets error numbers; errno values are mapped onto these.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
};

// IPv4 address and socket address, network byte order as on the wire.
struct IN_ADDR {
    uint32_t s_addr;
};
struct SOCKADDR_IN {
    int16_t sin_family;
    uint16_t sin_port;
    IN_ADDR sin_addr;
    uint8_t sin_zero[8];
};
constexpr uint32_t kInaddrNone = 0xFFFFFFFF;

// IPv6 address and socket address, network byte order as on the wire.
struct IN6_ADDR {
    uint8_t Byte[16];
};
struct SOCKADDR_IN6 {
    int16_t sin6_family;
    uint16_t sin6_port;
    uint32_t sin6_flowinfo;
    IN6_ADDR sin6_addr;
    uint32_t sin6_scope_id;
};
// Either kind of socket address, told apart by its family (Windows' SOCKADDR_INET).
union SOCKADDR_INET {
    SOCKADDR_IN Ipv4;
    SOCKADDR_IN6 Ipv6;
    int16_t si_family;
};

// Start-up and clean-up are counted; start-up grants version 2.2.
int WSAStartup(uint16_t versionRequested, WSADATA* data);
int WSACleanup();
// The last error of the calling thread, set by every call of this layer that fails.
int WSAGetLastError();
void WSASetLastError(int error);

// Sockets are created close-on-exec.
SOCKET socket(int addressFamily, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int ioctlsocket(SOCKET s, long command, uint32_t* argument);
// A non-blocking connect in progress fails with WSAEWOULDBLOCK.
int connect(SOCKET s, const SOCKADDR_IN* address, int addressLength);
// The same for an IPv4 or IPv6 address; `addressLength` is sizeof(SOCKADDR_INET).
int connect(SOCKET s, const SOCKADDR_INET* address, int addressLength);
// Never raises SIGPIPE: a write to a closed connection fails with an error.
int send(SOCKET s, const char* data, int length, int flags);
int recv(SOCKET s, char* data, int length, int flags);
int gethostname(char* name, int length);
int getpeername(SOCKET s, SOCKADDR_IN* address, int* addressLength);
// The same for a peer of either family; `*addressLength` is sizeof(SOCKADDR_INET).
int getpeername(SOCKET s, SOCKADDR_INET* address, int* addressLength);
// The local address of a socket of either family; `*addressLength` is sizeof(SOCKADDR_INET).
int getsockname(SOCKET s, SOCKADDR_INET* address, int* addressLength);
int getsockopt(SOCKET s, int level, int option, char* value, int* valueLength);
// Only kTcpNoDelay at level kIpprotoTcp is supported.
int setsockopt(SOCKET s, int level, int option, const char* value, int valueLength);

// htons and ntohs.
uint16_t HostToNetwork16(uint16_t value);
uint16_t NetworkToHost16(uint16_t value);
// Dotted IPv4 text to an address in network order, kInaddrNone when it is none.
uint32_t inet_addr(const char* text);
// Dotted text of an address; the text lives in a buffer of the calling thread.
const char* inet_ntoa(IN_ADDR address);

// The text of an address: dotted IPv4, or IPv6 as RFC 5952 writes it (lower
// case, no leading zeros, the first longest run of two or more zero groups as
// "::", an IPv4-mapped address with a dotted tail). Empty for another family.
// The same on every platform.
std::string AddressText(const SOCKADDR_INET& address);

// Name resolution (in the place of gethostbyname, with getaddrinfo for any
// family): every TCP address of `name`, IPv4 and IPv6, in the resolver's
// order, port 0. Returns 0, or the Windows Sockets error (WSAHOST_NOT_FOUND,
// WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA when the name has no address of
// either family), which is also the last error. Thread-safe.
int ResolveHost(const char* name, std::vector<SOCKADDR_INET>* addresses);
// The port of a service of the system's services database in host order
// (in the place of getservbyname with any protocol), 0 when it is unknown.
uint16_t ServicePort(const char* serviceName);

// ---- Waiting on one socket (in the place of select) -----------------------
// Implemented with poll(), so descriptors above 1024 are safe.

constexpr unsigned WAIT_READ = 1;
constexpr unsigned WAIT_WRITE = 2;
constexpr unsigned WAIT_EXCEPT = 4;

struct TIMEVAL {
    long tv_sec;
    long tv_usec;
};

// Waits until `s` is ready for one of the conditions in `wanted`, or the time-out
// passes (null: no limit). Returns 1 with the conditions that hold in `*ready`,
// 0 on time-out, SOCKET_ERROR on failure (last error set).
// An error or hang-up on the socket ends the wait: a pending connection error
// is reported as WAIT_EXCEPT when that is wanted (as Windows reports a failed
// connect); otherwise the socket counts as readable and writable, so that the
// next recv or send returns the error. An interrupted wait goes on with the
// time that remains. An invalid socket is a failure.
int select(SOCKET s, unsigned wanted, const TIMEVAL* timeout, unsigned* ready);

// ---- Calls bounded in time on a client's stream socket --------------------
// Each call below waits at most its time-out, and a call that can go ahead at
// once costs no wait. On POSIX the socket is left blocking after the connect
// and the kernel bounds each call (SO_SNDTIMEO, SO_RCVTIMEO, set only when the
// time left is shorter than what the socket holds, so a session sets each
// about once); on Windows the socket is non-blocking and select waits. A
// caller that needs the non-blocking mode afterwards (a TLS library over the
// socket) sets it with ioctlsocket.

// Results beside the byte counts of send and recv, and SOCKET_ERROR for a
// failed call (last error set).
constexpr int kCallTimedOut = -2;           // the time-out passed first
constexpr int kCallWaitFailed = -3;         // the wait itself failed, as on an invalid socket
constexpr int kConnectFailedUnderWay = -4;  // the attempt failed after it began
constexpr int kConnectModeFailed = -5;      // the socket could not be made ready for the wait

// The time-outs a socket holds for its calls, in microseconds (0: none set).
// One for each connection, made afresh with its socket.
struct SocketTimeouts {
    int64_t send = 0;
    int64_t receive = 0;
};

// Connects `s` to `address` within `timeout`: 0 once connected;
// kConnectFailedUnderWay when the attempt failed on its way (a refused
// connection), with the reason (a Windows Sockets error, as SO_ERROR gives
// it) in `*pendingError` and WSAEWOULDBLOCK as the last error;
// SOCKET_ERROR when the connect failed at once; or kCallTimedOut,
// kCallWaitFailed, kConnectModeFailed.
int ConnectWithin(SOCKET s, const SOCKADDR_INET* address, int addressLength, const TIMEVAL& timeout,
                  SocketTimeouts* timeouts, int* pendingError);
// Waits once, as select does for one socket, until one of `count` sockets
// is ready for one of the conditions in `wanted`: 1 with its index in
// `*which` and the conditions that hold in `*ready`, 0 when none is (the
// time-out ended, or the wait ended early: the caller waits again for what
// is left of its own time), SOCKET_ERROR.
int SelectAny(const SOCKET* sockets, size_t count, unsigned wanted, const TIMEVAL& timeout,
              size_t* which, unsigned* ready);

// Staggered connection attempts (RFC 8305): the attempt at addresses[0]
// starts at once, each next one `stagger` after the one before while the
// earlier ones go on, or at once when every earlier one has failed; the
// first to connect is kept and every other socket closed. `timeout` bounds
// the whole. `openSocket` makes each attempt's socket (INVALID_SOCKET, last
// error set, when it cannot). The socket kept is left as ConnectWithin
// leaves one, with no time-outs set.
struct ConnectRace {
    SOCKET socket = INVALID_SOCKET;  // the connection, when one was made
    size_t index = 0;                // the address it reached
    // When none connected, the attempt at the last address: its outcome as
    // ConnectWithin gives it (kCallTimedOut when the time ran out first,
    // kNoSocketMade when openSocket made none), its pending error and the
    // last error, which is set again on return.
    int outcome = 0;
    int pendingError = 0;
    int lastError = 0;
};
constexpr int kNoSocketMade = -6;
using SocketOpener = std::function<SOCKET(const SOCKADDR_INET& address)>;
// 0 when connected, else the outcome of `*race`.
int ConnectFirstOf(const SOCKADDR_INET* addresses, size_t count, const TIMEVAL& timeout,
                   const TIMEVAL& stagger, const SocketOpener& openSocket, ConnectRace* race);

// send and recv of at most `length` bytes, within `timeout`: the bytes sent
// or received (0: the peer closed), or kCallTimedOut, kCallWaitFailed or
// SOCKET_ERROR. A send that fails other than by blocking is tried once more
// after a wait, so that a socket that is no socket fails its wait.
int SendWithin(SOCKET s, const char* data, int length, const TIMEVAL& timeout,
               SocketTimeouts* timeouts);
int RecvWithin(SOCKET s, char* data, int length, const TIMEVAL& timeout, SocketTimeouts* timeouts);
// A send that never blocks in the call: what the socket takes at once, or,
// when it takes nothing, a wait with select within `timeout` and another try.
// Returns as SendWithin does. A blocking send bounded by the socket's time-out
// would return, when that runs out, the bytes it took up to a minute before:
// a writer that judges progress by each send's moment uses this one.
int SendPromptly(SOCKET s, const char* data, int length, const TIMEVAL& timeout);

// ---- Debug output channel ---------------------------------------------------

// Written to standard error when ZQ_DEBUG_OUTPUT is 1, else dropped, unless a
// sink is installed: then the sink receives every text instead.
void OutputDebugStringA(const char* text);
// False when a text handed to OutputDebugStringA now would go nowhere (no
// sink, no system channel, no copy to standard error): a caller may then
// skip making it.
bool DebugOutputWanted();
using DebugSink = std::function<void(const char* text)>;
void SetDebugOutputSink(DebugSink sink);  // an empty sink restores the default

// ZQ_DEBUG_OUTPUT read once for a task such as a send, instead of once for
// each of its texts: while any such object lives, the texts of every thread
// go by the setting as the newest of them read it when it was made; with
// none alive, each text reads the environment itself.
class DebugOutputSettingScope {
public:
    DebugOutputSettingScope();
    ~DebugOutputSettingScope();
    DebugOutputSettingScope(const DebugOutputSettingScope&) = delete;
    DebugOutputSettingScope& operator=(const DebugOutputSettingScope&) = delete;
};

// ---- Time ------------------------------------------------------------------

constexpr uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;
constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;
constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;

struct TIME_ZONE_INFORMATION {
    int32_t Bias;          // minutes west of UTC of the zone's standard time
    int32_t StandardBias;  // always 0 here
    int32_t DaylightBias;  // minutes added to Bias during daylight-saving time
};

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

struct CalendarTime {
    int year;   // full year
    int month;  // 0 to 11
    int day;    // 1 to 31
    int hour;
    int minute;
    int second;
};

// Seconds since 1970-01-01 00:00 UTC, or -1 when the clock cannot be read.
int64_t CurrentTime();
// Breaks `seconds` since the epoch down as UTC calendar time (thread-safe).
bool BreakDownUtc(int64_t seconds, CalendarTime* out);

// ---- Process -----------------------------------------------------------------

// The id of the calling process (GetCurrentProcessId).
uint32_t GetCurrentProcessId();

// Fills `out` with `count` octets of the operating system's cryptographic
// random generator (getrandom, RtlGenRandom); false when it fails.
bool FillWithSystemRandom(unsigned char* out, size_t count);

// ---- File probes ----------------------------------------------------------------

// Enough of a file or directory to see that it has changed since it was last
// read: which file the path names (a file replaced by a rename is another
// file, whatever its size and times), its size, and when its contents and its
// metadata last changed. Times are as fine as the file system keeps them.
struct FILE_STAMP {
    uint64_t Device;        // st_dev; the volume serial number on Windows
    uint64_t FileIndex;     // st_ino; the file index on Windows
    uint64_t Size;          // bytes
    int64_t LastWriteTime;  // nanoseconds since 1970-01-01 00:00 UTC
    int64_t ChangeTime;     // st_ctim; FILE_BASIC_INFO's ChangeTime on Windows (same scale)

    bool operator==(const FILE_STAMP& other) const {
        return Device == other.Device && FileIndex == other.FileIndex && Size == other.Size &&
               LastWriteTime == other.LastWriteTime && ChangeTime == other.ChangeTime;
    }
    bool operator!=(const FILE_STAMP& other) const { return !(*this == other); }
};

// The stamp of `path` (UTF-8, links followed); false when there is nothing to read there.
bool GetFileStamp(const char* path, FILE_STAMP* stamp);

// ---- Module loading -----------------------------------------------------------

using HMODULE = void*;
// The platform's file-name suffix of a module: ".so" here, ".dll" on Windows.
extern const char* const kModuleSuffix;

// Loads a module by file name, by absolute path only: from the directory that
// holds this library, then from the host executable's directory. Null when
// neither holds it; never a search of the system's library path.
HMODULE LoadLibraryA(const char* fileName);
void* GetProcAddress(HMODULE module, const char* name);
int FreeLibrary(HMODULE module);

// Whether a dynamic_cast holds on objects of modules built apart. True where
// the C++ runtime compares type names across modules. False on Windows: there
// the product's modules are built with MSVC, whose type information this
// compiler cannot read.
bool ModulesShareTypeInformation();
// Whether the vtable of `object` (a pointer to a polymorphic object) lies in
// the image of `module`: the object was made by that module's code.
bool ObjectMadeByModule(HMODULE module, const void* object);

// ---- Installation context -----------------------------------------------------

// Paths handed to and returned by these operations are Windows-style UTF-16
// text with backslash separators. On POSIX the layer turns each backslash into
// a slash where it touches the file system, so "\opt\p\bin/../res" names
// /opt/p/res; a path such as "C:\P" is then relative to the working directory.

// The longest path the installation lookups handle, NUL included.
constexpr uint32_t MAX_PATH = 260;

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_MORE_DATA = 234;

// The platform's file-name suffix of an executable: "" here, ".exe" on Windows.
extern const char16_t* const kExecutableSuffix;

// The host executable's full path (only `module` null is served: the
// executable of this process, never a library). Returns the number of units
// written without the NUL. When the path with its NUL does not fit `size`
// units, or cannot be found, returns 0 with the last error set
// (ERROR_INSUFFICIENT_BUFFER when it does not fit) and `buffer[0]` NUL when
// `size` allows: never a cut path that may name another file. (Windows cuts
// the path and returns `size`; a Windows build maps that case to 0.)
// On POSIX the path is /proc/self/exe with its slashes as backslashes. This
// function lives in a source file of its own: test programs link a version
// that presents a path of their choosing.
uint32_t GetModuleFileNameW(HMODULE module, char16_t* buffer, uint32_t size);

// Directory that holds this library, with a trailing separator ('/'; '\' on
// Windows), UTF-8.
std::string LibraryDirectory();
// Directory that holds the host executable, with a trailing separator, UTF-8.
std::string ExecutableDirectory();

// ---- Trusted roots ------------------------------------------------------------

// The certificates (DER) of the system's own store of trusted roots where that
// store is no file OpenSSL reads itself: the ROOT store on Windows; empty
// elsewhere. Read once per process.
const std::vector<std::vector<unsigned char>>& SystemRootCertificates();

// What the system's own verification of a server's chain found.
enum class SystemChainVerdict {
    NotAvailable,  // the system verifies no chains of its own (POSIX): nothing was asked
    Trusted,       // a chain to a root the system trusts, valid for a TLS server (and the name)
    Refused,       // the system refused the chain, for the reason it gave
};

struct SystemChainCheck {
    SystemChainVerdict Verdict = SystemChainVerdict::NotAvailable;
    std::string Reason;  // Refused: the system's reason, as text
    // Trusted: the chain the system built (DER), the server's certificate
    // first and the trusted root last, for the checks of the caller's own.
    std::vector<std::vector<unsigned char>> Chain;
};

// Asks the system whether it trusts the server certificate `presented[0]`
// (DER) with the intermediates the server presented after it, for a TLS
// server and, when `hostName` is not empty, for that DNS name (an IP address
// is the caller's to check). On Windows the chain engine is one made for the
// call, so that a root added to the ROOT store since the last call counts,
// and may fetch what it lacks (a missing intermediate, a root of Windows'
// automatic root update): each retrieval waits at most
// `timeoutMilliseconds`, and with 0 only what the system has cached is used.
// Both the chain's own trust status and the SSL policy must be clean.
SystemChainCheck VerifyServerChain(const std::vector<std::vector<unsigned char>>& presented,
                                   const std::string& hostName, uint32_t timeoutMilliseconds);

// ---- File probes -------------------------------------------------------------------

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

struct WIN32_FIND_DATAW {
    uint32_t dwFileAttributes;
    char16_t cFileName[MAX_PATH];  // the last component of the entry found
};

// Whether a file system entry (file or directory) of exactly this name exists:
// a search handle for FindClose, or INVALID_HANDLE_VALUE with the last error
// ERROR_FILE_NOT_FOUND. `data` (may be null) receives the entry's attributes
// and name. Callers pass names without '*' or '?': Windows would treat them as
// wildcards, this layer takes them literally.
HANDLE FindFirstFileW(const char16_t* fileName, WIN32_FIND_DATAW* data);
int FindClose(HANDLE handle);  // nonzero when the handle was a search handle

// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_NORMAL for any
// other entry; INVALID_FILE_ATTRIBUTES with the last error set (usually
// ERROR_FILE_NOT_FOUND) when there is none or it cannot be examined.
uint32_t GetFileAttributesW(const char16_t* fileName);

// ---- Profile (INI) files -------------------------------------------------------------
//
// What the lookups rely on, as on Windows:
// - "[section]" lines and "key=value" lines; section and key names matched
//   without regard to (ASCII) letter case; blanks around names and values
//   trimmed; a value in matching quotes ('...' or "...") unquoted; lines whose
//   first non-blank is ';' ignored, as are lines without '=' in a section;
// - the first section of a name is the one read, and its first key of a name;
// - files are UTF-16LE with a byte-order mark, or UTF-8 with or without one
//   (on Windows a file without a mark is read in the ANSI code page; fixtures
//   shared with a Windows build are UTF-16LE);
// - a file is read up to 16 MiB; text after that limit, after a NUL, or after
//   bytes that are not valid text is not there (never a crash or a hang);
//   what is not a regular file counts as missing.
// `section` and `key` are never null here (Windows would list names then).

// The key's value, or `defaultValue` (null: empty) when the file, the section
// or the key is missing; a key present with an empty value gives empty text.
// Cut to `size` - 1 units and NUL-terminated; returns the units copied without
// the NUL (0 when `size` is 0). Callers pass defaults without trailing blanks,
// which Windows would strip.
uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* defaultValue, char16_t* out, uint32_t size,
                                  const char16_t* fileName);

// `defaultValue` when the file, section or key is missing or the value is
// empty; otherwise the value's leading number (optional sign, decimal or 0x
// hexadecimal, wrapping as Windows does), 0 when it starts with none.
uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t defaultValue,
                               const char16_t* fileName);

// ---- Registry --------------------------------------------------------------------------
//
// On POSIX the registry is an INI-style file (the profile-file rules above)
// whose sections are key paths under their root and whose keys are value
// names:
//
//   [HKEY_LOCAL_MACHINE\Software\VORTAN\Vortan Halvex]
//   Language=English        ; REG_SZ: the text, stored with its NUL
//   Raw=hex:45,6e,67        ; REG_BINARY: exactly these bytes
//
// Its path (UTF-8) is ZQ_REGISTRY_FILE, read afresh on every open, else
// kDefaultRegistryFile. Only HKEY_LOCAL_MACHINE is served; the registry is
// read-only and has one view.

using HKEY = void*;
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;

extern const char* const kDefaultRegistryFile;

// ERROR_SUCCESS with an open key in `*result`; ERROR_FILE_NOT_FOUND when the
// file or the key is missing; ERROR_INVALID_HANDLE for a root other than
// HKEY_LOCAL_MACHINE. `options` and `samDesired` are not checked here.
int32_t RegOpenKeyExW(HKEY root, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                      HKEY* result);

// Reads a value as on Windows: `*type` (may be null) gets its type; with
// `data` null only `*dataBytes` is set to the size; when the value does not
// fit `*dataBytes` bytes, ERROR_MORE_DATA with the size needed in `*dataBytes`
// and the buffer's content undefined; else the bytes are copied (a REG_SZ in
// the ANSI code page with its NUL, which a value stored without one lacks) and
// `*dataBytes` is their number. ERROR_FILE_NOT_FOUND when there is no such
// value, ERROR_INVALID_DATA when a hex: value is malformed. `reserved` is null.
int32_t RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataBytes);

int32_t RegCloseKey(HKEY key);

}  // namespace platform
