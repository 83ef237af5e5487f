// SPDX-License-Identifier: MIT
// Whole sends through libZQEmail.so, each side by side with libcurl on the
// same local sink in the same run: one libcurl easy handle per mail, as the
// library makes one SMTP client per mail. The counters give each side's time
// and the ratio the goals are written in.
//
//   BM_SmallMail/0   small mail, plain
//   BM_FloorMail     small mail, plain, against the floor: a minimal lock-step
//                    client with raw sockets doing the same exchanges
//   BM_SmallMail/1   the same with STARTTLS and AUTH LOGIN, only the test CA trusted
//   BM_SmallMail/2   the same with the system's CA bundle and the test CA
//   BM_Recipients/N  one mail to N recipients (libcurl below 40,000 only)
//   BM_Threads/M/T   T threads, each with its own mail object (or easy handles),
//                    sending small mails (M as above)
//   BM_LargeBody/B  a 64 MiB body; each side sends once in a child process
//                    of its own, which reports its send time and its peak
//                    memory beyond the body it was handed. B: 0 ASCII lines
//                    ending in CR LF, 1 the same ending in LF alone (which must
//                    be rewritten), 2 Cyrillic lines ending in CR LF, 3 one
//                    ASCII line, which both sides send quoted-printable
//                    (libcurl through its MIME encoder)
//
// The program also runs as those child processes, with --sink as
// stand-alone sinks for bench/whole_process.sh and bench/delay_bench.sh, and with
// --mails SIDE COUNT (SIDE: ours, floor or curl; ours-tls or curl-tls with
// STARTTLS and AUTH) to send COUNT small mails to a sink of its own, for strace -c and valgrind
// --tool=callgrind.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PairedTiming.h"
#include "SmtpSink.h"
#include "ZQEmail.h"
#include "support/TestCertificates.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Mode { kPlain = 0, kStartTlsOneCa = 1, kStartTlsSystemBundle = 2 };

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kLogin = "bench-user";
constexpr const char* kPassword = "bench-secret";
constexpr const char* kSender = "sender@example.com";
constexpr const char* kRecipient = "to@example.com";
constexpr size_t kLargeBodyBytes = 64u << 20;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_send: %s\n", what.c_str());
    std::exit(3);
}

// ---- Fixtures shared by every benchmark ------------------------------------------

struct Trust {
    std::string oneCaFile;       // the test CA alone
    std::string systemAndCa;     // the system bundle followed by the test CA
    std::string emptyDirectory;  // SSL_CERT_DIR, so that only the file counts
};

const zqtest::TestCertificates& Certificates() { return zqtest::TestCertificates::Get(); }

const Trust& TrustFiles() {
    static const Trust trust = [] {
        const auto& certs = Certificates();
        Trust t;
        t.oneCaFile = certs.CaFile();
        t.systemAndCa = certs.Directory() + "/system-and-test-ca.pem";
        t.emptyDirectory = certs.Directory() + "/empty-dir";
        std::ofstream out(t.systemAndCa, std::ios::binary);
        out << std::ifstream(kSystemBundle, std::ios::binary).rdbuf();
        out << std::ifstream(t.oneCaFile, std::ios::binary).rdbuf();
        if (!out) Fail("cannot write the combined CA bundle");
        std::error_code error;
        std::filesystem::create_directories(t.emptyDirectory, error);
        if (error) Fail("cannot make " + t.emptyDirectory);
        return t;
    }();
    return trust;
}

const std::string& CaFileFor(Mode mode) {
    return mode == kStartTlsSystemBundle ? TrustFiles().systemAndCa : TrustFiles().oneCaFile;
}

// Both sides trust exactly the same roots: libcurl through its options, the
// library through OpenSSL's variables.
void TrustFor(Mode mode) {
    if (mode == kPlain) return;
    setenv("SSL_CERT_FILE", CaFileFor(mode).c_str(), 1);
    setenv("SSL_CERT_DIR", TrustFiles().emptyDirectory.c_str(), 1);
}

