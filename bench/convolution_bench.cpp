// The sinc filters' convolution on every vector path against the per-tap
// loop it replaces, VOLK's dot product per output sample and the core's
// multiply-add peak, and the filter plug-in's processBlock against the bare
// convolution (the framework's overhead), in one run.
//
// Sizes: --taps LIST and --frames LIST (comma-separated, e.g. --taps
// 16,172,1024 --frames 16,64,1024) set the grid of kernel lengths N and
// sub-block lengths n; every other option goes to Google Benchmark.
//
// Counters: samples/s, MACs/s (multiply-adds per second), peak (the share of
// the widest vector unit's non-fused multiply-add peak) and own peak (the
// share of the peak of the width the benchmark's path uses), both measured
// again just before each benchmark, because this core's clock follows the
// machine's load; bits (the path's width). The overhead benchmarks time
// batches of the plug-in and of the bare convolution in turn instead. A
// summary after the table gives the grid, the speed-ups and the framework's
// overhead, and checks the targets.
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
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

using tapwell::ConvolutionPath;

std::vector<int64_t> gTaps{8, 16, 32, 172, 1024};
std::vector<int64_t> gFrames{16, 64, 256, 1024};

const ConvolutionPath kPaths[] = {ConvolutionPath::vector128, ConvolutionPath::vector256,
                                  ConvolutionPath::vector512};

int bits(ConvolutionPath path) {
    switch (path) {
        case ConvolutionPath::vector128: return 128;
        case ConvolutionPath::vector256: return 256;
        case ConvolutionPath::vector512: return 512;
    }
    return 0;
}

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

double runPeak(ConvolutionPath path, int64_t rounds) {
    switch (path) {
        case ConvolutionPath::vector512: return tapwell_bench::multiplyAddPeak512(rounds);
        case ConvolutionPath::vector256: return tapwell_bench::multiplyAddPeak256(rounds);
        case ConvolutionPath::vector128: break;
    }
    return tapwell_bench::multiplyAddPeak128(rounds);
}

// Multiply-adds per second of one width: the best of a few short runs of its
// microkernel.
double currentPeak(ConvolutionPath path) {
    double best = 0.0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        const double macs = runPeak(path, 1 << 16);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        best = std::max(best, macs / seconds.count());
    }
    return best;
}

// The widest unit's peak and that of the width in use, measured together.
struct Peaks {
    double widest;
    double own;
};

Peaks currentPeaks(ConvolutionPath inUse) {
    const double widest = currentPeak(tapwell::widestConvolutionPath());
    return {widest, inUse == tapwell::widestConvolutionPath() ? widest : currentPeak(inUse)};
}

void setCounters(benchmark::State& state, int64_t taps, int64_t frames, Peaks peaks, ConvolutionPath path) {
    const double samples = static_cast<double>(frames) * static_cast<double>(state.iterations());
    const double macs = samples * static_cast<double>(taps);
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["MACs/s"] = benchmark::Counter(macs, benchmark::Counter::kIsRate);
    state.counters["peak"] = benchmark::Counter(macs / peaks.widest, benchmark::Counter::kIsRate);
    state.counters["own peak"] = benchmark::Counter(macs / peaks.own, benchmark::Counter::kIsRate);
    state.counters["bits"] = bits(path);
}

// The filter's own code path on `path`, where the processor runs it, in
// `form` (or the one the filter chooses for the size, if none).
void filter(benchmark::State& state, std::optional<ConvolutionPath> path,
            std::optional<tapwell::ConvolutionForm> form = {}) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    const auto kernel = benchKernel(taps, rng);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    if (path) tapwell::forceConvolutionPath(*path);
    if (form) tapwell::forceConvolutionForm(*form);
    tapwell::FirHistory history;
    history.reset(taps, frames, kernel.data());
    tapwell::chooseConvolutionPathBySize();
    tapwell::chooseConvolutionFormBySize();
    const Peaks peaks = currentPeaks(history.path());
    for (auto _ : state) {
        history.convolve(kernel.data(), in.get(), out.get(), frames);
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peaks, history.path());
    state.counters["partial"] = history.form() == tapwell::ConvolutionForm::partialSums ? 1 : 0;
    state.counters["decimated"] = history.form() == tapwell::ConvolutionForm::decimated ? 1 : 0;
    state.counters["decimated sums"] = history.form() == tapwell::ConvolutionForm::decimatedSums ? 1 : 0;
}

