// The host's own work against the plug-in's: `ovmhost process`'s whole path
// on a long mono file (libsndfile reading and writing, the engine's buffers
// and events, the plug-in through its tables) against a bare processBlock
// loop on memory buffers, both with "Orvo Sinc Lowpass Filter" at its
// defaults and the same block size. The summary checks that the whole path
// runs at no less than 90% of the convolution's rate. The engine's cost
// per block is measured apart, at blocks of 1, 32 and 256 frames, against
// the plug-in alone at the same blocks.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "ovmhost/file_job.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_engine.h"
#include "ulma/factory.h"
#include "ulma/identifiers.h"

namespace {

constexpr const char* kModule = ULMA_TAPWELL_MODULE;
constexpr const char* kPlugin = "Orvo Sinc Lowpass Filter";
constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 256;
// Five minutes of mono sound per iteration, or as many minutes as
// OVMHOST_BENCH_MINUTES says (60 for the hour the isolation cost is
// measured on).
const int64_t kFrames = [] {
    const char* minutes = std::getenv("OVMHOST_BENCH_MINUTES");
    const long m = minutes ? std::strtol(minutes, nullptr, 10) : 0;
    return (m > 0 ? m : 5) * 60LL * kRate;
}();

std::vector<float> noise(int64_t frames) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (float& v : x) v = value(random);
    return x;
}

// A scratch folder with the input file, made once for the whole run.
struct Files {
    std::filesystem::path folder;
    std::filesystem::path input;
    std::filesystem::path output;

    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovmhost-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        input = folder / "in.wav";
        output = folder / "out.wav";
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
        const auto samples = noise(kFrames);
        if (!file || sf_writef_float(file, samples.data(), kFrames) != kFrames) std::abort();
        sf_close(file);
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

Files& files() {
    static Files instance;
    return instance;
}


// The plug-in alone, created and bound through the factory with a host
// object, and given its first block's events: what both convolution
// benchmarks drive with a bare processBlock loop.
struct BarePlugin {
    ovmhost::ModuleDocument document = ovmhost::loadModuleDocument(kModule);
    const ovmhost::PluginInfo& plugin = ovmhost::findAudioPlugin(document, kPlugin);
    ovmhost::LoadedModule module{kModule};
    int32_t block;
    ovmhost::AudioHost host{config(block)};
    ovmhost::InterfaceRef<ulma::IMpPlugin2> object;
    int32_t inPin = plugin.audio()->findPin("Signal")->pinIndex;
    int32_t outPin = plugin.audio()->findPin("Output")->pinIndex;

    static ovmhost::AudioHostConfig config(int32_t block) {
        ovmhost::AudioHostConfig c;
        c.sampleRate = kRate;
        c.blockSize = block;
        return c;
    }