// The sinks live for the whole process; they are never torn down.
zqbench::SmtpSink& PlainSink() {
    static auto* sink = new zqbench::SmtpSink(false);
    return *sink;
}
zqbench::SmtpSink& TlsSink() {
    static auto* sink = new zqbench::SmtpSink(true, Certificates().Server().certFile,
                                              Certificates().Server().keyFile);
    return *sink;
}
zqbench::SmtpSink& SinkFor(Mode mode) { return mode == kPlain ? PlainSink() : TlsSink(); }

// ---- Message content -------------------------------------------------------------

// A notification of about 1 KB in lines of CR LF, as a backup product sends.
std::string SmallBody() {
    std::string body = "Backup task \"Documents\" finished.\r\n\r\n";
    for (int i = 0; i < 12; ++i) {
        body += "  Folder " + std::to_string(i) +
                ": 1,234 files, 56.7 MB copied, 0 skipped, no errors reported.\r\n";
    }
    body += "\r\nThis mail was sent by the backup service.";
    return body;
}

// ASCII lines of 78 characters and CR LF, some starting with a period, to
// `bytes` in all.
std::string LargeBody(size_t bytes) {
    std::string body;
    body.reserve(bytes);
    const std::string line =
        "The quick brown fox jumps over the lazy dog, then sends a backup report home.\r\n";
    size_t count = 0;
    while (body.size() + line.size() <= bytes) {
        if (++count % 100 == 0) {
            body += '.';
            body.append(line, 1, std::string::npos);
        } else {
            body += line;
        }
    }
    body.append(bytes - body.size(), 'x');
    return body;
}

enum BodyKind { kCrLfLines = 0, kLfLines = 1, kCyrillicLines = 2, kOneLine = 3 };