// The path and the form the filter chooses for this kernel and block.
void BM_Filter(benchmark::State& state) { filter(state, std::nullopt); }

// The lowpass plug-in through its IMpPlugin2 table, bound to the host's audio
// object, with one value event in every block, against the bare convolution
// of the same kernel: a batch of each in turn, timed apart, the fastest batch
// of each kept, so that both meet the same clock. The event is addressed to
// the Signal pin: it goes through all three dispatch passes and onPinsChanged
// (which declares the output and chooses the sub-process again) but not
// through a redesign, which only a new Taps or Pitch kHz value causes. With
// the event mid-block the bare convolution runs in the same two halves.
// Without events, what most blocks of a run cost: the block entry and the
// sub-process call.
class KernelOf : public tapwell::SincFilterLpHp {
public:
    static const std::vector<float>& of(ulma::IMpPlugin2* plugin) {
        return static_cast<KernelOf*>(static_cast<tapwell::SincFilterLpHp*>(plugin))->kernel;
    }
};

enum class EventAt { none, blockStart, midBlock };

void overhead(benchmark::State& state, EventAt eventAt) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto bareOut = hostBuffer(static_cast<std::size_t>(frames), rng);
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
    const std::vector<float> kernel = KernelOf::of(plugin);
    tapwell::FirHistory bare;
    bare.reset(static_cast<int32_t>(kernel.size()), frames, kernel.data());

    ovmhost::BlockEventList events;
    const int32_t at = eventAt == EventAt::midBlock ? frames / 2 : 0;
    events.pinValue(at, 0, 0.0f);
    const ulma::BlockEvent* head = eventAt == EventAt::none ? nullptr : events.head();
    const int batch = static_cast<int>(std::max<int64_t>(4, 400000 / (int64_t{taps} * frames)));
    using Clock = std::chrono::steady_clock;
    double bestBare = 1e30, bestPlugin = 1e30;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int b = 0; b < batch; ++b) {
            if (at > 0) bare.convolve(kernel.data(), in.get(), bareOut.get(), at);
            bare.convolve(kernel.data(), in.get() + at, bareOut.get() + at, frames - at);
            benchmark::ClobberMemory();
        }
        auto middle = Clock::now();
        for (int b = 0; b < batch; ++b) {
            plugin->processBlock(frames, head);
            benchmark::ClobberMemory();
        }
        auto end = Clock::now();
        bestBare = std::min(bestBare, std::chrono::duration<double>(middle - start).count() / batch);
        bestPlugin = std::min(bestPlugin, std::chrono::duration<double>(end - middle).count() / batch);
    }
    state.counters["bare ns"] = bestBare * 1e9;
    state.counters["plug-in ns"] = bestPlugin * 1e9;
    state.counters["overhead"] = bestPlugin / bestBare - 1.0;
    state.counters["bits"] = bits(bare.path());
    plugin->release();
}

void BM_Overhead(benchmark::State& state) { overhead(state, EventAt::blockStart); }
void BM_OverheadMid(benchmark::State& state) { overhead(state, EventAt::midBlock); }
void BM_OverheadQuiet(benchmark::State& state) { overhead(state, EventAt::none); }

void BM_Literal(benchmark::State& state) {
    const auto taps = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::mt19937 rng(1);
    tapwell_bench::LiteralConvolution literal(benchKernel(taps, rng), frames);
    auto in = hostBuffer(static_cast<std::size_t>(frames), rng);
    auto out = hostBuffer(static_cast<std::size_t>(frames), rng);
    const Peaks peaks = currentPeaks(ConvolutionPath::vector128);
    for (auto _ : state) {
        literal.convolveBlock(in.get(), out.get(), frames);
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peaks, ConvolutionPath::vector128);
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
    const Peaks peaks = currentPeaks(tapwell::widestConvolutionPath());
    for (auto _ : state) {
        std::memcpy(history.data() + taps, in.get(), static_cast<std::size_t>(frames) * sizeof(float));
        for (int32_t j = 0; j < frames; ++j)
            volk_32f_x2_dot_prod_32f(out.get() + j, history.data() + j, kernel.data(), static_cast<unsigned>(taps));
        std::memmove(history.data(), history.data() + frames, static_cast<std::size_t>(taps) * sizeof(float));
        benchmark::ClobberMemory();
    }
    setCounters(state, taps, frames, peaks, tapwell::widestConvolutionPath());
}

