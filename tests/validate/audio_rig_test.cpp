// The audio rig's rules, in this process, against a fake object whose
// faults are set by hand: how far past the block a store may reach, and
// what counts as unwritten, untouched, non-finite or a changed input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_rig.h"
#include "ovmhost/module_document.h"
#include "ulma/identifiers.h"

namespace validate_test {
namespace {

using namespace ovmhost::validate::detail;

// Pushes a block of noise through a fake plugin inside an AudioRig and asserts on what the rig
// then reports. A rig test sets the Faults fields it needs; the defaults describe a plugin that
// copies its input to its output correctly. oneBlock wires up the document, context and factory,
// FakeFactory copies the faults into the plugin it creates, and FakePlugin::processBlock acts them
// out. The verdict is read after start, fill and process have run in that order. The last two
// tests need no rig: they check seeds, random ranges and the quoting of replay commands.
struct Faults {
    int32_t overrun = 0;          // samples stored behind the block
    bool before = false;          // one sample stored before the buffer
    // The default -1 equals no loop index in processBlock, so the whole block is written.
    int32_t unwritten = -1;       // a sample left as it was
    bool writeNothing = false;
    float at0 = 0.0f;             // added to sample 0
    bool poke = false;            // sample 0 set to `at0` instead
    bool changeInput = false;
    bool sleep = false;           // asks to sleep in every block
};

// Copies pin 0 to pin 1, then spoils the result as its faults say. It lives on the heap and
// deletes itself when its reference count reaches zero.
class FakePlugin final : public ulma::IMpPlugin2 {
public:
    explicit FakePlugin(const Faults& faults) : faults_(faults) {}
    // `*out` is cleared first, so a refused id leaves null behind. On success the caller owns one
    // more reference and must release it.
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override {
        *out = nullptr;
        if (*iid != ulma::kIidMpPlugin2 && *iid != ulma::kIidMpUnknown) return ulma::MP_RESULT_UNSUPPORTED;
        *out = static_cast<ulma::IMpPlugin2*>(this);
        ++count_;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() noexcept override { return ++count_; }
    // The last release gives back the host services before deleting the object, and returns a
    // literal 0 because count_ is gone by then.
    int32_t ULMA_CALL release() noexcept override {
        if (--count_ == 0) {
            if (services_) services_->release();
            delete this;
            return 0;
        }
        return count_;
    }
    // The services pointer is kept until the last release. It has to be set before a block runs
    // with `sleep`, since processBlock calls through it.
    int32_t ULMA_CALL bindHost(ulma::IMpUnknown* host) noexcept override {
        void* services = nullptr;
        host->queryInterface(&ulma::kIidAudioHostServices, &services);
        services_ = static_cast<ulma::IAudioHostServices*>(services);
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL activate() noexcept override { return 0; }
    // Pin numbers follow the order in fakeDocument: 0 is "In", 1 is "Out", and another number is
    // refused. The buffers are just remembered here; processBlock reads and writes them.
    int32_t ULMA_CALL attachBuffer(int32_t pin, float* buffer) noexcept override {
        if (pin == 0) in_ = buffer;
        else if (pin == 1) out_ = buffer;
        else return ulma::MP_RESULT_FAIL;
        return ulma::MP_RESULT_OK;
    }
    void ULMA_CALL processBlock(int32_t frames, const ulma::BlockEvent*) noexcept override {
        // Asked before the early return below, so a plugin can request sleep and still write
        // nothing.
        if (faults_.sleep) services_->requestSleep();
        if (faults_.writeNothing) return;
        // The skipped index keeps whatever the host put there: with `unwritten` 5 and 16 frames,
        // out_[5] alone is left as it was.
        for (int32_t i = 0; i < frames; ++i)
            if (i != faults_.unwritten) out_[i] = in_[i];
        // Starts at the first sample after the block: 1 frame with an overrun of 3 stores to
        // out_[1], out_[2] and out_[3].
        for (int32_t i = 0; i < faults_.overrun; ++i) out_[frames + i] = 0.0f;
        if (faults_.before) out_[-1] = 0.0f;
        // Poking replaces the copied sample because a tiny value would vanish in a sum: noise plus
        // 1e-40 normally rounds back to the noise.
        if (frames > 0) out_[0] = faults_.poke ? faults_.at0 : out_[0] + faults_.at0;
        // Comes after the copy, so the output still holds the original input. The value 2 lies
        // outside the range [-1, 1) that the seeds test below demands of noise().
        if (faults_.changeInput && frames > 0) in_[frames - 1] = 2.0f;
    }
    int32_t ULMA_CALL auxiliaryCall(intptr_t, intptr_t, intptr_t) noexcept override { return 0; }

private:
    Faults faults_;
    // Starts at 1 for the creator, so the factory hands the new object over without calling
    // addRef.
    int32_t count_ = 1;
    float* in_ = nullptr;
    float* out_ = nullptr;
    ulma::IAudioHostServices* services_ = nullptr;
};

// Stands on oneBlock's stack, so its reference counting is a constant answer and nothing deletes
// it. It is declared before the rig there and thus destroyed after it.
class FakeFactory final : public ulma::IMpFactory2 {
public:
    explicit FakeFactory(const Faults& faults) : faults_(faults) {}
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) noexcept override {
        *out = this;
        return 0;
    }
    int32_t ULMA_CALL addRef() noexcept override { return 1; }
    int32_t ULMA_CALL release() noexcept override { return 1; }
    // Binds the host before handing the plugin out, so services_ is filled in before the caller
    // can process a block. The plugin's first reference passes to the caller.
    int32_t ULMA_CALL createPluginWithHost(const char16_t*, int32_t, ulma::IMpUnknown* host,
                                           ulma::IMpUnknown** out) noexcept override {
        auto* plugin = new FakePlugin(faults_);
        plugin->bindHost(host);
        *out = static_cast<ulma::IMpPlugin2*>(plugin);
        return 0;
    }
    int32_t ULMA_CALL getBuildInformation(int32_t*, int32_t, char16_t*) noexcept override { return 0; }
    // No host is bound on this route: services_ stays null unless the caller calls bindHost
    // itself.
    int32_t ULMA_CALL createPlugin(const char16_t*, int32_t, ulma::IMpUnknown** out) noexcept override {
        *out = static_cast<ulma::IMpPlugin2*>(new FakePlugin(faults_));
        return 0;
    }

private:
    Faults faults_;
};

// The attribute is left out altogether when `simd` is false, so those cases test the parser's
// default and not an explicit "false". The pin names and their order reappear in the messages the
// tests expect.
ovmhost::ModuleDocument fakeDocument(bool simd) {
    const std::string text = std::string("<PluginList><Plugin id=\"Fake\" name=\"Fake\" category=\"Tests\"") +
                             (simd ? " simdOverwritesBufferEnd=\"true\"" : "") +
                             "><Audio><Pin name=\"In\" datatype=\"float\" rate=\"audio\"/>"
                             "<Pin name=\"Out\" direction=\"out\" datatype=\"float\" rate=\"audio\"/></Audio></Plugin>"
                             "</PluginList>";
    return ovmhost::parseModuleDocument(text, "fake.ovm");
}

// One block of `frames` through a fake object with `faults`; `look` reads the verdict.
template <class Look>
auto oneBlock(const Faults& faults, bool simd, int32_t shift, int32_t frames, Look look) {
    // Has to outlive the rig, because both the context and the rig are given its first plugin by
    // address or reference.
    const ovmhost::ModuleDocument document = fakeDocument(simd);
    ovmhost::ChildActivity activity;
    CheckContext context;
    context.plugin = &document.plugins[0];
    context.activity = &activity;
    FakeFactory factory(faults);
    RigSetup setup;
    // The longest block in the cases below is 64 frames, which just fits.
    setup.blockSize = 64;
    setup.shift = shift;
    AudioRig rig(context, factory, document.plugins[0], setup);
    rig.start({});
    rig.fillInputsWithNoise(frames, context.random);
    rig.process(frames);
    // Read while the rig still exists; the result is returned by value, so it survives the rig.
    return look(rig);
}

// With the flag set, the room behind the block is (4 - (shift + frames) % 4) % 4 floats. Shift 2
// and 4 frames end at float 6, two past a boundary, which leaves room for 2: an overrun of 2
// passes and one of 3 is a fault. Without the flag the room is 0.
struct PastEndCase {
    bool simd;
    int32_t shift;   // floats past a 16-byte boundary
    int32_t frames;
    int32_t overrun;
    bool fault;
};

// Lets googletest print a failing case in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const PastEndCase& c) {
    return out << (c.simd ? "simd" : "plain") << " shift " << c.shift << " frames " << c.frames << " overrun "
               << c.overrun;
}

class PastTheEnd : public testing::TestWithParam<PastEndCase> {};

TEST_P(PastTheEnd, AllowsAtMostThreeSamplesUpToTheNextSixteenByteBoundary) {
    const PastEndCase& c = GetParam();
    Faults faults;
    faults.overrun = c.overrun;
    const auto fault = oneBlock(faults, c.simd, c.shift, c.frames, [](AudioRig& rig) { return rig.changedPastEnd(); });
    // When a fault is reported against expectation, its text is printed; when one is missing there
    // is no text to show.
    EXPECT_EQ(fault.has_value(), c.fault) << fault.value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PastTheEnd,
    testing::Values(
        // The block's end 4 bytes past a boundary: room for three.
        PastEndCase{true, 0, 1, 3, false}, PastEndCase{true, 0, 1, 4, true},
        // The end on a boundary: none.
        PastEndCase{true, 0, 4, 1, true}, PastEndCase{true, 1, 3, 1, true}, PastEndCase{true, 0, 64, 1, true},
        // The end 8 bytes past: two; 12 bytes past: one.
        PastEndCase{true, 2, 4, 2, false}, PastEndCase{true, 2, 4, 3, true}, PastEndCase{true, 3, 4, 1, false},
        PastEndCase{true, 3, 4, 2, true}, PastEndCase{true, 1, 4, 3, false},
        // Without the flag nothing may change past the block.
        PastEndCase{false, 0, 1, 1, true}, PastEndCase{false, 1, 17, 1, true}, PastEndCase{false, 0, 17, 0, false},
        PastEndCase{true, 0, 0, 0, false}));

// The flag is on and shift 1 puts sample -1 in the same 16-byte group as sample 0, yet the store
// is still a fault: the allowance covers the end of the block alone.
TEST(AudioRigRules, AStoreBeforeTheBufferIsNamed) {
    Faults faults;
    faults.before = true;
    const auto fault = oneBlock(faults, true, 1, 8, [](AudioRig& rig) { return rig.changedPastEnd(); });
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("sample -1 (before the buffer)"), std::string::npos) << *fault;
}

TEST(AudioRigRules, AnUnwrittenSampleIsNamedAndAWhollyUntouchedOutputIsAnotherFault) {
    Faults one;
    one.unwritten = 5;
    // Both questions go to the same rig after the same block, which shows that exactly one of the
    // two faults is raised.
    const auto unwritten = oneBlock(one, false, 0, 16, [](AudioRig& rig) {
        return std::make_pair(rig.unwrittenSample(), rig.untouchedOutput());
    });
    ASSERT_TRUE(unwritten.first);
    EXPECT_NE(unwritten.first->find("pin 1 \"Out\", sample 5 of block 1 (16 frames"), std::string::npos)
        << *unwritten.first;
    EXPECT_FALSE(unwritten.second);

    Faults none;
    none.writeNothing = true;
    const auto untouched = oneBlock(none, false, 0, 16, [](AudioRig& rig) {
        return std::make_pair(rig.unwrittenSample(), rig.untouchedOutput());
    });
    // With nothing written at all, the per-sample check stays silent, so one cause is not reported
    // twice.
    EXPECT_FALSE(untouched.first);
    ASSERT_TRUE(untouched.second);
    EXPECT_NE(untouched.second->find("pin 1 \"Out\" stayed as the host pre-filled it"), std::string::npos);
}

// The previous test shows that a skipped sample is a fault without the request, so the request
// makes the difference here.
TEST(AudioRigRules, ASleepRequestExcusesUnwrittenSamples) {
    Faults faults;
    faults.unwritten = 3;
    faults.sleep = true;
    EXPECT_FALSE(oneBlock(faults, false, 0, 16, [](AudioRig& rig) { return rig.unwrittenSample(); }));
}

struct ValueCase {
    float value;
    bool poke;
    bool finite;     // passes nonFiniteOutput(false)
    bool normal;     // passes nonFiniteOutput(true)
};

// The strict form also refuses subnormals: 1e-40 is finite but below the smallest normal float,
// about 1.18e-38. Both zeros and that smallest normal value pass.
TEST(AudioRigRules, NonFiniteAndSubnormalOutputsAreNamed) {
    const ValueCase cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), true, false, false},
        {std::numeric_limits<float>::infinity(), true, false, false},
        {1e-40f, true, true, false},
        {0.0f, true, true, true},
        {-0.0f, true, true, true},
        {std::numeric_limits<float>::min(), true, true, true},
    };
    for (const ValueCase& c : cases) {
        Faults faults;
        faults.at0 = c.value;
        faults.poke = c.poke;
        const auto verdict = oneBlock(faults, false, 0, 8, [](AudioRig& rig) {
            return std::make_pair(rig.nonFiniteOutput(false), rig.nonFiniteOutput(true));
        });
        // A verdict holds text when there is a fault, so an empty one means the value passed.
        EXPECT_EQ(!verdict.first, c.finite) << c.value;
        EXPECT_EQ(!verdict.second, c.normal) << c.value;
        if (verdict.second) {
            EXPECT_NE(verdict.second->find("sample 0 of block 1"), std::string::npos) << *verdict.second;
        }
    }
}