// The large body of `kind`, as UTF-8.
std::string LargeBodyOf(BodyKind kind, size_t bytes) {
    if (kind == kCrLfLines) return LargeBody(bytes);
    if (kind == kOneLine) {
        // ASCII words without a line break: longer than 998 octets, so both
        // sides send it quoted-printable.
        std::string body;
        body.reserve(bytes);
        const std::string words = "backup report, all tasks ended well; ";
        while (body.size() + words.size() <= bytes) body += words;
        body.append(bytes - body.size(), 'x');
        return body;
    }
    std::string body;
    body.reserve(bytes);
    const std::string line =
        kind == kLfLines
            ? "The quick brown fox jumps over the lazy dog, then sends a backup report home.\n"
            : "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5 \xd0\xb5\xd1\x89\xd1\x91 "
              "\xd1\x8d\xd1\x82\xd0\xb8\xd1\x85 \xd0\xbc\xd1\x8f\xd0\xb3\xd0\xba\xd0\xb8\xd1\x85 "
              "\xd1\x84\xd1\x80\xd0\xb0\xd0\xbd\xd1\x86\xd1\x83\xd0\xb7\xd1\x81\xd0\xba\xd0\xb8\xd1"
              "\x85 "
              "\xd0\xb1\xd1\x83\xd0\xbb\xd0\xbe\xd0\xba: backup 42 OK\r\n";
    while (body.size() + line.size() <= bytes) body += line;
    body.append(bytes - body.size(), 'x');
    return body;
}

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// UTF-8 to UTF-16 for the benchmark's own texts (well formed, no surrogates).
std::u16string WidenUtf8(const std::string& utf8) {
    std::u16string wide;
    wide.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            wide.push_back(c);
            i += 1;
        } else if (c < 0xE0) {
            wide.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F)));
            i += 2;
        } else {
            wide.push_back(static_cast<char16_t>(((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                                 (utf8[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return wide;
}

// libcurl sends the message as given: header, empty line, body.
std::string CurlMessage(const std::string& body) {
    std::string message;
    message.reserve(body.size() + 512);
    message += "Date: Wed, 23 Dec 2026 12:00:00 +0000\r\n";
    message += "From: =?UTF-8?B?c2VuZGVy?= <" + std::string(kSender) + ">\r\n";
    message += "To: <" + std::string(kRecipient) + ">\r\n";
    message += "Subject: Backup report\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-type: text/plain; charset=UTF-8\r\n\r\n";
    message += body;
    message += "\r\n";
    return message;
}

// ---- The library's side ------------------------------------------------------------

struct ZqExports {
    decltype(&EmailInit) init;
    decltype(&EmailSetSMTPInfo) setInfo;
    decltype(&EmailSend) send;
    decltype(&EmailUninit) uninit;
};

const ZqExports& Zq() {
    static const ZqExports exports = [] {
        // The reference logger writes a line per call; the benchmark drops them.
        setenv("ZQ_LOG_FILE", "/dev/null", 0);
        void* library = dlopen(ZQ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) Fail(std::string("cannot load the library: ") + dlerror());
        ZqExports e{};
        e.init = reinterpret_cast<decltype(e.init)>(dlsym(library, "EmailInit"));
        e.setInfo = reinterpret_cast<decltype(e.setInfo)>(dlsym(library, "EmailSetSMTPInfo"));
        e.send = reinterpret_cast<decltype(e.send)>(dlsym(library, "EmailSend"));
        e.uninit = reinterpret_cast<decltype(e.uninit)>(dlsym(library, "EmailUninit"));
        if (!e.init || !e.setInfo || !e.send || !e.uninit) Fail("an export is missing");
        return e;
    }();
    return exports;
}

// One mail service object, set up as a host sets it up; each Send is one
// SMTP client run inside the library.
class ZqSender {
public:
    explicit ZqSender(Mode mode) : handle_(Zq().init()) {
        if (handle_ == nullptr) Fail("EmailInit failed");
        const std::u16string server = u"127.0.0.1";
        const std::u16string login = mode == kPlain ? u"" : Widen(kLogin);
        const std::u16string password = mode == kPlain ? u"" : Widen(kPassword);
        const uint32_t flags = SMTP_FLAG_EXTENDED | (mode == kPlain ? 0u : SMTP_FLAG_SSL);
        const ResultCode result =
            Zq().setInfo(handle_, server.c_str(), SinkFor(mode).Port(), login.c_str(),
                         password.c_str(), flags, u"", u"", u"Documents", Widen(kSender).c_str());
        if (result != ZQ_OK) Fail("EmailSetSMTPInfo failed");
    }
    ~ZqSender() { Zq().uninit(handle_); }
    ZqSender(const ZqSender&) = delete;
    ZqSender& operator=(const ZqSender&) = delete;

    bool Send(const std::u16string& body) { return SendTo(recipient_, body); }

    // `recipients`: addresses separated by commas.
    bool SendTo(const std::u16string& recipients, const std::u16string& body) {
        return Zq().send(handle_, recipients.c_str(), u"Backup report", body.c_str(), nullptr) ==
               ZQ_OK;
    }

private:
    IEMail* handle_;
    std::u16string recipient_ = Widen(kRecipient);
};

// ---- libcurl's side ------------------------------------------------------------------

struct UploadState {
    const std::string* message;
    size_t offset;
};

size_t ReadMessage(char* buffer, size_t size, size_t items, void* user) {
    auto* state = static_cast<UploadState*>(user);
    const size_t room = size * items;
    const size_t left = state->message->size() - state->offset;
    const size_t piece = left < room ? left : room;
    std::memcpy(buffer, state->message->data() + state->offset, piece);
    state->offset += piece;
    return piece;
}

// One easy handle per mail.
// What every libcurl mail of the benchmark shares: the sink on `port`, the
// envelope, and the message read from memory. libcurl copies the texts; the
// recipient list and the upload state stay the caller's until the transfer ends.
void SetUpload(CURL* curl, uint16_t port, curl_slist* recipients, UploadState* upload) {
    const std::string url = "smtp://127.0.0.1:" + std::to_string(port) + "/bench.example";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, (std::string("<") + kSender + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
}

curl_slist* RecipientList() {
    return curl_slist_append(nullptr, (std::string("<") + kRecipient + ">").c_str());
}

// libcurl resumes TLS sessions as the library does, through one share handle
// for the whole process (the threads of BM_Threads included).
std::mutex gCurlShareLocks[CURL_LOCK_DATA_LAST];

void LockCurlShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    gCurlShareLocks[data].lock();
}

void UnlockCurlShare(CURL*, curl_lock_data data, void*) { gCurlShareLocks[data].unlock(); }

CURLSH* SessionShare() {
    static CURLSH* const share = [] {
        CURLSH* handle = curl_share_init();
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, LockCurlShare);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, UnlockCurlShare);
        return handle;
    }();
    return share;
}

bool CurlSend(Mode mode, const std::string& message) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    curl_slist* recipients = RecipientList();
    UploadState upload{&message, 0};
    SetUpload(curl, SinkFor(mode).Port(), recipients, &upload);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (mode != kPlain) {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_USERNAME, kLogin);
        curl_easy_setopt(curl, CURLOPT_PASSWORD, kPassword);
        curl_easy_setopt(curl, CURLOPT_CAINFO, CaFileFor(mode).c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SHARE, SessionShare());
    }
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
}

// ---- The floor: a minimal lock-step client with raw sockets ---------------------------------

// Reads one whole reply (its final line has a blank after the code); true
// when its code is `expected`.
bool FloorReply(int fd, int expected) {
    char buffer[4096];
    std::string reply;
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        reply.append(buffer, static_cast<size_t>(got));
        if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) continue;
        const size_t last = reply.rfind("\r\n", reply.size() - 3);
        const size_t start = last == std::string::npos ? 0 : last + 2;
        if (reply.size() - start >= 4 && reply[start + 3] == ' ') {
            return std::atoi(reply.c_str() + start) == expected;
        }
        if (reply.size() - start >= 5 && reply[start + 3] != '-') return false;
    }
}

