// The sinc filters' convolution against the per-tap loop it replaces, VOLK's
// dot product per output sample, and the core's multiply-add peak, in one
// run, and the filter plug-in's processBlock against the bare convolution
// (the framework's overhead). Counters: samples/s, MACs/s (multiply-adds per second) and peak (the
// share of the non-fused multiply-add peak, measured again just before each
// benchmark, because this core's clock follows the machine's load). A summary
// after the table gives the speed-ups and checks the targets.
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "convolution_literal.h"
#include "convolution_peak.h"
#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "tapwell/fir_convolution.h"
#include "tapwell/sinc_filter.h"
#include "ulma_core/registration.h"

namespace {

const std::vector<int64_t> kTaps{8, 32, 172, 1024};
const std::vector<int64_t> kFrames{16, 64, 256, 1024};

struct AlignedFree {
    void operator()(float* p) const { std::free(p); }
};
using Samples = std::unique_ptr<float[], AlignedFree>;

// A host buffer: 64-byte aligned, with room behind it for the literal loop's
// last group of four.
Samples hostBuffer(std::size_t n, std::mt19937& rng) {
    const std::size_t bytes = (n + 16) * sizeof(float);
    Samples buffer(static_cast<float*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = 0; i < n + 16; ++i) buffer[i] = noise(rng);
    return buffer;
}

std::vector<float> benchKernel(int32_t taps, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-0.1f, 0.1f);
    std::vector<float> k(static_cast<std::size_t>(taps));
    for (auto& v : k) v = value(rng);
    return k;
}

double runPeak(int64_t rounds) {
    return tapwell::wideConvolutionSupported() ? tapwell_bench::multiplyAddPeak256(rounds)
                                               : tapwell_bench::multiplyAddPeak128(rounds);
}

// Multiply-adds per second: the best of a few short runs of the microkernel.
double currentPeak() {
    double best = 0.0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        const double macs = runPeak(1 << 16);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        best = std::max(best, macs / seconds.count());
    }
    return best;
}

void setCounters(benchmark::State& state, int64_t taps, int64_t frames, double peak) {
    const double samples = static_cast<double>(frames) * static_cast<double>(state.iterations());
    const double macs = samples * static_cast<double>(taps);
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["MACs/s"] = benchmark::Counter(macs, benchmark::Counter::kIsRate);
    state.counters["peak"] = benchmark::Counter(macs / peak, benchmark::Counter::kIsRate);
}

// The bare convolution in two halves, as processBlock runs it around an event
// in the middle of the block.
void BM_FilterHalves(benchmark::State& state) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    const auto kernel = benchKernel(taps, rng);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    tapwell::FirHistory history;
    history.reset(taps, frames);
    const double peak = currentPeak();
    const int32_t half = frames / 2;
    for (auto _ : state) {
        history.convolve(kernel.data(), in.get(), out.get(), half);
        history.convolve(kernel.data(), in.get() + half, out.get() + half, frames - half);
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peak);
}

// The lowpass plug-in through its IMpPlugin2 table, bound to the host's audio
// object, with one value event in every block. The event is addressed to the
// Signal pin: it goes through all three dispatch passes and onPinsChanged
// (which declares the output and chooses the sub-process again) but not
// through a redesign, which only a new Taps or Pitch kHz value causes.
void processBlockWithEvent(benchmark::State& state, bool midBlock) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    ovmhost::AudioHostConfig config;
    config.sampleRate = 44100.0f;
    config.blockSize = frames;
    ovmhost::AudioHost host(config);
    auto* plugin = static_cast<ulma::IMpPlugin2*>(ulma::createPluginObject<tapwell::SincFilterLpHp>());
    plugin->bindHost(host.unknown());
    plugin->attachBuffer(0, in.get());
    plugin->attachBuffer(3, out.get());
    ovmhost::BlockEventList design;
    design.pinValue(0, 2, taps).pinValue(0, 1, 1.0f).streaming(0, 0, true);
    plugin->processBlock(frames, design.head());

    ovmhost::BlockEventList events;
    events.pinValue(midBlock ? frames / 2 : 0, 0, 0.0f);
    const ulma::BlockEvent* head = events.head();
    const double peak = currentPeak();
    for (auto _ : state) {
        plugin->processBlock(frames, head);
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peak);
    plugin->release();
}

void BM_ProcessBlock(benchmark::State& state) { processBlockWithEvent(state, false); }
void BM_ProcessBlockMid(benchmark::State& state) { processBlockWithEvent(state, true); }