// One width's peak microkernel, against the widest one.
void peak(benchmark::State& state, ConvolutionPath path) {
    constexpr int64_t kRounds = 4096;
    const Peaks peaks = currentPeaks(path);
    double macs = 0.0;
    for (auto _ : state) macs += runPeak(path, kRounds);
    state.counters["MACs/s"] = benchmark::Counter(macs, benchmark::Counter::kIsRate);
    state.counters["peak"] = benchmark::Counter(macs / peaks.widest, benchmark::Counter::kIsRate);
    state.counters["own peak"] = benchmark::Counter(macs / peaks.own, benchmark::Counter::kIsRate);
    state.counters["bits"] = bits(path);
}

std::string pathFamily(ConvolutionPath path) { return "BM_Filter" + std::to_string(bits(path)); }

void registerBenchmarks() {
    for (const ConvolutionPath path : kPaths)
        if (tapwell::convolutionPathSupported(path))
            benchmark::RegisterBenchmark(("BM_Peak" + std::to_string(bits(path))).c_str(),
                                         [path](benchmark::State& state) { peak(state, path); });
    const std::vector<std::vector<int64_t>> grid{gTaps, gFrames};
    benchmark::RegisterBenchmark("BM_Filter", BM_Filter)->ArgsProduct(grid);
    for (const ConvolutionPath path : kPaths)
        if (tapwell::convolutionPathSupported(path))
            benchmark::RegisterBenchmark(pathFamily(path).c_str(),
                                         [path](benchmark::State& state) { filter(state, path); })
                ->ArgsProduct(grid);
    // Each form on the widest path, whatever the size would choose (the
    // decimated one falls back to the direct one, the decimated sums to the
    // partial sums, where the path has none).
    const ConvolutionPath widest = tapwell::widestConvolutionPath();
    benchmark::RegisterBenchmark("BM_Direct", [widest](benchmark::State& state) {
        filter(state, widest, tapwell::ConvolutionForm::direct);
    })->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_Partial", [widest](benchmark::State& state) {
        filter(state, widest, tapwell::ConvolutionForm::partialSums);
    })->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_Decimated", [widest](benchmark::State& state) {
        filter(state, widest, tapwell::ConvolutionForm::decimated);
    })->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_DecimatedSums", [widest](benchmark::State& state) {
        filter(state, widest, tapwell::ConvolutionForm::decimatedSums);
    })->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_Literal", BM_Literal)->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_Volk", BM_Volk)->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_Overhead", BM_Overhead)->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_OverheadMid", BM_OverheadMid)->ArgsProduct(grid);
    benchmark::RegisterBenchmark("BM_OverheadQuiet", BM_OverheadQuiet)->ArgsProduct(grid);
}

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
            entry.ownShare = counter(run, "own peak");
            entry.bits = static_cast<int>(counter(run, "bits"));
            entry.bareNs = counter(run, "bare ns");
            entry.pluginNs = counter(run, "plug-in ns");
            entry.overhead = counter(run, "overhead");
        }
        ConsoleReporter::Finalize();
    }

    void printSummary() const {
        std::printf("\nPeaks, non-fused multiply-adds (fastest run):");
        for (const ConvolutionPath path : kPaths)
            if (const Entry* p = find("BM_Peak" + std::to_string(bits(path))))
                std::printf("  %d-bit %.2f GMAC/s", bits(path), p->macs / 1e9);
        std::printf("; the widest unit is %d-bit\n", bits(tapwell::widestConvolutionPath()));

        std::printf("\nConvolution grid, fastest of each benchmark's repetitions; %% of the widest unit's peak,\n"
                    "and for the filter's own choice also of the peak of the width it uses\n");
        std::printf("%6s %6s %6s %9s %7s %7s", "N", "n", "path", "GMAC/s", "widest", "own");
        for (const ConvolutionPath path : kPaths)
            if (tapwell::convolutionPathSupported(path)) std::printf(" %14s", (std::to_string(bits(path)) + "-bit").c_str());
        std::printf(" %14s %14s %10s %8s\n", "literal", "volk", "vs literal", "vs volk");
        for (const int64_t taps : gTaps) {
            for (const int64_t frames : gFrames) {
                const Entry* f = find("BM_Filter", taps, frames);
                if (!f) continue;
                std::printf("%6lld %6lld %6d %9.2f %6.1f%% %6.1f%%", static_cast<long long>(taps),
                            static_cast<long long>(frames), f->bits, f->macs / 1e9, 100.0 * f->share,
                            100.0 * f->ownShare);
                for (const ConvolutionPath path : kPaths) {
                    if (!tapwell::convolutionPathSupported(path)) continue;
                    const Entry* p = find(pathFamily(path), taps, frames);
                    if (p)
                        std::printf(" %7.2f %5.1f%%", p->macs / 1e9, 100.0 * p->share);
                    else
                        std::printf(" %14s", "-");
                }
                const Entry* l = find("BM_Literal", taps, frames);
                const Entry* v = find("BM_Volk", taps, frames);
                std::printf(" %7.2f %5.1f%% %7.2f %5.1f%%", l ? l->macs / 1e9 : 0.0, l ? 100.0 * l->share : 0.0,
                            v ? v->macs / 1e9 : 0.0, v ? 100.0 * v->share : 0.0);
                std::printf(" %9.2fx %7.2fx\n", l ? f->macs / l->macs : 0.0, v ? f->macs / v->macs : 0.0);
            }
        }

        std::printf("\nFramework overhead: processBlock with one value event per block, or none, against the bare\n"
                    "convolution, batches of each in turn, the fastest batch of each\n");
        std::printf("%6s %6s %12s %12s %10s   %s\n", "N", "n", "filter ns", "plug-in ns", "overhead", "(event at)");
        for (const int64_t taps : gTaps) {
            for (const int64_t frames : gFrames) {
                overheadRow(taps, frames, "BM_Overhead", "block start");
                overheadRow(taps, frames, "BM_OverheadMid", "mid-block, against two halves");
                overheadRow(taps, frames, "BM_OverheadQuiet", "no event");
            }
        }

        std::printf("\nTargets\n");
        shareTarget("N=172 n=64:    share of the widest peak >= 75%", 172, 64, 0.75, false);
        shareTarget("N=1024 n=1024: share of the widest peak >= 85%", 1024, 1024, 0.85, false);
        for (const int64_t taps : gTaps) {
            const std::string what = "N=" + std::to_string(taps) + " n=16: share of its width's peak >= 50%";
            shareTarget(what.c_str(), taps, 16, 0.50, true);
        }
        const Entry* f = find("BM_Filter", 172, 64);
        const Entry* l = find("BM_Literal", 172, 64);
        if (f && l)
            std::printf("  %-50s %7.2fx  %s\n", "N=172 n=64:    speed-up vs literal >= 3.5x", f->macs / l->macs,
                        f->macs / l->macs >= 3.5 ? "met" : "MISSED");
        if (const Entry* o = find("BM_Overhead", 172, 64)) {
            const double overhead = 100.0 * o->overhead;
            std::printf("  %-50s %7.2f%%  %s\n", "N=172 n=64:    framework overhead < 3%", overhead,
                        overhead < 3.0 ? "met" : "MISSED");
        }
        if (const Entry* o = find("BM_OverheadQuiet", 172, 64)) {
            const double overhead = 100.0 * o->overhead;
            std::printf("  %-50s %7.2f%%  %s\n", "N=172 n=64:    the same, blocks without events", overhead,
                        overhead < 3.0 ? "met" : "MISSED");
        }
    }