    BarePlugin(float* in, float* out, int32_t blockSize = kBlock) : block(blockSize) {
        ulma::IMpUnknown* created = nullptr;
        module.factory().createPluginWithHost(plugin.id16.c_str(), ulma::PLUGIN_SUBTYPE_AUDIO, host.unknown(),
                                              &created);
        void* table = nullptr;
        created->queryInterface(&ulma::kIidMpPlugin2, &table);
        created->release();
        object = ovmhost::InterfaceRef<ulma::IMpPlugin2>::adopt(static_cast<ulma::IMpPlugin2*>(table));
        object->attachBuffer(inPin, in);
        object->attachBuffer(outPin, out);
        ovmhost::BlockEventList start;
        for (const ovmhost::ControlValue& value : ovmhost::planControls(plugin, {}).values) {
            if (value.dataType == ovmhost::PinDataType::Int) start.pinValue(0, value.pinIndex, value.intValue);
            else start.pinValue(0, value.pinIndex, value.floatValue);
        }
        start.streaming(0, inPin, true);
        object->processBlock(block, start.head());
    }
    ~BarePlugin() { object.reset(); }  // before the module goes
};

// The convolution alone over the minute of sound in memory: the plug-in's
// pins pointed at each block of the signal in turn, nothing else between
// the processBlock calls. The target's baseline.
void BM_ConvolutionAlone(benchmark::State& state) {
    const auto signal = noise(kFrames);
    std::vector<float> output(static_cast<std::size_t>(kFrames) + 16);
    BarePlugin bare(const_cast<float*>(signal.data()), output.data());
    for (auto _ : state) {
        for (int64_t at = 0; at < kFrames; at += kBlock) {
            bare.object->attachBuffer(bare.inPin, const_cast<float*>(signal.data()) + at);
            bare.object->attachBuffer(bare.outPin, output.data() + at);
            bare.object->processBlock(static_cast<int32_t>(std::min<int64_t>(kBlock, kFrames - at)), nullptr);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}

// The same loop on one block's buffers, which stay in the first-level
// cache: the convolution's speed with no memory traffic at all.
void BM_ConvolutionInCache(benchmark::State& state) {
    ovmhost::PinBuffer in(kBlock, false);
    ovmhost::PinBuffer out(kBlock, true);
    const auto signal = noise(kBlock);
    std::copy(signal.begin(), signal.end(), in.data());
    BarePlugin bare(in.data(), out.data());
    for (auto _ : state) {
        for (int64_t at = 0; at < kFrames; at += kBlock)
            bare.object->processBlock(static_cast<int32_t>(std::min<int64_t>(kBlock, kFrames - at)), nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The engine over a minute of sound in memory: the plug-in through its
// tables plus the host's per-block work, without the files.
void BM_EngineInMemory(benchmark::State& state) {
    const ovmhost::ModuleDocument document = ovmhost::loadModuleDocument(kModule);
    const ovmhost::PluginInfo& plugin = ovmhost::findAudioPlugin(document, kPlugin);
    const ovmhost::LoadedModule module(kModule);
    const auto signal = noise(kFrames);
    std::vector<float> output(static_cast<std::size_t>(kFrames));
    for (auto _ : state) {
        ovmhost::EngineSetup setup;
        setup.sampleRate = kRate;
        setup.blockSize = kBlock;
        setup.controls = ovmhost::planControls(plugin, {}).values;
        ovmhost::ProcessEngine engine(module, plugin, setup);
        for (int64_t at = 0; at < kFrames; at += kBlock) {
            const auto frames = static_cast<int32_t>(std::min<int64_t>(kBlock, kFrames - at));
            std::copy_n(signal.begin() + at, frames, engine.input(0));
            engine.process(frames);
            std::copy_n(engine.output(0), frames, output.begin() + at);
        }
        benchmark::DoNotOptimize(output.data());
    }
}

// Ten seconds of sound per iteration for the per-block figures: a million
// blocks at one frame.
constexpr int64_t kBlockFrames = 10LL * kRate;

// Seconds per block, from the iteration's time.
benchmark::Counter perBlock(int32_t block) {
    return benchmark::Counter(static_cast<double>((kBlockFrames + block - 1) / block),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The plug-in alone at blocks of state.range(0) frames on buffers that
// stay in the cache: what each block costs without a host around it.
void BM_PluginPerBlock(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    ovmhost::PinBuffer in(block, false);
    ovmhost::PinBuffer out(block, true);
    const auto signal = noise(block);
    std::copy(signal.begin(), signal.end(), in.data());
    BarePlugin bare(in.data(), out.data(), block);
    for (auto _ : state) {
        for (int64_t at = 0; at < kBlockFrames; at += block)
            bare.object->processBlock(static_cast<int32_t>(std::min<int64_t>(block, kBlockFrames - at)), nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_block"] = perBlock(block);
}

// The graph engine at blocks of state.range(0) frames, fed as `ovmhost
// process` feeds it: short blocks copied through the engine's own buffers,
// longer ones lent in place. Against BM_PluginPerBlock at the same block,
// the difference is the host's cost per block.
void BM_EnginePerBlock(benchmark::State& state) {
    const auto block = static_cast<int32_t>(state.range(0));
    const ovmhost::ModuleDocument document = ovmhost::loadModuleDocument(kModule);
    const ovmhost::PluginInfo& plugin = ovmhost::findAudioPlugin(document, kPlugin);
    const ovmhost::LoadedModule module(kModule);
    const auto signal = noise(kBlockFrames);
    std::vector<float> output(static_cast<std::size_t>(kBlockFrames) + 16);
    ovmhost::EngineSetup setup;
    setup.sampleRate = kRate;
    setup.blockSize = block;
    setup.controls = ovmhost::planControls(plugin, {}).values;
    ovmhost::ProcessEngine engine(module, plugin, setup);
    const bool copied = block <= 32;
    for (auto _ : state) {
        for (int64_t at = 0; at < kBlockFrames; at += block) {
            const auto frames = static_cast<int32_t>(std::min<int64_t>(block, kBlockFrames - at));
            if (copied) {
                std::copy_n(signal.begin() + at, frames, engine.input(0));
                engine.process(frames);
                std::copy_n(engine.output(0), frames, output.begin() + at);
            } else {
                engine.useBuffers(0, signal.data() + at, output.data() + at);
                engine.process(frames);
            }
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_block"] = perBlock(block);
}

// What `ovmhost process Tapwell.ovm --plugin "Orvo Sinc Lowpass Filter"
// in.wav out.wav` does after parsing its arguments: check the job, load the
// module, read, process and write the file, rename it into place. Each
// iteration writes a new file: removing the one before (the file system
// freeing a large file, no work of the host's) is left out of the time.
void processFile(benchmark::State& state, ovmhost::Isolation isolation) {
    ovmhost::FileJob job;
    job.isolation = isolation;
    job.moduleFile = kModule;
    job.pluginId = kPlugin;
    job.blockSize = kBlock;
    job.inputs = {files().input};
    job.outputs = {files().output};
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(files().output);
        state.ResumeTiming();
        ovmhost::FileProcessor processor(job);
        const ovmhost::FileJobSummary summary = processor.run();
        if (summary.outputFrames != kFrames) state.SkipWithError("wrong output length");
    }
}

// The plug-ins in a child process, as ovmhost runs them.
void BM_ProcessFile(benchmark::State& state) { processFile(state, ovmhost::Isolation::Process); }
// The same job with the plug-ins on a thread of this process: what the
// child process, its shared memory and its messages cost.
void BM_ProcessFileInThread(benchmark::State& state) { processFile(state, ovmhost::Isolation::Thread); }

// This machine's other work comes and goes, so each figure is the best of
// several repetitions: the speed the code has when nothing gets in its way.
double best(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5)
        ->Repetitions(9)
        ->ComputeStatistics("best", best)
        ->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_ConvolutionInCache)->Apply(configure);
BENCHMARK(BM_ConvolutionAlone)->Apply(configure);
BENCHMARK(BM_EngineInMemory)->Apply(configure);
BENCHMARK(BM_ProcessFile)->Apply(configure);
BENCHMARK(BM_ProcessFileInThread)->Apply(configure);
BENCHMARK(BM_PluginPerBlock)->Arg(1)->Arg(32)->Arg(256)->Apply(configure);
BENCHMARK(BM_EnginePerBlock)->Arg(1)->Arg(32)->Arg(256)->Apply(configure);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "best") continue;
            if (!run.run_name.args.empty()) {
                // The per-block figures, by block size.
                const auto found = run.counters.find("per_block");
                if (found != run.counters.end())
                    perBlock_[run.run_name.function_name][std::stoi(run.run_name.args)] = found->second.value;
                continue;
            }
            // The best time per iteration, each iteration the whole sound.
            rates_[run.run_name.function_name] = static_cast<double>(kFrames) / (run.GetAdjustedRealTime() * 1e-3);
        }
    }

    int printSummary() const {
        printPerBlock();
        const auto alone = rates_.find("BM_ConvolutionAlone");
        const auto memory = rates_.find("BM_EngineInMemory");
        const auto file = rates_.find("BM_ProcessFile");
        if (alone == rates_.end() || file == rates_.end()) return 0;
        const double share = file->second / alone->second;
        std::printf("\nHost summary (mono, 44100 Hz, block %d, \"%s\" at its defaults; best of the repetitions)\n",
                    kBlock, kPlugin);
        const auto line = [](const char* what, double rate) {
            std::printf("  %-20s %8.1f Msamples/s (%.0fx real time)\n", what, rate / 1e6, rate / kRate);
        };
        if (const auto cache = rates_.find("BM_ConvolutionInCache"); cache != rates_.end())
            line("convolution, cached:", cache->second);
        line("convolution alone:", alone->second);
        if (memory != rates_.end()) line("engine in memory:", memory->second);
        line("ovmhost process:", file->second);
        std::printf("  process / alone:     %8.1f%%  (target >= 90%%: %s)\n", 100.0 * share,
                    share >= 0.9 ? "met" : "MISSED");
        if (const auto thread = rates_.find("BM_ProcessFileInThread"); thread != rates_.end()) {
            const double cost = thread->second / file->second - 1.0;
            std::printf("  child process cost:  %8.1f%%  (against the plug-ins on a thread, %.0f min of sound; "
                        "target < 2%%: %s)\n",
                        100.0 * cost, static_cast<double>(kFrames) / kRate / 60.0, cost < 0.02 ? "met" : "MISSED");
        }
        return 0;
    }

private:
    void printPerBlock() const {
        const auto engine = perBlock_.find("BM_EnginePerBlock");
        const auto plugin = perBlock_.find("BM_PluginPerBlock");
        if (engine == perBlock_.end() || plugin == perBlock_.end()) return;
        std::printf("\nPer block (best of the repetitions)\n  %6s %12s %12s %12s\n", "frames", "engine", "plug-in",
                    "host");
        for (const auto& [block, seconds] : engine->second) {
            const auto bare = plugin->second.find(block);
            if (bare == plugin->second.end()) continue;
            std::printf("  %6d %9.1f ns %9.1f ns %9.1f ns\n", block, seconds * 1e9, bare->second * 1e9,
                        (seconds - bare->second) * 1e9);
        }
    }

    std::map<std::string, double> rates_;
    std::map<std::string, std::map<int, double>> perBlock_;  // seconds per block, by benchmark and block
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of the benchmarks take turns, so that a busy spell of the
    // machine falls on all of them alike (a later flag on the command line
    // still wins).
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    argc = count;
    argv = arguments.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.printSummary();
}
