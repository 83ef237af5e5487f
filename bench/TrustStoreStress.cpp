// SPDX-License-Identifier: MIT
// The trusted roots rewritten in place while mails go out: 16 threads send
// STARTTLS mails through libZQEmail.so to a local sink while another thread
// rewrites the CA bundle every 50 ms the way cp does (truncate, then write in
// pieces), alternating two versions that both hold the CA that signed the
// sink's certificate. No mail may fail. Run by hand:
//
//   build/test/bin/bench_trust_store [runs=3] [threads=16] [mails per thread=50] [rewrite=1]
//
// With rewrite 0 the bundle stays as it is: the mails alone, as
// bench/tsan_starttls.sh runs them under ThreadSanitizer.
// Prints one line per run and exits non-zero when any mail failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SmtpSink.h"
#include "ZQEmail.h"
#include "support/TestCertificates.h"

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// As cp does: the file truncated, then written in pieces.
void RewriteInPlace(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t at = 0; at < text.size(); at += 4096) {
        out.write(text.data() + at,
                  static_cast<std::streamsize>(std::min<size_t>(4096, text.size() - at)));
        out.flush();
    }
}

struct RunResult {
    int sent = 0;
    int failed = 0;
    int rewrites = 0;
    uint64_t accepted = 0;
};

RunResult Run(int threads, int mailsPerThread, bool rewrite) {
    const auto& certs = zqtest::TestCertificates::Get();
    const std::string bundle = certs.Directory() + "/stress-bundle.pem";
    const std::string emptyDirectory = certs.Directory() + "/stress-empty";
    std::filesystem::create_directories(emptyDirectory);
    const std::string ca = ReadFile(certs.CaFile());
    const std::string versions[] = {ca, ReadFile(kSystemBundle) + ca};
    RewriteInPlace(bundle, versions[0]);
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    setenv("SSL_CERT_DIR", emptyDirectory.c_str(), 1);

    zqbench::SmtpSink sink(true, certs.Server().certFile, certs.Server().keyFile);
    RunResult result;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0}, failed{0};
    std::thread writer([&] {
        for (int round = 1; rewrite && !stop.load(); ++round) {
            RewriteInPlace(bundle, versions[round % 2]);
            ++result.rewrites;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < mailsPerThread; ++i) {
                IEMail* mail = EmailInit();
                ResultCode code =
                    EmailSetSMTPInfo(mail, u"localhost", sink.Port(), u"stress-user",
                                     u"stress-secret", SMTP_FLAG_SSL, u"", u"", nullptr, u"Stress");
                if (code == ZQ_OK) {
                    code = EmailSend(mail, u"to@example.com", u"Trust store stress",
                                     u"One of many.\r\n", nullptr);
                }
                EmailUninit(mail);
                (code == ZQ_OK ? sent : failed).fetch_add(1);
            }
        });
    }
    for (std::thread& t : senders) t.join();
    stop = true;
    writer.join();
    result.sent = sent.load();
    result.failed = failed.load();
    result.accepted = sink.Accepted();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 16;
    const int mails = argc > 3 ? std::atoi(argv[3]) : 50;
    const bool rewrite = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    setenv("ZQ_LOG_FILE", "/dev/null", 0);
    int failures = 0;
    for (int run = 1; run <= runs; ++run) {
        const RunResult r = Run(threads, mails, rewrite);
        std::printf(
            "run %d: %d of %d mails sent, %d failed, %llu accepted by the sink, "
            "%d rewrites of the bundle\n",
            run, r.sent, threads * mails, r.failed, static_cast<unsigned long long>(r.accepted),
            r.rewrites);
        failures += r.failed;
    }
    return failures == 0 ? 0 : 1;
}