private:
    struct Entry {
        double macs = 0.0;
        double share = 0.0;     // of the widest unit's peak
        double ownShare = 0.0;  // of the peak of the width in use
        double seconds = 0.0;
        int bits = 0;
        double bareNs = 0.0;    // the overhead benchmarks: fastest batch of each, per block
        double pluginNs = 0.0;
        double overhead = 0.0;
    };

    static double counter(const Run& run, const char* name) {
        const auto it = run.counters.find(name);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
    }
    const Entry* find(const std::string& name) const {
        const auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }
    const Entry* find(const std::string& function, int64_t taps, int64_t frames) const {
        return find(function + "/" + std::to_string(taps) + "/" + std::to_string(frames));
    }
    void overheadRow(int64_t taps, int64_t frames, const char* name, const char* where) const {
        const Entry* o = find(name, taps, frames);
        if (!o) return;
        std::printf("%6lld %6lld %12.1f %12.1f %9.2f%%   (%s)\n", static_cast<long long>(taps),
                    static_cast<long long>(frames), o->bareNs, o->pluginNs, 100.0 * o->overhead, where);
    }
    void shareTarget(const char* what, int64_t taps, int64_t frames, double target, bool own) const {
        const Entry* f = find("BM_Filter", taps, frames);
        if (!f) {
            std::printf("  %-50s not measured\n", what);
            return;
        }
        const double share = own ? f->ownShare : f->share;
        std::printf("  %-50s %7.2f%%  %s (%d-bit)\n", what, 100.0 * share, share >= target ? "met" : "MISSED",
                    f->bits);
    }

    static bool failed(const Run& run) { return run.error_occurred; }

    std::map<std::pair<int64_t, int64_t>, Run> best_;  // in registration order
    std::map<std::string, Entry> results_;
};

