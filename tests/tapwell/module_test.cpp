// Tapwell.ovm as a host loads it: both filters come from its factory under
// the audio subtype, and each one is the filter its identifier names.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ovmhost/audio_host.h"
#include "ovmhost/block_event_list.h"
#include "ovmhost/loaded_module.h"
#include "ulma/audio_plugin.h"
#include "ulma/factory.h"
#include "ulma/identifiers.h"

namespace {

// One case per filter: `id` is the string handed to the factory, `highpass` selects the expected
// output.
struct Identity {
    const char* name;
    const char16_t* id;
    bool highpass;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Identity& identity, std::ostream* out) { *out << identity.name; }

class ModuleFilters : public testing::TestWithParam<Identity> {};

TEST_P(ModuleFilters, AreCreatedUnderTheAudioSubtypeAndFilterAsNamed) {
    const Identity identity = GetParam();
    ovmhost::LoadedModule module(TAPWELL_MODULE_FILE);
    ovmhost::AudioHost host;

    // Starts as null so the check below also catches a refused request that still hands out an
    // object.
    ulma::IMpUnknown* gui = nullptr;
    EXPECT_NE(ulma::MP_RESULT_OK, module.factory().createPluginWithHost(identity.id, ulma::PLUGIN_SUBTYPE_GUI,
                                                                         host.unknown(), &gui));
    EXPECT_EQ(nullptr, gui);

    ulma::IMpUnknown* object = nullptr;
    ASSERT_EQ(ulma::MP_RESULT_OK, module.factory().createPluginWithHost(identity.id, ulma::PLUGIN_SUBTYPE_AUDIO,
                                                                        host.unknown(), &object));
    ASSERT_NE(nullptr, object);
    void* table = nullptr;
    // A successful query adds a reference, so `object` and `plugin` each need their own release at
    // the end.
    ASSERT_EQ(ulma::MP_RESULT_OK, object->queryInterface(&ulma::kIidMpPlugin2, &table));
    auto* plugin = static_cast<ulma::IMpPlugin2*>(table);
    EXPECT_EQ(plugin, static_cast<void*>(object)) << "the creation function hands out the IMpPlugin2 table";

    std::vector<float> in(64 + 4), out(64 + 4);
    plugin->attachBuffer(0, in.data());
    plugin->attachBuffer(3, out.data());
    // A cutoff of 0: the lowpass is silent, the highpass gives the input
    // inverted and 86 samples late.
    ovmhost::BlockEventList events;
    // 171 taps are rounded up to a multiple of four, 172, and half of that is the delay of 86
    // samples.
    events.pinValue(0, 2, int32_t{171}).pinValue(0, 1, 0.0f).streaming(0, 0, true);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> input, output;
    for (int block = 0; block < 4; ++block) {
        for (int j = 0; j < 64; ++j) in[static_cast<std::size_t>(j)] = value(rng);
        // The next block overwrites `in`, so the whole input is kept here for the comparison.
        input.insert(input.end(), in.begin(), in.begin() + 64);
        host.beginBlock();
        // The events go in with the first block only; later blocks run on the design and streaming
        // state the filter kept.
        plugin->processBlock(64, block == 0 ? events.head() : nullptr);
        output.insert(output.end(), out.begin(), out.begin() + 64);
    }
    EXPECT_EQ(86, host.latency().value_or(-1));
    for (std::size_t t = 0; t < output.size(); ++t) {
        // The test on `t` also keeps the unsigned `t - 86` from wrapping. Output 86, the 23rd
        // sample of the second block, is minus input 0, so the delay must carry across blocks.
        const float expected = identity.highpass && t >= 86 ? -input[t - 86] : 0.0f;
        ASSERT_EQ(expected, output[t]) << t;
    }

    // Creation and the query left two references; dropping both must also return the plugin's hold
    // on the host, leaving the host's own count of 1.
    EXPECT_EQ(1, plugin->release());
    EXPECT_EQ(0, object->release());
    EXPECT_EQ(1, host.referenceCount());
}

// The names become test name suffixes, so they must be unique and free of spaces, unlike the
// identifiers.
INSTANTIATE_TEST_SUITE_P(Identities, ModuleFilters,
                         testing::Values(Identity{"Lowpass", u"Orvo Sinc Lowpass Filter", false},
                                         Identity{"Highpass", u"Orvo Sinc Highpass Filter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
