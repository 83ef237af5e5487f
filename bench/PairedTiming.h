// SPDX-License-Identifier: MIT
// Times two implementations of the same work side by side: each benchmark
// iteration runs a round of one, then a round of the other, so both see the
// same machine load. The counters give each side's time per call and their
// ratio, which is what the goals are stated in, and each side's CPU time
// on the calling thread (what the work costs beyond waiting for the peer).
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>

namespace zqbench {

class PairedTiming {
public:
    PairedTiming(benchmark::State& state, int callsPerRound)
        : state_(state), calls_(callsPerRound) {}

    template <typename Work>
    void TimeOurs(Work&& work) {
        ours_ += Time(work, oursCpu_);
    }
    template <typename Work>
    void TimeTheirs(Work&& work) {
        theirs_ += Time(work, theirsCpu_);
    }

    // `name` is the counter that holds ours / theirs (time) or theirs / ours
    // (speed), as the goal is written.
    void ReportTimeRatio(const std::string& name) {
        Report();
        state_.counters[name] = ours_ / theirs_;
    }
    void ReportSpeedRatio(const std::string& name) {
        Report();
        state_.counters[name] = theirs_ / ours_;
    }

private:
    static double ThreadCpuNanoseconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    }

    template <typename Work>
    double Time(Work& work, double& cpu) {
        const double cpuStart = ThreadCpuNanoseconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls_; ++i) work();
        const auto end = std::chrono::steady_clock::now();
        cpu += ThreadCpuNanoseconds() - cpuStart;
        return std::chrono::duration<double, std::nano>(end - start).count();
    }

    void Report() {
        const double calls = static_cast<double>(state_.iterations()) * calls_;
        state_.counters["ours_ns"] = ours_ / calls;
        state_.counters["theirs_ns"] = theirs_ / calls;
        state_.counters["ours_cpu_ns"] = oursCpu_ / calls;
        state_.counters["theirs_cpu_ns"] = theirsCpu_ / calls;
    }

    benchmark::State& state_;
    int calls_;
    double ours_ = 0;
    double theirs_ = 0;
    double oursCpu_ = 0;
    double theirsCpu_ = 0;
};

}  // namespace zqbench