// The filter's own code path, on the path this processor prefers.
void filter(benchmark::State& state, tapwell::ConvolutionPath path) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    if (path == tapwell::ConvolutionPath::vector256 && !tapwell::wideConvolutionSupported()) {
        state.SkipWithError("no AVX");
        return;
    }
    std::mt19937 rng(1);
    const auto kernel = benchKernel(taps, rng);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    tapwell::allowWideConvolution(path == tapwell::ConvolutionPath::vector256);
    tapwell::FirHistory history;
    history.reset(taps, frames);
    tapwell::allowWideConvolution(true);
    const double peak = currentPeak();
    for (auto _ : state) {
        history.convolve(kernel.data(), in.get(), out.get(), frames);
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peak);
}

void BM_Filter(benchmark::State& state) { filter(state, tapwell::preferredConvolutionPath()); }
void BM_Filter128(benchmark::State& state) { filter(state, tapwell::ConvolutionPath::vector128); }

void BM_Literal(benchmark::State& state) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    tapwell_bench::LiteralConvolution literal(benchKernel(taps, rng), frames);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    const double peak = currentPeak();
    for (auto _ : state) {
        literal.convolveBlock(in.get(), out.get(), frames);
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peak);
}

// VOLK's dot product, once per output sample, over the same history layout
// as the literal loop (N + B samples, kept samples moved to the front).
void BM_Volk(benchmark::State& state) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    const auto kernel = benchKernel(taps, rng);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    std::vector<float> history(static_cast<std::size_t>(taps + frames), 0.0f);
    const double peak = currentPeak();
    for (auto _ : state) {
        std::memcpy(history.data() + taps, in.get(), static_cast<std::size_t>(frames) * sizeof(float));
        for (int32_t j = 0; j < frames; ++j)
            volk_32f_x2_dot_prod_32f(out.get() + j, history.data() + j, kernel.data(), static_cast<unsigned>(taps));
        std::memmove(history.data(), history.data() + frames, static_cast<std::size_t>(taps) * sizeof(float));
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peak);
}

void BM_Peak(benchmark::State& state) {
    constexpr int64_t kRounds = 4096;
    const double peak = currentPeak();
    double macs = 0.0;
    for (auto _ : state) macs += runPeak(kRounds);
    state.counters["MACs/s"] = benchmark::Counter(macs, benchmark::Counter::kIsRate);
    state.counters["peak"] = benchmark::Counter(macs / peak, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Peak);
BENCHMARK(BM_Filter)->ArgsProduct({kTaps, kFrames});
BENCHMARK(BM_Filter128)->ArgsProduct({kTaps, kFrames});
BENCHMARK(BM_Literal)->ArgsProduct({kTaps, kFrames});
BENCHMARK(BM_Volk)->ArgsProduct({kTaps, kFrames});
BENCHMARK(BM_ProcessBlock)->ArgsProduct({kTaps, kFrames});
BENCHMARK(BM_ProcessBlockMid)->ArgsProduct({kTaps, {64}});
BENCHMARK(BM_FilterHalves)->ArgsProduct({kTaps, {64}});

// Keeps the console table and remembers each run's counters for the summary.
// Prints one row per benchmark, the fastest of its repetitions (the one least
// disturbed by whatever else runs on the machine), once all have run, and
// remembers each row for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;  // aggregates: the best run stands instead
            const auto key = std::pair{run.family_index, run.per_family_instance_index};
            const auto it = best_.find(key);
            if (it == best_.end() || failed(it->second) ||
                (!failed(run) && run.GetAdjustedCPUTime() < it->second.GetAdjustedCPUTime()))
                best_.insert_or_assign(key, run);
        }
    }

    void Finalize() override {
        for (const auto& [key, run] : best_) {
            ConsoleReporter::ReportRuns({run});
            if (failed(run)) continue;
            Entry& entry = results_[run.run_name.str()];
            entry.macs = counter(run, "MACs/s");
            entry.seconds = run.GetAdjustedCPUTime() * 1e-9;  // per iteration; the benchmarks report in ns
            entry.share = counter(run, "peak");
            if (run.run_name.function_name == "BM_Peak") peakMacs_ = entry.macs;
        }
        ConsoleReporter::Finalize();
    }

    void printSummary() const {
        std::printf("\nConvolution summary, fastest of each benchmark's repetitions (the peak benchmark ran at "
                    "%.2f GMAC/s, non-fused multiply-adds)\n",
                    peakMacs_ / 1e9);
        std::printf("%6s %6s %14s %14s %14s %10s %8s %8s\n", "N", "n", "filter GMAC/s", "literal GMAC/s",
                    "volk GMAC/s", "vs literal", "vs volk", "of peak");
        for (const int64_t taps : kTaps) {
            for (const int64_t frames : kFrames) {
                const Entry* f = find("BM_Filter", taps, frames);
                const Entry* l = find("BM_Literal", taps, frames);
                const Entry* v = find("BM_Volk", taps, frames);
                if (!f || !l || !v) continue;
                std::printf("%6lld %6lld %14.2f %14.2f %14.2f %9.2fx %7.2fx %7.1f%%\n", static_cast<long long>(taps),
                            static_cast<long long>(frames), f->macs / 1e9, l->macs / 1e9, v->macs / 1e9,
                            f->macs / l->macs, f->macs / v->macs, 100.0 * f->share);
            }
        }
        std::printf("\nFramework overhead: processBlock with one value event per block against the bare convolution\n");
        std::printf("%6s %6s %12s %12s %10s   %s\n", "N", "n", "filter ns", "plug-in ns", "overhead", "(event at)");
        for (const int64_t taps : kTaps) {
            for (const int64_t frames : kFrames) {
                overheadRow(taps, frames, "BM_Filter", "BM_ProcessBlock", "block start");
                overheadRow(taps, frames, "BM_FilterHalves", "BM_ProcessBlockMid", "mid-block, against two halves");
            }
        }
        std::printf("\nTargets\n");
        target("N=172 n=64:   speed-up vs literal >= 3.5x", 172, 64, [](const Entry& f, const Entry& l) {
            return std::pair{f.macs / l.macs, f.macs / l.macs >= 3.5};
        }, "x");
        target("N=172 n=64:   share of peak >= 60%", 172, 64, [](const Entry& f, const Entry&) {
            return std::pair{100.0 * f.share, f.share >= 0.60};
        }, "%");
        target("N=1024 n=1024: share of peak >= 75%", 1024, 1024, [](const Entry& f, const Entry&) {
            return std::pair{100.0 * f.share, f.share >= 0.75};
        }, "%");
        const Entry* bare = find("BM_Filter", 172, 64);
        const Entry* plugin = find("BM_ProcessBlock", 172, 64);
        if (bare && plugin) {
            const double overhead = 100.0 * (plugin->seconds / bare->seconds - 1.0);
            std::printf("  %-42s %7.2f%%  %s\n", "N=172 n=64:   framework overhead < 5%", overhead,
                        overhead < 5.0 ? "met" : "MISSED");
        }
    }

