// The description document's reader and the cross-check on documents far
// larger than any real module's: one plug-in with 100 000 pins, and 10 000
// plug-ins with an Audio and a GUI object each. Everything here is linear in
// the document's size; each iteration should take well under a second (a
// reader that counts lines from the start for every pin took tens of
// seconds on the first).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ovmhost/module_check.h"
#include "ovmhost/module_document.h"
#include "ulma/factory.h"
#include "ulma/identifiers.h"

namespace {

// Lines as the modules store them, CR LF after each.
void line(std::string& text, const std::string& content) { text += content + "\r\n"; }

std::string manyPinsDocument(int pins) {
    std::string text;
    line(text, R"(<?xml version="1.0" ?>)");
    line(text, "<PluginList>");
    line(text, R"(  <Plugin id="Many Pins" name="Many Pins" category="Tests">)");
    line(text, "    <Audio>");
    for (int i = 0; i < pins; ++i)
        line(text, "      <Pin name=\"Pin " + std::to_string(i) +
                       R"(" datatype="float" default="0.5" metadata="0,1"/>)");
    line(text, "    </Audio>");
    line(text, "  </Plugin>");
    line(text, "</PluginList>");
    return text;
}

std::string manyPluginsDocument(int plugins) {
    std::string text;
    line(text, R"(<?xml version="1.0" ?>)");
    line(text, "<PluginList>");
    for (int i = 0; i < plugins; ++i) {
        line(text, "  <Plugin id=\"Plug-in " + std::to_string(i) + R"(" name="P" category="Tests">)");
        line(text, "    <Audio>");
        line(text, R"(      <Pin name="In" datatype="float" rate="audio"/>)");
        line(text, R"(      <Pin name="Out" direction="out" datatype="float" rate="audio"/>)");
        line(text, "    </Audio>");
        line(text, R"(    <GUI graphicsApi="UlmaGui">)");
        line(text, R"(      <Pin name="" datatype="blob" private="true" hostConnect="PatchCables" />)");
        line(text, "    </GUI>");
        line(text, "  </Plugin>");
    }
    line(text, "</PluginList>");
    return text;
}

constexpr int kManyPins = 100000;
constexpr int kManyPlugins = 10000;

void BM_ParseManyPins(benchmark::State& state) {
    const std::string text = manyPinsDocument(kManyPins);
    for (auto _ : state) {
        const ovmhost::ModuleDocument document = ovmhost::parseModuleDocument(text, "ManyPins.ovm");
        if (document.plugins.at(0).audio()->pins.size() != kManyPins) std::abort();
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseManyPins)->Unit(benchmark::kMillisecond);

void BM_ParseManyPlugins(benchmark::State& state) {
    const std::string text = manyPluginsDocument(kManyPlugins);
    for (auto _ : state) {
        const ovmhost::ModuleDocument document = ovmhost::parseModuleDocument(text, "ManyPlugins.ovm");
        if (document.plugins.size() != kManyPlugins) std::abort();
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseManyPlugins)->Unit(benchmark::kMillisecond);

// A factory that refuses every key at once, so the cross-check's own work
// is what is measured: two requests per plug-in and a verdict for each.
class RefusingFactory final : public ulma::IMpFactory2 {
public:
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) override {
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    int32_t ULMA_CALL addRef() override { return 1; }
    int32_t ULMA_CALL release() override { return 1; }
    int32_t ULMA_CALL createPluginWithHost(const char16_t*, int32_t, ulma::IMpUnknown*,
                                           ulma::IMpUnknown** out) override {
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    int32_t ULMA_CALL getBuildInformation(int32_t* version, int32_t, char16_t*) override {
        *version = 0;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL createPlugin(const char16_t*, int32_t, ulma::IMpUnknown** out) override {
        *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
};

void BM_CrossCheckManyPlugins(benchmark::State& state) {
    const ovmhost::ModuleDocument document =
        ovmhost::parseModuleDocument(manyPluginsDocument(kManyPlugins), "ManyPlugins.ovm");
    RefusingFactory factory;
    for (auto _ : state) {
        const std::vector<ovmhost::ObjectCheck> checks = ovmhost::checkModuleObjects(factory, document);
        std::size_t failed = 0;
        for (const ovmhost::ObjectCheck& check : checks) {
            if (!check.passed()) {
                ++failed;
                benchmark::DoNotOptimize(check.describe());
            }
        }
        if (failed != 2 * kManyPlugins) std::abort();
    }
}
BENCHMARK(BM_CrossCheckManyPlugins)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