bool FloorWrite(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FloorExchange(int fd, const std::string& line, int expected) {
    return FloorWrite(fd, line) && FloorReply(fd, expected);
}

// The same exchanges as the library's plain mail: greeting, EHLO, MAIL FROM,
// RCPT TO, DATA, the message in one write with its end marker, QUIT. The
// message is in data form already.
bool FloorSend(uint16_t port, const std::string& message) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              FloorReply(fd, 220) && FloorExchange(fd, "EHLO bench.example\r\n", 250) &&
              FloorExchange(fd, std::string("MAIL FROM:<") + kSender + ">\r\n", 250) &&
              FloorExchange(fd, std::string("RCPT TO:<") + kRecipient + ">\r\n", 250) &&
              FloorExchange(fd, "DATA\r\n", 354) && FloorExchange(fd, message + "\r\n.\r\n", 250);
    ok = ok && FloorExchange(fd, "QUIT\r\n", 221);
    close(fd);
    return ok;
}

// ---- Small mails -------------------------------------------------------------------------

void BM_SmallMail(benchmark::State& state) {
    const Mode mode = static_cast<Mode>(state.range(0));
    TrustFor(mode);
    const std::u16string body = Widen(SmallBody());
    const std::string message = CurlMessage(SmallBody());
    ZqSender sender(mode);
    zqbench::PairedTiming timing(state, 1);
    bool ok = true;
    for (auto _ : state) {
        timing.TimeOurs([&] { ok = sender.Send(body) && ok; });
        timing.TimeTheirs([&] { ok = CurlSend(mode, message) && ok; });
    }
    if (!ok) state.SkipWithError("a send failed");
    timing.ReportTimeRatio("time_vs_libcurl");
}
// Ours against the floor, plain, with the same body.
void BM_FloorMail(benchmark::State& state) {
    const std::u16string body = Widen(SmallBody());
    const std::string message = CurlMessage(SmallBody());
    ZqSender sender(kPlain);
    const uint16_t port = PlainSink().Port();
    zqbench::PairedTiming timing(state, 1);
    bool ok = true;
    for (auto _ : state) {
        timing.TimeOurs([&] { ok = sender.Send(body) && ok; });
        timing.TimeTheirs([&] { ok = FloorSend(port, message) && ok; });
    }
    if (!ok) state.SkipWithError("a send failed");
    timing.ReportTimeRatio("time_vs_floor");
}
BENCHMARK(BM_FloorMail)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK(BM_SmallMail)
    ->Arg(kPlain)
    ->Arg(kStartTlsOneCa)
    ->Arg(kStartTlsSystemBundle)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// ---- Threads ------------------------------------------------------------------------------

