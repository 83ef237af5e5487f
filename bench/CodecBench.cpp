#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/Base64.h"
#include "codec/MD5.h"

namespace {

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
    for (auto _ : state) {
        benchmark::DoNotOptimize(base64_encode(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(57)->Arg(8192);

void BM_Base64Decode(benchmark::State& state) {
    const auto bytes = Bytes(static_cast<size_t>(state.range(0)));
    const std::string text = base64_encode(bytes.data(), static_cast<uint32_t>(bytes.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(base64_decode(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(57)->Arg(8192);

void BM_Md5(benchmark::State& state) {
    const auto bytes = Bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        MD5 md5;
        md5.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
        md5.finalize();
        delete[] md5.raw_digest();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 20);

}  // namespace
