// Whole sends through libZQEmail.so, each side by side with libcurl on the
// same local sink in the same run: one libcurl easy handle per mail, as the
// library makes one SMTP client per mail. The counters give each side's time
// and the ratio the goals are written in.
//
//   BM_SmallMail/0   small mail, plain
//   BM_SmallMail/1   the same with STARTTLS and AUTH LOGIN, only the test CA trusted
//   BM_SmallMail/2   the same with the system's CA bundle and the test CA
//   BM_Threads/M/T   T threads, each with its own mail object (or easy handles),
//                    sending small mails (M as above)
//   BM_LargeBody     a 64 MiB body of ASCII lines; each side sends once in a
//                    child process of its own, which reports its send time and
//                    its peak memory beyond the body it was handed
//
// The program also runs as those child processes, and with --sink as a
// stand-alone sink for bench/whole_process.sh.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
    std::string oneCaFile;      // the test CA alone
    std::string systemAndCa;    // the system bundle followed by the test CA
    std::string emptyDirectory; // SSL_CERT_DIR, so that only the file counts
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
    static auto* sink =
        new zqbench::SmtpSink(true, Certificates().Server().certFile, Certificates().Server().keyFile);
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

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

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

    bool Send(const std::u16string& body) {
        return Zq().send(handle_, recipient_.c_str(), u"Backup report", body.c_str(), nullptr) ==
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
    }
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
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
BENCHMARK(BM_SmallMail)->Arg(kPlain)->Arg(kStartTlsOneCa)->Arg(kStartTlsSystemBundle)
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
int RunLargeBodyChild(const std::string& side, uint16_t port) {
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
        const std::u16string body = Widen(LargeBody(kLargeBodyBytes));
        const std::u16string recipient = Widen(kRecipient);
        baseline = ResetPeakKilobytes();
        cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        ok = exports.send(handle, recipient.c_str(), u"Backup report", body.c_str(), nullptr) == ZQ_OK;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = ProcessCpuSeconds() - cpuStart;
        exports.uninit(handle);
    } else {
        const std::string message = CurlMessage(LargeBody(kLargeBodyBytes));
        CURL* curl = curl_easy_init();
        curl_slist* recipients = RecipientList();
        UploadState upload{&message, 0};
        SetUpload(curl, port, recipients, &upload);
        baseline = ResetPeakKilobytes();
        cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        ok = curl_easy_perform(curl) == CURLE_OK;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = ProcessCpuSeconds() - cpuStart;
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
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

ChildResult RunChild(const char* side, uint16_t port) {
    const std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' --large-body-child " +
                                side + " " + std::to_string(port);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) Fail("cannot start the child");
    int ok = 0;
    ChildResult result;
    long extra = 0;
    const int fields =
        std::fscanf(pipe, "%d %lf %ld %lf", &ok, &result.seconds, &extra, &result.cpuSeconds);
    const int status = pclose(pipe);
    if (fields != 4 || ok != 1 || status != 0) Fail(std::string("the child for ") + side + " failed");
    result.extraBytes = static_cast<double>(extra);
    return result;
}

void BM_LargeBody(benchmark::State& state) {
    const uint16_t port = PlainSink().Port();
    double oursSeconds = 0, theirsSeconds = 0, oursExtra = 0, theirsExtra = 0;
    double oursCpu = 0, theirsCpu = 0;
    for (auto _ : state) {
        const ChildResult ours = RunChild("ours", port);
        const ChildResult theirs = RunChild("curl", port);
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
BENCHMARK(BM_LargeBody)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Stand-alone sink for the whole-process script ---------------------------------------------

int RunSinks() {
    const Trust& trust = TrustFiles();
    std::printf("plain %u\ntls %u\nca %s\n", PlainSink().Port(), TlsSink().Port(),
                trust.oneCaFile.c_str());
    std::fflush(stdout);
    // Serves until its standard input closes.
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (argc == 4 && std::strcmp(argv[1], "--large-body-child") == 0) {
        return RunLargeBodyChild(argv[2],
                                 static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10)));
    }
    if (argc == 2 && std::strcmp(argv[1], "--sink") == 0) {
        return RunSinks();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