// The fake alters the last of 10 frames, hence sample 9. 0x40000000 is the bit pattern of the
// float 2.
TEST(AudioRigRules, AChangedInputIsNamedBySample) {
    Faults faults;
    faults.changeInput = true;
    const auto fault = oneBlock(faults, false, 2, 10, [](AudioRig& rig) { return rig.changedInput(); });
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("pin 0 \"In\", sample 9 of block 1"), std::string::npos) << *fault;
    EXPECT_NE(fault->find("to 0x40000000 (2)"), std::string::npos) << *fault;
    // The same block without the fault must give no report, or the check would blame correct
    // plugins too.
    Faults clean;
    EXPECT_FALSE(oneBlock(clean, false, 2, 10, [](AudioRig& rig) { return rig.changedInput(); }));
}

TEST(AudioRigRules, SeedsMixTheCheckAndThePlugin) {
    using ovmhost::validate::checkSeed;
    // Same seed, check and plugin give the same result, which a replay relies on; changing one of
    // the three changes it.
    EXPECT_EQ(checkSeed(7, "audio-events", "A"), checkSeed(7, "audio-events", "A"));
    EXPECT_NE(checkSeed(7, "audio-events", "A"), checkSeed(8, "audio-events", "A"));
    EXPECT_NE(checkSeed(7, "audio-events", "A"), checkSeed(7, "audio-latency", "A"));
    EXPECT_NE(checkSeed(7, "audio-events", "A"), checkSeed(7, "audio-events", "B"));
    Random a(checkSeed(7, "x", "")), b(checkSeed(7, "x", ""));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.next(), b.next());
    for (int i = 0; i < 1000; ++i) {
        // Both ends of between() are allowed results, while noise() must stay below 1.
        const int64_t v = a.between(-3, 5);
        ASSERT_TRUE(v >= -3 && v <= 5) << v;
        const float n = a.noise();
        ASSERT_TRUE(n >= -1.0f && n < 1.0f) << n;
    }
}

TEST(AudioRigRules, ReplayWordsSurviveTheShell) {
    using ovmhost::validate::shellWord;
    EXPECT_EQ(shellWord("build/ovm/Tapwell.ovm"), "build/ovm/Tapwell.ovm");
    EXPECT_EQ(shellWord("Orvo Sinc Lowpass Filter"), "'Orvo Sinc Lowpass Filter'");
    // Inside single quotes the shell has no escape, so the word is closed, an escaped quote added,
    // and the word reopened. An empty word becomes '' so that the argument does not disappear.
    EXPECT_EQ(shellWord("it's"), "'it'\\''s'");
    EXPECT_EQ(shellWord(""), "''");
    EXPECT_EQ(ovmhost::validate::replayCommand("a b.ovm", "P", "audio-events", 5, 9),
              "ovmhost validate 'a b.ovm' --plugin P --only audio-events --strictness 5 --seed 9");
}

}  // namespace
}  // namespace validate_test