// "16,172,1024" as numbers; nothing for anything that is not a list of
// positive integers.
std::optional<std::vector<int64_t>> parseSizes(const char* text) {
    std::vector<int64_t> sizes;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long long value = std::strtoll(p, &end, 10);
        if (end == p || value <= 0 || value > (1 << 20)) return std::nullopt;
        sizes.push_back(value);
        p = end;
        if (*p == ',')
            ++p;
        else if (*p)
            return std::nullopt;
    }
    if (sizes.empty()) return std::nullopt;
    return sizes;
}

enum class Taken { no, yes, bad };

// Whether args[i] (and, for "--flag LIST", the next one, which i then skips)
// sets `sizes` through `flag`.
Taken takeFlag(const std::vector<char*>& args, std::size_t& i, const std::string& flag, std::vector<int64_t>& sizes) {
    const std::string arg = args[i];
    const char* list = nullptr;
    if (arg == flag) {
        if (i + 1 == args.size()) {
            std::fprintf(stderr, "%s needs a comma-separated list of sizes, e.g. %s 16,172,1024\n", flag.c_str(),
                         flag.c_str());
            return Taken::bad;
        }
        list = args[++i];
    } else if (arg.rfind(flag + "=", 0) == 0) {
        list = args[i] + flag.size() + 1;
    } else {
        return Taken::no;
    }
    const auto parsed = parseSizes(list);
    if (!parsed) {
        std::fprintf(stderr, "%s %s: not a comma-separated list of sizes from 1 to 1048576\n", flag.c_str(), list);
        return Taken::bad;
    }
    sizes = *parsed;
    return Taken::yes;
}

// Takes --taps and --frames out of the arguments; false after printing the
// reason for one that does not parse.
bool takeSizes(std::vector<char*>& args) {
    std::vector<char*> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        Taken taken = takeFlag(args, i, "--taps", gTaps);
        if (taken == Taken::no) taken = takeFlag(args, i, "--frames", gFrames);
        if (taken == Taken::bad) return false;
        if (taken == Taken::no) rest.push_back(args[i]);
    }
    args = rest;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    if (!takeSizes(args)) return 1;
    // Unless told otherwise: five repetitions of each benchmark, interleaved
    // with the others, and the fastest one reported.
    auto given = [&](const char* flag) {
        for (std::size_t i = 1; i < args.size(); ++i)
            if (std::strncmp(args[i], flag, std::strlen(flag)) == 0) return true;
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
    registerBenchmarks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