constexpr int kMailsPerThread = 8;

// Wall time for `threads` threads to send kMailsPerThread mails each.
template <typename MakeSend>
double TimeThreads(int threads, MakeSend makeSend, bool& ok) {
    std::vector<std::thread> workers;
    std::vector<char> results(static_cast<size_t>(threads), 1);
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto send = makeSend();
            for (int i = 0; i < kMailsPerThread; ++i) {
                if (!send()) results[static_cast<size_t>(t)] = 0;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const auto end = Clock::now();
    for (const char result : results) ok = ok && result != 0;
    return std::chrono::duration<double, std::nano>(end - start).count();
}

void BM_Threads(benchmark::State& state) {
    const Mode mode = static_cast<Mode>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    TrustFor(mode);
    const std::u16string body = Widen(SmallBody());
    const std::string message = CurlMessage(SmallBody());
    double ours = 0, theirs = 0;
    bool ok = true;
    for (auto _ : state) {
        ours += TimeThreads(
            threads,
            [&] {
                auto sender = std::make_shared<ZqSender>(mode);
                return [sender, &body] { return sender->Send(body); };
            },
            ok);
        theirs += TimeThreads(
            threads, [&] { return [mode, &message] { return CurlSend(mode, message); }; }, ok);
    }
    if (!ok) state.SkipWithError("a send failed");
    const double mails = static_cast<double>(state.iterations()) * threads * kMailsPerThread;
    state.counters["ours_mails_per_s"] = mails / (ours / 1e9);
    state.counters["theirs_mails_per_s"] = mails / (theirs / 1e9);
    state.counters["time_vs_libcurl"] = ours / theirs;
}
BENCHMARK(BM_Threads)
    ->ArgsProduct({{kPlain, kStartTlsOneCa}, {1, 2, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// ---- One mail to many recipients ------------------------------------------------------------

// N recipients, one RCPT TO each: the per-recipient cost on both sides.
// libcurl refuses lists from about 40,000 on; its side runs only below that.
void BM_Recipients(benchmark::State& state) {
    const long count = state.range(0);
    const uint16_t port = PlainSink().Port();
    std::u16string ourList;
    curl_slist* theirList = nullptr;
    for (long i = 0; i < count; ++i) {
        const std::string address = "r" + std::to_string(i) + "@example.org";
        if (i != 0) ourList += u",";
        ourList += Widen(address);
        theirList = curl_slist_append(theirList, ("<" + address + ">").c_str());
    }
    const std::u16string body = Widen(SmallBody());
    const std::string message = CurlMessage(SmallBody());
    const bool withCurl = count < 40000;
    double ours = 0, theirs = 0;
    bool ok = true;
    ZqSender sender(kPlain);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ok = sender.SendTo(ourList, body) && ok;
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (withCurl) {
            start = std::chrono::steady_clock::now();
            CURL* curl = curl_easy_init();
            UploadState upload{&message, 0};
            SetUpload(curl, port, theirList, &upload);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            ok = curl_easy_perform(curl) == CURLE_OK && ok;
            curl_easy_cleanup(curl);
            theirs +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    curl_slist_free_all(theirList);
    if (!ok) state.SkipWithError("a send failed");
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / runs;
    state.counters["ours_us_per_recipient"] = ours / runs / static_cast<double>(count) * 1e6;
    if (withCurl) {
        state.counters["theirs_s"] = theirs / runs;
        state.counters["theirs_us_per_recipient"] =
            theirs / runs / static_cast<double>(count) * 1e6;
        state.counters["time_vs_libcurl"] = ours / theirs;
    }
}
BENCHMARK(BM_Recipients)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

// ---- The large body, each side in a child process -------------------------------------------

long ProcStatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// User and system time of the whole process so far.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// From here on VmHWM counts only what comes after this point.
long ResetPeakKilobytes() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return ProcStatusKilobytes("VmRSS");
}

// Child: builds the body (as UTF-16 for the library, as UTF-8 for libcurl),
// then sends it once; prints the send time in seconds and the peak memory
// beyond the body in bytes.
int RunLargeBodyChild(const std::string& side, uint16_t port, BodyKind kind) {
    double seconds = 0;
    double cpuStart = 0;
    double cpu = 0;
    long baseline = 0;
    bool ok = false;
    if (side == "ours") {
        // The sink belongs to the parent; the child only needs its port.
        ZqExports exports = Zq();
        IEMail* handle = exports.init();
        const std::u16string server = u"127.0.0.1";
        if (exports.setInfo(handle, server.c_str(), port, u"", u"", SMTP_FLAG_EXTENDED, u"", u"",
                            u"Documents", Widen(kSender).c_str()) != ZQ_OK) {
            Fail("EmailSetSMTPInfo failed");
        }
        const std::u16string body = WidenUtf8(LargeBodyOf(kind, kLargeBodyBytes));
        const std::u16string recipient = Widen(kRecipient);
        baseline = ResetPeakKilobytes();
        cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        ok = exports.send(handle, recipient.c_str(), u"Backup report", body.c_str(), nullptr) ==
             ZQ_OK;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = ProcessCpuSeconds() - cpuStart;
        exports.uninit(handle);
    } else {
        const std::string message =
            kind == kOneLine ? std::string() : CurlMessage(LargeBodyOf(kind, kLargeBodyBytes));
        CURL* curl = curl_easy_init();
        curl_slist* recipients = RecipientList();
        UploadState upload{&message, 0};
        SetUpload(curl, port, recipients, &upload);
        curl_mime* mime = nullptr;
        curl_slist* headers = nullptr;
        if (kind == kOneLine) {
            // libcurl encodes the body itself as it sends it.
            const std::string body = LargeBodyOf(kind, kLargeBodyBytes);
            mime = curl_mime_init(curl);
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_data(part, body.data(), body.size());
            curl_mime_type(part, "text/plain; charset=UTF-8");
            curl_mime_encoder(part, "quoted-printable");
            headers = curl_slist_append(headers, "Subject: Backup report");
            headers = curl_slist_append(headers, (std::string("To: <") + kRecipient + ">").c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        }
        // Lines ending in LF alone go out with CR LF, as the library sends them.
        if (kind == kLfLines) curl_easy_setopt(curl, CURLOPT_CRLF, 1L);
        baseline = ResetPeakKilobytes();
        cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        ok = curl_easy_perform(curl) == CURLE_OK;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = ProcessCpuSeconds() - cpuStart;
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        curl_mime_free(mime);
        curl_slist_free_all(headers);
    }
    const long peak = ProcStatusKilobytes("VmHWM");
    std::printf("%d %.6f %ld %.6f\n", ok ? 1 : 0, seconds, (peak - baseline) * 1024, cpu);
    return ok ? 0 : 1;
}

struct ChildResult {
    double seconds = 0;
    double extraBytes = 0;
    double cpuSeconds = 0;
};

ChildResult RunChild(const char* side, uint16_t port, BodyKind kind) {
    const std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' --large-body-child " +
                                side + " " + std::to_string(port) + " " + std::to_string(kind);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) Fail("cannot start the child");
    int ok = 0;
    ChildResult result;
    long extra = 0;
    const int fields =
        std::fscanf(pipe, "%d %lf %ld %lf", &ok, &result.seconds, &extra, &result.cpuSeconds);
    const int status = pclose(pipe);
    if (fields != 4 || ok != 1 || status != 0)
        Fail(std::string("the child for ") + side + " failed");
    result.extraBytes = static_cast<double>(extra);
    return result;
}

void BM_LargeBody(benchmark::State& state) {
    const uint16_t port = PlainSink().Port();
    const BodyKind kind = static_cast<BodyKind>(state.range(0));
    double oursSeconds = 0, theirsSeconds = 0, oursExtra = 0, theirsExtra = 0;
    double oursCpu = 0, theirsCpu = 0;
    for (auto _ : state) {
        const ChildResult ours = RunChild("ours", port, kind);
        const ChildResult theirs = RunChild("curl", port, kind);
        oursSeconds += ours.seconds;
        theirsSeconds += theirs.seconds;
        oursCpu += ours.cpuSeconds;
        theirsCpu += theirs.cpuSeconds;
        oursExtra = std::max(oursExtra, ours.extraBytes);
        theirsExtra = std::max(theirsExtra, theirs.extraBytes);
    }
    const double runs = static_cast<double>(state.iterations());
    const double megabytes = static_cast<double>(kLargeBodyBytes) / 1e6;
    state.counters["ours_MB_per_s"] = megabytes * runs / oursSeconds;
    state.counters["theirs_MB_per_s"] = megabytes * runs / theirsSeconds;
    state.counters["throughput_vs_libcurl"] = theirsSeconds / oursSeconds;
    // CPU of the sending process (user and system), per send.
    state.counters["ours_cpu_ms"] = oursCpu * 1e3 / runs;
    state.counters["theirs_cpu_ms"] = theirsCpu * 1e3 / runs;
    state.counters["ours_extra_MB"] = oursExtra / 1e6;
    state.counters["theirs_extra_MB"] = theirsExtra / 1e6;
    // The goal: at most 1.1 times the body's UTF-8 size beyond the host's body.
    state.counters["ours_extra_vs_body"] = oursExtra / static_cast<double>(kLargeBodyBytes);
}
BENCHMARK(BM_LargeBody)
    ->Arg(kCrLfLines)
    ->Arg(kLfLines)
    ->Arg(kCyrillicLines)
    ->Arg(kOneLine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- Stand-alone sink for the whole-process script ---------------------------------------------

int RunSinks() {
    const Trust& trust = TrustFiles();
    // Two more that offer PIPELINING (and AUTH PLAIN), as postfix does.
    static zqbench::SmtpSink pipelinedPlain(false, "", "", true);
    static zqbench::SmtpSink pipelinedTls(true, Certificates().Server().certFile,
                                          Certificates().Server().keyFile, true);
    std::printf("plain %u\ntls %u\nca %s\npipelined-plain %u\npipelined-tls %u\n",
                PlainSink().Port(), TlsSink().Port(), trust.oneCaFile.c_str(),
                pipelinedPlain.Port(), pipelinedTls.Port());
    std::fflush(stdout);
    // Serves until its standard input closes.
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    return 0;
}

// COUNT small mails from one side, after one that warms it up: plain, or
// with STARTTLS and AUTH as BM_SmallMail/1 sends them (SIDE ours-tls, curl-tls).
int RunMails(std::string side, long count) {
    Mode mode = kPlain;
    const std::string tlsSuffix = "-tls";
    if (side.size() > tlsSuffix.size() &&
        side.compare(side.size() - tlsSuffix.size(), tlsSuffix.size(), tlsSuffix) == 0) {
        mode = kStartTlsOneCa;
        side.resize(side.size() - tlsSuffix.size());
        TrustFor(mode);
    }
    const uint16_t port = PlainSink().Port();
    const std::u16string body = Widen(SmallBody());
    const std::string message = CurlMessage(SmallBody());
    std::unique_ptr<ZqSender> sender;
    if (side == "ours") sender = std::make_unique<ZqSender>(mode);
    auto one = [&] {
        if (side == "ours") return sender->Send(body);
        if (side == "floor") return FloorSend(port, message);
        return CurlSend(mode, message);
    };
    bool ok = true;
    for (long i = 0; i <= count; ++i) ok = one() && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (argc == 5 && std::strcmp(argv[1], "--large-body-child") == 0) {
        return RunLargeBodyChild(argv[2], static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10)),
                                 static_cast<BodyKind>(std::strtol(argv[4], nullptr, 10)));
    }
    if (argc == 4 && std::strcmp(argv[1], "--mails") == 0) {
        return RunMails(argv[2], std::strtol(argv[3], nullptr, 10));
    }
    if (argc == 2 && std::strcmp(argv[1], "--sink") == 0) {
        return RunSinks();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