private:
    struct Entry {
        double macs = 0.0;
        double share = 0.0;
        double seconds = 0.0;
    };

    static double counter(const Run& run, const char* name) {
        const auto it = run.counters.find(name);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
    }
    const Entry* find(const char* function, int64_t taps, int64_t frames) const {
        char name[64];
        std::snprintf(name, sizeof name, "%s/%lld/%lld", function, static_cast<long long>(taps),
                      static_cast<long long>(frames));
        const auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }
    void overheadRow(int64_t taps, int64_t frames, const char* bareName, const char* pluginName,
                     const char* where) const {
        const Entry* bare = find(bareName, taps, frames);
        const Entry* plugin = find(pluginName, taps, frames);
        if (!bare || !plugin) return;
        std::printf("%6lld %6lld %12.1f %12.1f %9.2f%%   (%s)\n", static_cast<long long>(taps),
                    static_cast<long long>(frames), bare->seconds * 1e9, plugin->seconds * 1e9,
                    100.0 * (plugin->seconds / bare->seconds - 1.0), where);
    }

    template <class Check>
    void target(const char* what, int64_t taps, int64_t frames, Check check, const char* unit) const {
        const Entry* f = find("BM_Filter", taps, frames);
        const Entry* l = find("BM_Literal", taps, frames);
        if (!f || !l) {
            std::printf("  %-42s not measured\n", what);
            return;
        }
        const auto [value, met] = check(*f, *l);
        std::printf("  %-42s %7.2f%s  %s\n", what, value, unit, met ? "met" : "MISSED");
    }

    static bool failed(const Run& run) { return run.error_occurred; }

    std::map<std::pair<int64_t, int64_t>, Run> best_;  // in registration order
    std::map<std::string, Entry> results_;
    double peakMacs_ = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
    // Unless told otherwise: five repetitions of each benchmark, interleaved
    // with the others, and the fastest one reported.
    std::vector<char*> args(argv, argv + argc);
    auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
        return false;
    };
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.05";
    if (!given("--benchmark_repetitions")) args.push_back(repetitions);
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving);
    if (!given("--benchmark_min_time")) args.push_back(minTime);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
