// SPDX-License-Identifier: MIT
// Codec speed, each side by side with OpenSSL's function for the same work:
// Base64 against EVP_EncodeBlock / EVP_DecodeBlock (speed ratio, ours over
// OpenSSL's, goal at least 0.8), MD5 against MD5() (time ratio, goal at most
// 1.25). Quoted-printable has no reference in OpenSSL: its rows give the
// encoder's own speed (goal: at least 1 GB/s for ASCII text). Ours return a new string; OpenSSL's
// functions write into a buffer the caller provides. The second argument says which buffer OpenSSL
// gets: 0 one reserved once outside the loop (the raw speed of the function), 1 a new string of the
// result's size per call (the same allocation ours pay), which is what matters for short texts.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PairedTiming.h"
#include "codec/Base64.h"
#include "codec/MD5.h"
#include "codec/QuotedPrintable.h"

namespace {

constexpr int kCallsPerRound = 32;

std::vector<unsigned char> Bytes(size_t length) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    return bytes;
}

// 57 bytes are one 76-character line of a MIME body; 8 KB a typical notification.
void BM_Base64Encode(benchmark::State& state) {
    const auto bytes = Bytes(static_cast<size_t>(state.range(0)));
    const int length = static_cast<int>(bytes.size());
    const size_t size = (bytes.size() + 2) / 3 * 4 + 1;
    std::vector<unsigned char> reserved(size);
    const bool newString = state.range(1) != 0;
    zqbench::PairedTiming timing(state, kCallsPerRound);
    for (auto _ : state) {
        timing.TimeOurs([&] {
            benchmark::DoNotOptimize(base64_encode(bytes.data(), static_cast<uint32_t>(length)));
        });
        timing.TimeTheirs([&] {
            if (newString) {
                std::string out(size, '\0');
                benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                                         bytes.data(), length));
                benchmark::DoNotOptimize(out.data());
            } else {
                benchmark::DoNotOptimize(EVP_EncodeBlock(reserved.data(), bytes.data(), length));
            }
            benchmark::ClobberMemory();
        });
    }
    timing.ReportSpeedRatio("speed_vs_openssl");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCallsPerRound * 2 *
                            state.range(0));
}
BENCHMARK(BM_Base64Encode)->ArgsProduct({{57, 8192}, {0, 1}});

void BM_Base64Decode(benchmark::State& state) {
    const auto bytes = Bytes(static_cast<size_t>(state.range(0)));
    const std::string text = base64_encode(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const int length = static_cast<int>(text.size());
    const size_t size = text.size() / 4 * 3 + 3;
    std::vector<unsigned char> reserved(size);
    const bool newString = state.range(1) != 0;
    zqbench::PairedTiming timing(state, kCallsPerRound);
    for (auto _ : state) {
        timing.TimeOurs([&] { benchmark::DoNotOptimize(base64_decode(text)); });
        timing.TimeTheirs([&] {
            if (newString) {
                std::string out(size, '\0');
                benchmark::DoNotOptimize(
                    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), in, length));
                benchmark::DoNotOptimize(out.data());
            } else {
                benchmark::DoNotOptimize(EVP_DecodeBlock(reserved.data(), in, length));
            }
            benchmark::ClobberMemory();
        });
    }
    timing.ReportSpeedRatio("speed_vs_openssl");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCallsPerRound * 2 *
                            state.range(0));
}
BENCHMARK(BM_Base64Decode)->ArgsProduct({{57, 8192}, {0, 1}});

// MD5() is deprecated in OpenSSL 3 but is the reference the goal names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_Md5(benchmark::State& state) {
    const auto bytes = Bytes(static_cast<size_t>(state.range(0)));
    const int calls = state.range(0) > 4096 ? 1 : kCallsPerRound;
    zqbench::PairedTiming timing(state, calls);
    unsigned char theirs[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        timing.TimeOurs([&] {
            class MD5 md5;  // OpenSSL's function of the same name hides the class
            md5.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
            md5.finalize();
            delete[] md5.raw_digest();
        });
        timing.TimeTheirs([&] {
            benchmark::DoNotOptimize(::MD5(bytes.data(), bytes.size(), theirs));
            benchmark::ClobberMemory();
        });
    }
    timing.ReportTimeRatio("time_vs_openssl");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * calls * 2 * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 20);
#pragma GCC diagnostic pop

// One 1 MiB line (a body long enough to need quoted-printable): 0 ASCII
// prose, 1 Cyrillic in UTF-8, where every octet is escaped. The encoder
// takes it in the 4096-octet pieces the transfer hands it.
void BM_QuotedPrintable(benchmark::State& state) {
    const std::string word = state.range(0) == 0 ? "backup report, all tasks ended well; "
                                                 : "\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82 ";
    std::string text;
    while (text.size() < (1u << 20)) text += word;
    QuotedPrintableEncoder encoder;
    std::string out;
    for (auto _ : state) {
        for (size_t at = 0; at < text.size(); at += 4096) {
            out.clear();
            encoder.Encode(text.data() + at, std::min<size_t>(4096, text.size() - at), out);
            benchmark::DoNotOptimize(out.data());
        }
        encoder.Finish(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuotedPrintable)->Arg(0)->Arg(1);

}  // namespace
