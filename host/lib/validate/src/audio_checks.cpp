// The audio object checks, driven through the tables by the host object.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio_rig.h"
#include "ovmhost/quoting.h"
#include "ovmhost/realtime_watch.h"
#include "ulma/identifiers.h"

namespace ovmhost::validate::detail {

namespace {

// Pairs an interface identifier with the name that failure messages print for it, so that a report
// can say which interface was asked for as well as its raw identifier.
struct NamedIid {
    const char* name;
    ulma::MpGuid iid;
};

// The order is relied on below: other checks pick entries by index (1 for IMpPlugin, 2 for
// IMpPlugin2, 3 for IMpLegacyInitialization), and checkAudioInterfaces keeps its tables and its
// names array in the same order. A new entry belongs at the end, and the names array there must
// grow with it.
const std::vector<NamedIid>& audioIids() {
    static const std::vector<NamedIid> iids{{"IMpUnknown", ulma::kIidMpUnknown},
                                            {"IMpPlugin", ulma::kIidMpPlugin},
                                            {"IMpPlugin2", ulma::kIidMpPlugin2},
                                            {"IMpLegacyInitialization", ulma::kIidMpLegacyInitialization}};
    return iids;
}

// Asks `table` for `iid`; fails the check when it is not answered.
void* query(ulma::IMpUnknown* table, const NamedIid& wanted, const char* from) {
    void* out = nullptr;
    const int32_t result = table->queryInterface(&wanted.iid, &out);
    // Both halves must hold: a success code with a null table fails just as an error code does,
    // and the message says which of the two was seen.
    if (result != ulma::MP_RESULT_OK || !out)
        fail(std::string("queryInterface for ") + wanted.name + " " + guidText(wanted.iid) + " through the " + from +
             " table answered " + std::to_string(result) + (out ? "" : " and no table"));
    return out;
}

// The counterpart of query: passes when the table refuses the identifier with
// MP_RESULT_UNSUPPORTED and also writes null to the out pointer. The stored pointer is looked at
// first, so a table that breaks both rules is reported for the pointer.
void expectRefused(ulma::IMpUnknown* table, const std::string& what, const ulma::MpGuid& iid, const char* from) {
    // Starts as a non-null pointer on purpose. Were it null from the start, an object that returns
    // the right code but leaves the out pointer untouched would pass unnoticed.
    void* out = table;
    const int32_t result = table->queryInterface(&iid, &out);
    if (out) {
        static_cast<ulma::IMpUnknown*>(out)->release();
        fail("queryInterface for " + what + " through the " + from + " table stored a pointer; it must store null");
    }
    if (result != ulma::MP_RESULT_UNSUPPORTED)
        fail("queryInterface for " + what + " through the " + from + " table answered " + std::to_string(result) +
             " instead of -2");
}

// An object created without a host, as its IMpUnknown pointer.
InterfaceRef<ulma::IMpUnknown> createUnbound(CheckContext& context, ulma::IMpFactory2& factory) {
    context.doing("creating the object");
    ulma::IMpUnknown* raw = nullptr;
    const int32_t result = factory.createPlugin(context.target().id16.c_str(), ulma::PLUGIN_SUBTYPE_AUDIO, &raw);
    // Ownership is taken before the result is looked at, so an object handed out together with an
    // error code is still released.
    auto object = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
    if (result != ulma::MP_RESULT_OK || !object)
        skip("createPlugin answered " + std::to_string(result) + (object ? "" : " and no object") +
             "; see factory-creates-documented");
    return object;
}

// A host object that answers nothing: bindHost must refuse it.
class RefusingHost final : public ulma::IMpUnknown {
public:
    // Writes null and answers unsupported for each identifier, but first records what was asked.
    // checkAudioBindHost compares that record with the expected order of queries, so the order of
    // the entries matters as much as their presence.
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid* iid, void** out) noexcept override {
        if (iid) queried.push_back(*iid);
        if (out) *out = nullptr;
        return ulma::MP_RESULT_UNSUPPORTED;
    }
    // The count is plain bookkeeping: the host lives on the stack of the check, and reaching 0
    // frees nothing. It starts at 1 for the check's own reference, so count - 1 is what the object
    // still holds.
    int32_t ULMA_CALL addRef() noexcept override { return ++count; }
    int32_t ULMA_CALL release() noexcept override { return count > 0 ? --count : 0; }
    std::vector<ulma::MpGuid> queried;
    int32_t count = 1;
};

// The number of pins the document lists for the audio object. Valid indexes run from 0 to this
// number less one, so the number itself is the first index the object has to refuse.
int32_t pinCount(const CheckContext& context) {
    return static_cast<int32_t>(audioSectionOf(context).pins.size());
}

// For checks that judge output samples: without an audio output they would pass without having
// looked at anything, so they are skipped instead.
void requireOutputs(const CheckContext& context) {
    if (classifyPins(audioSectionOf(context)).audioOutputs.empty()) skip("the Audio section has no audio output");
}

// What each block of a sweep is looked at for; throws CheckFailure.
using Inspect = std::function<void(AudioRig&)>;

// Calling an empty std::function throws std::bad_function_call, so the test is needed for callers
// such as checkAudioRatesAndBlocks, which pass nullptr to run a sweep without an inspection.
void inspectOrFail(AudioRig& rig, const Inspect& inspect) {
    if (inspect) inspect(rig);
}

// Noise at the defaults through fresh objects at each rate and block size:
// whole blocks first, then blocks of random sizes up to the block size, then
// the input stops and the tail runs for two blocks.
void sweep(CheckContext& context, const std::vector<float>& rates, int blocksPerSize, int randomCalls,
           const Inspect& inspect) {
    // Declared ahead of the rigs so that it is destroyed after them: the objects they hold run
    // code from this module up to their last release.
    LoadedModule module = loadModuleOrSkip(context);
    const AudioPins pins = classifyPins(audioSectionOf(context));
    const std::vector<ControlValue4> controls = defaultControls(pins);
    Random& random = context.random;
    for (const float rate : rates) {
        for (const int32_t size : sweepBlockSizes()) {
            RigSetup setup;
            setup.sampleRate = rate;
            setup.blockSize = size;
            // The starting shift is drawn per object from 0 to 3, so one sweep meets the object
            // with differently placed buffers.
            setup.shift = static_cast<int32_t>(random.between(0, 3));
            AudioRig rig(context, module.factory(), context.target(), setup);
            rig.start(controls);
            // Large blocks are capped at two to bound the running time. With blocksPerSize 4, a
            // size of 256 runs four blocks and a size of 4096 runs two.
            const int blocks = size >= 4096 ? std::min(blocksPerSize, 2) : blocksPerSize;
            for (int b = 0; b < blocks; ++b) {
                // In harsh runs the buffers move between blocks too, which catches an object that
                // keeps assuming the placement it met first. Block 0 is left out because
                // setup.shift has already placed the buffers for it. The move comes before the
                // fill, so the noise is written to where the object will read it.
                if (context.intensity.harsh() && b > 0) rig.shiftBuffers(static_cast<int32_t>(random.between(0, 3)));
                rig.fillInputsWithNoise(size, random);
                rig.process(size);
                inspectOrFail(rig, inspect);
            }
            // Calls of any length up to the block size, 0 included from 3 on.
            const bool randomSizes = size >= 17 && random.chance(0.5);
            for (int c = 0; randomSizes && c < randomCalls; ++c) {
                // Lengths differ from call to call while the rig's block size stays fixed, so an
                // object that works in whole blocks is caught. From strictness 3 the lower bound
                // is 0 and the object must also accept an empty call; below that the shortest call
                // is one frame.
                const auto frames = static_cast<int32_t>(random.between(context.intensity.strictness >= 3 ? 0 : 1, size));
                rig.fillInputsWithNoise(frames, random);
                rig.process(frames);
                inspectOrFail(rig, inspect);
            }
            // The inputs are declared stopped before the silent blocks are filled, so these two
            // blocks run the object in the state after a stop. They are inspected like the others,
            // since an object may take another path there.
            rig.stopInputs();
            for (int b = 0; b < 2; ++b) {
                rig.fillInputsWith(size, 0.0f);
                rig.process(size);
                inspectOrFail(rig, inspect);
            }
        }
    }
}

// The lighter sweep of the buffer checks: a few rates, every block size.
void bufferSweep(CheckContext& context, const Inspect& inspect) {
    // At strictness 5 this gives five rates: the two common ones, the two extremes, and one drawn
    // from the full list, which may repeat one already there. Each size then runs 2 + 5/4 = 3
    // whole blocks and, where random sizes are chosen, 10 random calls.
    std::vector<float> rates{44100.0f, 96000.0f};
    if (context.intensity.strictness >= 3) {
        rates.push_back(8000.0f);
        rates.push_back(768000.0f);
    }
    if (context.intensity.strictness >= 5) rates.push_back(context.random.pick(sweepRates()));
    sweep(context, rates, 2 + context.intensity.strictness / 4, 2 * context.intensity.strictness, inspect);
}

// A value for a control input: in its documented range, at an edge, or
// (harsh) far outside it.
ControlValue4 fuzzedValue(const PinInfo& pin, Random& random, bool harsh) {
    const std::optional<PinRange> range = pin.range();
    const double fallback = pin.defaultNumber().value_or(0.0);
    // A pin without a documented range gets one built around its default, which stays inside it. A
    // default of 0.25 gives 0 to 1, a default of 3 gives 0 to 6, and a default of -2 gives -2 to
    // 4.
    const double low = range ? range->low : std::min(0.0, fallback);
    const double high = range ? range->high : std::max(1.0, 2.0 * std::fabs(fallback));
    const int choice = static_cast<int>(random.between(0, harsh ? 5 : 3));
    if (pin.dataType == PinDataType::Int) {
        // Rounding goes inwards so that an integer stays within a fractional range: 0.5 to 3.7
        // becomes 1 to 3. The bounds are held in 64 bits and clamped before the cast, because a
        // documented bound may lie outside int32_t, and converting such a value directly would not
        // keep it at the nearest limit.
        const auto lo = static_cast<int64_t>(std::ceil(low));
        const auto hi = static_cast<int64_t>(std::floor(high));
        static const std::vector<int32_t> far{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                              -1, 0, -1000000, 1 << 30, 1000000};
        switch (choice) {
        case 0: return ControlValue4::ofInt(pin.pinIndex, static_cast<int32_t>(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX)));
        case 1: return ControlValue4::ofInt(pin.pinIndex, static_cast<int32_t>(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX)));
        case 2:
        case 3: return ControlValue4::ofInt(pin.pinIndex, static_cast<int32_t>(std::clamp<int64_t>(random.between(lo, hi), INT32_MIN, INT32_MAX)));
        default: return ControlValue4::ofInt(pin.pinIndex, random.pick(far));
        }
    }
    // Values that tend to break filters and smoothers: not a number, both infinities, subnormals,
    // the largest finite floats and negative zero. A value such as NaN can stay in an object's
    // feedback state long after the control has changed again.
    static const std::vector<float> far{std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        1e-40f,
                                        -1e-40f,
                                        std::numeric_limits<float>::max(),
                                        -std::numeric_limits<float>::max(),
                                        1e30f,
                                        -1e6f,
                                        -0.0f};
    switch (choice) {
    case 0: return ControlValue4::ofFloat(pin.pinIndex, static_cast<float>(low));
    case 1: return ControlValue4::ofFloat(pin.pinIndex, static_cast<float>(high));
    case 2:
    case 3: return ControlValue4::ofFloat(pin.pinIndex, static_cast<float>(low + (high - low) * random.uniform()));
    default: return ControlValue4::ofFloat(pin.pinIndex, random.pick(far));
    }
}

// Describes control settings for a failure message, such as a quoted pin name followed by = and
// the value, separated by commas. A value whose index matches no control input is shown by its
// number, and an empty list gives a phrase of its own so that the message still reads as a
// sentence.
std::string settingsText(const AudioPins& pins, const std::vector<ControlValue4>& values) {
    std::string text;
    for (const ControlValue4& value : values) {
        std::string name = std::to_string(value.pinIndex);
        for (const PinInfo* pin : pins.controlInputs)
            if (pin->pinIndex == value.pinIndex) name = inQuotes(pin->name);
        if (!text.empty()) text += ", ";
        text += name + "=" + value.text();
    }
    return text.empty() ? "no control inputs" : text;
}

}  // namespace

// Collects the object's tables once, then asks for them again through each table. Whichever table
// is asked, the answer for one identifier must be the same pointer, since callers compare
// IMpUnknown pointers to tell whether two tables belong to one object. Foreign and random
// identifiers must be refused through each table as well.
void checkAudioInterfaces(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    InterfaceRef<ulma::IMpUnknown> object = createUnbound(context, module.factory());
    context.doing("asking the object for its interfaces");
    ulma::IMpUnknown* created = object.get();
    // Holds the references behind the raw pointers in tables. Without it the pointers would be
    // uncounted, while the loop below goes on using them.
    std::vector<InterfaceRef<ulma::IMpUnknown>> held;
    std::vector<void*> tables;  // by audioIids() order
    for (const NamedIid& iid : audioIids()) {
        void* table = query(created, iid, "created");
        held.push_back(InterfaceRef<ulma::IMpUnknown>::adopt(static_cast<ulma::IMpUnknown*>(table)));
        tables.push_back(table);
    }
    if (tables[0] != tables[1]) fail("IMpUnknown's identifier gives another table than IMpPlugin; it answers the first table, IMpPlugin");
    if (tables[2] != created) fail("the factory handed out another table than IMpPlugin2, which a creation function hands out");
    if (tables[1] == tables[2]) fail("IMpPlugin and IMpPlugin2 are answered with one table, but their operations differ");
    const char* names[] = {"IMpUnknown", "IMpPlugin", "IMpPlugin2", "IMpLegacyInitialization"};
    // Starts at 1 because tables[0] was just shown to equal tables[1]; asking through it would
    // repeat the same calls.
    for (std::size_t from = 1; from < tables.size(); ++from) {
        auto* table = static_cast<ulma::IMpUnknown*>(tables[from]);
        for (std::size_t i = 0; i < audioIids().size(); ++i) {
            void* answer = query(table, audioIids()[i], names[from]);
            // Gives the new reference back before the comparison, so a failure leaves none behind.
            // The pointer is compared afterwards but no longer called through, and held keeps the
            // object alive.
            static_cast<ulma::IMpUnknown*>(answer)->release();
            if (answer != tables[i])
                fail(std::string("through the ") + names[from] + " table, " + audioIids()[i].name +
                     " gives another table than through the created one");
        }
        expectRefused(table, "the COM IUnknown identifier " + guidText(kComIUnknown), kComIUnknown, names[from]);
        for (const ulma::MpGuid& other : {ulma::kIidMpFactory2, ulma::kIidMpUserInterface2B, ulma::kIidMpGraphics4,
                                          ulma::kIidAudioHostServices})
            expectRefused(table, guidText(other), other, names[from]);
        for (int i = 0; i < context.intensity.rounds(); ++i) {
            const ulma::MpGuid iid = randomGuid(context.random);
            expectRefused(table, "the random identifier " + guidText(iid), iid, names[from]);
        }
    }
}

// Follows the count through three stages: a single query and release, then steps spread over three
// tables, then a full life with processing, after which neither the object nor its references to
// the host may remain.
void checkAudioReferenceCount(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    RigSetup setup;
    AudioRig rig(context, module.factory(), context.target(), setup);
    context.doing("counting references");
    auto* plugin2 = static_cast<ulma::IMpUnknown*>(&rig.plugin());
    auto* plugin1 = static_cast<ulma::IMpUnknown*>(query(plugin2, audioIids()[1], "IMpPlugin2"));
    // The object starts at 1 and the query makes it 2, so this release must answer 1. Another
    // number means that creation or binding left an extra reference, or that the query did not
    // count.
    if (const int32_t count = plugin1->release(); count != 1)
        fail("a new object held once, queried once for IMpPlugin and released once, answered " + std::to_string(count) +
             " from that release instead of 1");
    auto* legacy = static_cast<ulma::IMpUnknown*>(query(plugin2, audioIids()[3], "IMpPlugin2"));
    // The reference is returned at once, but the pointer is used in the steps below. That holds
    // because the rig keeps its own reference to the object, and so its tables, alive.
    legacy->release();
    // One count for every table: each step answers one more or one less.
    struct Step {
        ulma::IMpUnknown* table;
        const char* name;
        bool add;
    };
    // The expected answers are 2, 3, 4, 3, 2, 1. The releases come in another order than the
    // additions, so a table that keeps its own count shows up: with a count per table, the second
    // step would answer something other than 3. The sequence ends where it began, leaving the
    // rig's reference intact.
    const Step steps[] = {{plugin2, "IMpPlugin2", true}, {plugin1, "IMpPlugin", true}, {legacy, "IMpLegacyInitialization", true},
                          {plugin1, "IMpPlugin", false}, {legacy, "IMpLegacyInitialization", false}, {plugin2, "IMpPlugin2", false}};
    int32_t expected = 1;
    for (const Step& step : steps) {
        expected += step.add ? 1 : -1;
        const int32_t answer = step.add ? step.table->addRef() : step.table->release();
        if (answer != expected)
            fail(std::string(step.add ? "addRef" : "release") + " through the " + step.name + " table answered " +
                 std::to_string(answer) + " instead of " + std::to_string(expected) +
                 ": every table shares the object's one count, which starts at 1");
    }
    // Read while the object is alive and bound, for the message below. One of the references is
    // the host's own, so before - 1 is the number the object took.
    const int32_t before = rig.host().referenceCount();
    const AudioPins& pins = rig.pins();
    rig.start(defaultControls(pins));
    for (int b = 0; b < 2 + context.intensity.rounds(); ++b) {
        // Puts the stop near the middle, so that the count is also tested against what the object
        // does after its inputs end. With 4 rounds there are six blocks, and the inputs stop
        // before block 3.
        if (b == 1 + context.intensity.rounds() / 2) rig.stopInputs();
        rig.fillInputsWithNoise(setup.blockSize, context.random);
        rig.process(setup.blockSize);
    }
    // Must come before the host's count is read again: the object gives up its host interfaces
    // when it is destroyed, which happens in this last release.
    const int32_t released = rig.releaseObject();
    if (released != 0) fail("the last release answered " + std::to_string(released) + " instead of 0: the object is not destroyed");
    const int32_t left = rig.host().referenceCount() - 1;
    if (left != 0)
        fail("the destroyed object kept " + std::to_string(left) + " reference" + (left == 1 ? "" : "s") +
             " to the host object (it held " + std::to_string(before - 1) +
             " after binding); every host interface it took must be released");
}

// Binds a fresh object for each case, since binding changes an object's state. Three things are
// compared each time: the answer of bindHost, the order of the interface queries the host saw, and
// the references left after the object is gone.
void checkAudioBindHost(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    ulma::IMpFactory2& factory = module.factory();
    struct Case {
        const char* host;
        bool latency;
        bool services;
        bool legacy;  // through IMpLegacyInitialization, else IMpPlugin2
    };
    // The same three hosts are used through both initialization interfaces. The latency interface
    // is optional, so a host without it must still be accepted; a host that refuses everything
    // lacks the required services and must be turned down.
    const Case cases[] = {{"a host with the latency interface", true, true, false},
                          {"a host without the optional latency interface", false, true, false},
                          {"a host with the latency interface", true, true, true},
                          {"a host without the optional latency interface", false, true, true},
                          {"a host that answers no interface", false, false, false},
                          {"a host that answers no interface", false, false, true}};
    for (const Case& c : cases) {
        const char* through = c.legacy ? "IMpLegacyInitialization" : "IMpPlugin2";
        context.doing("binding the object to %s through %s", c.host, through);
        InterfaceRef<ulma::IMpUnknown> object = createUnbound(context, factory);
        auto* table = static_cast<ulma::IMpUnknown*>(query(object.get(), audioIids()[c.legacy ? 3 : 2], "created"));
        auto held = InterfaceRef<ulma::IMpUnknown>::adopt(table);
        AudioHostConfig config;
        config.provideLatency = c.latency;
        config.callLogCapacity = 256;
        AudioHost host(config);
        RefusingHost refusing;
        // Both hosts exist in each case, but the object is given just one of them; the queries and
        // the count below are then read from that same one.
        ulma::IMpUnknown* hostObject = c.services ? host.unknown() : static_cast<ulma::IMpUnknown*>(&refusing);
        const int32_t answer = c.legacy ? static_cast<ulma::IMpLegacyInitialization*>(table)->bindHost(hostObject)
                                        : static_cast<ulma::IMpPlugin2*>(table)->bindHost(hostObject);
        const std::string what = std::string("bindHost through ") + through + " with " + c.host;
        const int32_t expected = c.services ? ulma::MP_RESULT_OK : ulma::MP_RESULT_UNSUPPORTED;
        if (answer != expected)
            fail(what + " answered " + std::to_string(answer) + " instead of " + std::to_string(expected));
        // The queries for the two audio host interfaces, in order.
        std::vector<ulma::MpGuid> asked;
        if (c.services) {
            for (const HostCall& call : host.calls())
                if (call.kind == HostCall::Kind::QueryInterface) asked.push_back(call.iid);
        } else {
            asked = refusing.queried;
        }
        // Queries for other interfaces are dropped before the comparison, so an object may ask for
        // more than the two. Repeats are kept, so asking twice for one of them gives a longer list
        // and fails.
        std::vector<ulma::MpGuid> relevant;
        for (const ulma::MpGuid& iid : asked)
            if (iid == ulma::kIidAudioHostLatency || iid == ulma::kIidAudioHostServices) relevant.push_back(iid);
        const std::vector<ulma::MpGuid> order{ulma::kIidAudioHostLatency, ulma::kIidAudioHostServices};
        // The order is required even from hosts that refuse: the object has to ask for the
        // optional latency interface, and go on to the services after a refusal.
        if (relevant != order) {
            std::string seen;
            for (const ulma::MpGuid& iid : relevant)
                seen += std::string(seen.empty() ? "" : ", ") +
                        (iid == ulma::kIidAudioHostLatency ? "IAudioHostLatency" : "IAudioHostServices");
            fail(what + " asked for " + (seen.empty() ? std::string("neither host interface") : seen) +
                 "; expected IAudioHostLatency, then IAudioHostServices, once each");
        }
        // Gives up the queried table first, so that object holds the last reference and its reset
        // is the one that must answer 0. In the other order the answer would be 1 for a correct
        // object.
        held.reset();
        if (const int32_t released = object.reset(); released != 0)
            fail("after " + what + ", the last release answered " + std::to_string(released) + " instead of 0");
        // Both hosts start with one reference that belongs to the check. What is left above it was
        // taken by the destroyed object and not returned, also in the cases where bindHost
        // refused.
        const int32_t left = (c.services ? host.referenceCount() : refusing.count) - 1;
        if (left != 0)
            fail("after " + what + ", the destroyed object kept " + std::to_string(left) +
                 " reference(s) to the host object");
    }
    // A host without the latency interface is normal: the object processes the same.
    RigSetup setup;
    // The cases above end at binding; this run goes on to process sound, where an object that
    // assumes the latency interface is there would call through a pointer it does not have.
    setup.provideLatency = false;
    AudioRig rig(context, factory, context.target(), setup);
    rig.start(defaultControls(rig.pins()));
    for (int b = 0; b < 4; ++b) {
        rig.fillInputsWithNoise(setup.blockSize, context.random);
        rig.process(setup.blockSize);
    }
    if (rig.host().counts().latencyReports != 0)
        fail("a host without IAudioHostLatency received a latency report");
}

// Compares the object's pins with the document from both sides: each listed index must be
// accepted, and indexes outside the list must be refused. The first half finds an object with too
// few pins, the second one with too many or without a range test.
void checkAudioAttachBuffer(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    const int32_t pins = pinCount(context);
    AudioHost host;
    context.doing("creating the object");
    ulma::IMpUnknown* raw = nullptr;
    const int32_t created = module.factory().createPluginWithHost(context.target().id16.c_str(),
                                                                  ulma::PLUGIN_SUBTYPE_AUDIO, host.unknown(), &raw);
    auto object = InterfaceRef<ulma::IMpUnknown>::adopt(raw);
    if (created != ulma::MP_RESULT_OK || !object)
        skip("createPluginWithHost answered " + std::to_string(created) + "; see factory-creates-documented");
    auto* plugin = static_cast<ulma::IMpPlugin2*>(query(object.get(), audioIids()[2], "created"));
    auto held = InterfaceRef<ulma::IMpPlugin2>::adopt(plugin);
    // One buffer serves all pins, since this check attaches buffers but never processes. It
    // outlasts the calls, which is all that is needed here.
    std::vector<float> scratch(4096 + 16, 0.0f);
    for (int32_t index = 0; index < pins; ++index) {
        context.doing("attaching a buffer to pin %d", index);
        const int32_t answer = plugin->attachBuffer(index, scratch.data());
        if (answer != ulma::MP_RESULT_OK)
            fail("attachBuffer refused the documented " + pinName(audioSectionOf(context).pins[index]) + ": it answered " +
                 std::to_string(answer) + " instead of 0 (the document lists " + std::to_string(pins) +
                 " pins; the object holds fewer, or others)");
    }
    // The indexes just past the end find errors by one, the negative ones a missing lower bound,
    // and the two limits arithmetic that overflows. With 10 documented pins the first three are
    // 10, 11 and 110.
    std::vector<int32_t> missing{pins, pins + 1, pins + 100, -1, -2, std::numeric_limits<int32_t>::max(),
                                 std::numeric_limits<int32_t>::min()};
    for (int i = 0; i < context.intensity.rounds(); ++i)
        missing.push_back(static_cast<int32_t>(context.random.between(pins, 100000)));
    for (const int32_t index : missing) {
        context.doing("attaching a buffer to the missing pin %d", index);
        const int32_t answer = plugin->attachBuffer(index, scratch.data());
        if (answer != ulma::MP_RESULT_FAIL)
            fail("attachBuffer for pin " + std::to_string(index) + ", which the document does not list (it lists " +
                 std::to_string(pins) + " pins), answered " + std::to_string(answer) +
                 " instead of -1: the object holds more pins than its document, or answers for any index");
    }
}

void checkAudioRatesAndBlocks(CheckContext& context) {
    std::vector<float> rates;
    if (context.intensity.strictness <= 2) {
        rates = {8000.0f, 44100.0f, 96000.0f, 768000.0f, 44099.5f};
    } else {
        rates = sweepRates();
    }
    // Passes no inspection, so the check is about the object getting through the calls at these
    // rates and sizes. At strictness 5 each size runs 2 + 5/3 = 3 whole blocks, and up to 20 calls
    // of random length.
    sweep(context, rates, 2 + context.intensity.strictness / 3, 4 * context.intensity.strictness, nullptr);
}

// Needs no outputs or inputs, unlike the checks that follow, because an object of any shape can
// call the host. The lambda turns the fault text into a failure; an empty optional lets the sweep
// go on.
void checkAudioHostCalls(CheckContext& context) {
    bufferSweep(context, [](AudioRig& rig) {
        if (auto fault = rig.badHostCall()) fail(*fault);
    });
}

void checkAudioBufferEnd(CheckContext& context) {
    requireOutputs(context);
    bufferSweep(context, [](AudioRig& rig) {
        if (auto fault = rig.changedPastEnd()) fail(*fault);
    });
}

void checkAudioInputsUnchanged(CheckContext& context) {
    if (classifyPins(audioSectionOf(context)).audioInputs.empty()) skip("the Audio section has no audio input");
    bufferSweep(context, [](AudioRig& rig) {
        if (auto fault = rig.changedInput()) fail(*fault);
    });
}

void checkAudioOutputWritten(CheckContext& context) {
    requireOutputs(context);
    bufferSweep(context, [](AudioRig& rig) {
        if (auto fault = rig.unwrittenSample()) fail(*fault);
    });
}

void checkAudioOutputFinite(CheckContext& context) {
    requireOutputs(context);
    bufferSweep(context, [](AudioRig& rig) {
        if (auto fault = rig.nonFiniteOutput(true)) fail(*fault);
    });
}

// Needs both kinds of pin, so an object that lacks either is skipped. The sweep feeds noise at the
// default settings, and the look at the outputs happens after each block.
void checkAudioOutputUntouched(CheckContext& context) {
    requireOutputs(context);
    if (classifyPins(audioSectionOf(context)).audioInputs.empty()) skip("the Audio section has no audio input");
    bufferSweep(context, [](AudioRig& rig) {
        if (auto fault = rig.untouchedOutput()) fail(*fault);
    });
}

// Feeds a single-sample impulse and compares the position of the largest output sample with the
// latency the object reports. Only a linear-phase response has its peak at its true delay by
// construction, so a mismatch fails for such a response and gives a warning for others.
void checkAudioLatency(CheckContext& context) {
    requireOutputs(context);
    LoadedModule module = loadModuleOrSkip(context);
    const AudioPins pins = classifyPins(audioSectionOf(context));
    std::vector<std::vector<ControlValue4>> settings{defaultControls(pins)};
    // From strictness 4 random in-range settings join the defaults, because the latency may depend
    // on a control. At strictness 5 there are three settings and two rates, so six fresh objects
    // are measured for a module.
    if (context.intensity.strictness >= 4) {
        for (int i = 0; i < context.intensity.strictness / 2; ++i) {
            std::vector<ControlValue4> values;
            for (const PinInfo* pin : pins.controlInputs) values.push_back(fuzzedValue(*pin, context.random, false));
            settings.push_back(values);
        }
    }
    std::vector<float> rates{44100.0f};
    if (context.intensity.strictness >= 4) rates.push_back(48000.0f);
    if (context.intensity.strictness >= 7) rates.push_back(96000.0f);
    constexpr int32_t kBlock = 256;
    constexpr int32_t kMaxLength = 1 << 18;
    bool measured = false;
    for (const float rate : rates) {
        for (const auto& values : settings) {
            RigSetup setup;
            setup.sampleRate = rate;
            setup.blockSize = kBlock;
            AudioRig rig(context, module.factory(), context.target(), setup);
            rig.start(values);
            std::vector<std::vector<float>> response(rig.pins().audioOutputs.size());
            int32_t length = 8192;
            for (int64_t done = 0; done < length; done += kBlock) {
                rig.fillInputsWith(kBlock, 0.0f);
                // The impulse is placed after the fill, which would otherwise erase it. It goes to
                // sample 0 of each audio input in the first block alone, so an index in the
                // response equals a delay in samples.
                if (done == 0)
                    for (std::size_t i = 0; i < rig.pins().audioInputs.size(); ++i) rig.input(i)[0] = 1.0f;
                rig.process(kBlock);
                if (done == 0) {
                    // A missing report counts as 0. The value is read after the first block in
                    // order to choose the length of the run; a latency of 65536 samples or more
                    // ends the measurement with a warning and leaves the responses empty, which
                    // the loop below passes over.
                    const int32_t reported = rig.host().latency().value_or(0);
                    if (reported >= kMaxLength / 4) {
                        context.warn("a latency of " + std::to_string(reported) + " samples is too long to measure here");
                        break;
                    }
                    // Leaves room for the mirrored half of a linear-phase response and for what
                    // follows it. A latency of 3000 gives 4 * 3000 + 512 = 12512, which takes 49
                    // blocks of 256; up to 1920 samples the minimum of 8192 holds.
                    length = std::max(length, 4 * reported + 512);
                }
                for (std::size_t o = 0; o < response.size(); ++o)
                    for (int32_t i = 0; i < kBlock; ++i) {
                        const float v = rig.output(o)[i];
                        // Samples left at the marker, and values that are not finite, count as
                        // silence. Otherwise one of them could become the peak, and the other
                        // checks report those faults already.
                        response[o].push_back(hasBits(v, kOutputMarker) || !std::isfinite(v) ? 0.0f : v);
                    }
            }
            // Read again after the run, since the object may have reported another latency since
            // the first block. The comparison uses this last value.
            const int32_t latency = rig.host().latency().value_or(0);
            for (std::size_t o = 0; o < response.size(); ++o) {
                const std::vector<float>& h = response[o];
                if (h.empty()) continue;
                // The strict comparison keeps the first of several equal samples, so the position
                // does not depend on later repeats of the same height.
                std::size_t peak = 0;
                for (std::size_t i = 1; i < h.size(); ++i)
                    if (std::fabs(h[i]) > std::fabs(h[peak])) peak = i;
                const double top = std::fabs(h[peak]);
                if (top == 0.0) continue;
                measured = true;
                // Linear phase: symmetric about the peak, and nothing after the mirror of its start.
                bool symmetric = true;
                // Compares the samples at equal distances on both sides of the peak, with a
                // tolerance relative to its height. A peak at sample 0 has nothing before it and
                // counts as symmetric here; the energy test below then decides.
                for (std::size_t j = 1; j <= peak && peak + j < h.size(); ++j)
                    if (std::fabs(static_cast<double>(h[peak + j]) - h[peak - j]) > 1e-5 * top) {
                        symmetric = false;
                        break;
                    }
                // Splits the energy at the mirror of sample 0. With the peak at 100, samples 0 to
                // 200 are inside and the rest must be almost nothing. This catches a response that
                // looks symmetric near its peak but goes on ringing, such as an echo.
                double inside = 0.0, outside = 0.0;
                for (std::size_t i = 0; i < h.size(); ++i)
                    (i <= 2 * peak ? inside : outside) += static_cast<double>(h[i]) * h[i];
                // The mirror has to lie within the recorded samples too. If it does not, the
                // second half was not fully seen and the response is not called linear-phase, so a
                // mismatch can only warn.
                const bool linear = symmetric && 2 * peak < h.size() && outside <= 1e-9 * inside;
                if (static_cast<int64_t>(peak) == latency) continue;
                const std::string text = "the impulse response of " + pinName(*rig.pins().audioOutputs[o]) + " at " +
                                         std::to_string(static_cast<int>(rate)) + " Hz with " +
                                         settingsText(pins, values) + " peaks at sample " + std::to_string(peak) +
                                         ", but the object reports a latency of " + std::to_string(latency) +
                                         (rig.host().latency() ? "" : " (it reported none)");
                if (linear) fail(text + "; the response is linear-phase (symmetric about its peak)");
                context.warn(text + " (the response is not linear-phase, so this is no fault)");
            }
        }
    }
    // Reached without a measurement when the outputs stayed silent or each run was cut short for
    // its long latency. A pass would then claim a comparison that was not made.
    if (!measured) skip("the impulse response is silent at every setting tried");
}

// After the input stops, the object has to declare its outputs not streaming within a bounded
// time, keep them silent from the declared frame on, and then ask to sleep. The check follows this
// frame by frame, with positions counted from the stop.
void checkAudioTailAndSleep(CheckContext& context) {
    requireOutputs(context);
    const AudioPins pins = classifyPins(audioSectionOf(context));
    if (pins.audioInputs.empty()) skip("the Audio section has no audio input to stop");
    LoadedModule module = loadModuleOrSkip(context);
    struct Run {
        float rate;
        int32_t block;
        bool randomSizes;
    };
    std::vector<Run> runs{{44100.0f, 256, false}};
    if (context.intensity.strictness >= 3) runs.push_back({48000.0f, 64, false});
    if (context.intensity.strictness >= 5) {
        runs.push_back({96000.0f, 1024, true});
        runs.push_back({8000.0f, 17, false});
    }
    for (int i = 0; i < context.intensity.strictness / 3; ++i)
        runs.push_back({context.random.pick(sweepRates()), context.random.pick(sweepBlockSizes()), true});
    for (const Run& run : runs) {
        RigSetup setup;
        setup.sampleRate = run.rate;
        setup.blockSize = run.block;
        AudioRig rig(context, module.factory(), context.target(), setup);
        rig.start(defaultControls(pins));
        // The object gets some blocks of noise first, so that there is a tail to run out. At
        // strictness 5 that is nine blocks.
        const int streamed = 4 + context.intensity.strictness;
        for (int b = 0; b < streamed; ++b) {
            rig.fillInputsWithNoise(run.block, context.random);
            rig.process(run.block);
        }
        rig.stopInputs();
        const std::size_t outputs = rig.pins().audioOutputs.size();
        // An output never declared streaming is silent from the stop on.
        std::vector<int64_t> silentFrom(outputs, -1);
        // Uses the state at the moment of the stop, because the loop below sees later reports
        // alone. In silentFrom, -1 means still streaming and another value is the frame from which
        // silence is due.
        for (std::size_t o = 0; o < outputs; ++o)
            if (!rig.outputStreaming(o)) silentFrom[o] = 0;
        // Ten seconds, or 65536 frames where that is longer, which is the case below 6553.6 Hz. At
        // 44100 Hz the bound is 441000 frames.
        const int64_t bound = std::max<int64_t>(static_cast<int64_t>(10.0 * run.rate), 1 << 16);
        int64_t stopped = 0;  // frames since the input stopped
        // Where the last output was declared not streaming, once all are; -1 before.
        int64_t allSilent = -1;
        // Has no count of its own. It ends when the object asks to sleep, or in a failure once the
        // tail or the wait for the request grows too long. Random lengths start at 1, so stopped
        // grows with each turn and those limits are reached.
        for (;;) {
            const auto frames = run.randomSizes ? static_cast<int32_t>(context.random.between(1, run.block)) : run.block;
            rig.fillInputsWith(frames, 0.0f);
            const BlockRecord& block = rig.process(frames);
            // Reports carry an offset within their block, and adding stopped turns it into frames
            // since the stop: offset 40 in a block that begins at 512 gives 552. Later reports
            // replace earlier ones, and a return to streaming sets the output back to -1.
            for (const HostCall& call : rig.host().calls()) {
                if (call.kind != HostCall::Kind::ReportPinStreaming) continue;
                for (std::size_t o = 0; o < outputs; ++o)
                    if (rig.pins().audioOutputs[o]->pinIndex == call.pinIndex)
                        silentFrom[o] = call.streaming ? -1 : stopped + call.offset;
            }
            for (std::size_t o = 0; o < outputs; ++o) {
                if (silentFrom[o] < 0) continue;
                for (int32_t i = 0; i < frames; ++i) {
                    const float v = rig.output(o)[i];
                    // Samples ahead of the declared frame may still sound, even within the same
                    // block. Samples that still hold the marker were not written by the object, so
                    // they are not judged as sound.
                    if (stopped + i < silentFrom[o] || hasBits(v, kOutputMarker)) continue;
                    // Written as a negated comparison so that NaN fails as well: each comparison
                    // with NaN is false, and a plain test for greater than 1e-6 would let it pass.
                    if (!(std::fabs(v) <= 1e-6f))
                        fail(pinName(*rig.pins().audioOutputs[o]) + ", sample " + std::to_string(i) + " of " +
                             block.where + ": declared not streaming " + std::to_string(stopped + i - silentFrom[o]) +
                             " frames earlier, but not silent: found " + describeFloat(v) +
                             " (silence is at most 1e-6, -120 dBFS)");
                }
            }
            const bool everyOutputSilent =
                std::all_of(silentFrom.begin(), silentFrom.end(), [](int64_t at) { return at >= 0; });
            // The latest of the declared frames counts, since the object has no reason to sleep
            // before its last output has ended. The value is set once and stays until an output
            // starts streaming again, which clears it and restarts the wait.
            if (everyOutputSilent && allSilent < 0) allSilent = *std::max_element(silentFrom.begin(), silentFrom.end());
            if (!everyOutputSilent) allSilent = -1;
            // Must follow the uses above, which need the position of the block's first frame. From
            // here on stopped is the position after the block, as the limits and messages below
            // expect.
            stopped += frames;
            if (block.sleepRequested) {
                if (!everyOutputSilent)
                    for (std::size_t o = 0; o < outputs; ++o)
                        if (silentFrom[o] < 0)
                            fail("the object asked to sleep in " + block.where + ", " + std::to_string(stopped) +
                                 " frames after its input stopped, while " + pinName(*rig.pins().audioOutputs[o]) +
                                 " was still declared streaming");
                break;
            }
            // The position is known only at the end of a block, so one more block is allowed
            // beyond the four that the message names. With blocks of 256 and silence from frame
            // 1000, the failure comes once stopped is above 1000 + 1280 = 2280.
            if (allSilent >= 0 && stopped - allSilent > 4 * static_cast<int64_t>(run.block) + run.block)
                fail("every output was declared not streaming " + std::to_string(allSilent) +
                     " frames after the input stopped, but no sleep request followed within four block sizes (" +
                     std::to_string(4 * run.block) + " frames) at " + std::to_string(static_cast<int>(run.rate)) + " Hz");
            if (allSilent < 0 && stopped > bound) {
                for (std::size_t o = 0; o < outputs; ++o)
                    if (silentFrom[o] < 0)
                        fail(pinName(*rig.pins().audioOutputs[o]) + " was still declared streaming " +
                             std::to_string(stopped) + " frames (" + std::to_string(stopped / run.rate) +
                             " s) after the input stopped, at " + std::to_string(static_cast<int>(run.rate)) +
                             " Hz with blocks of " + std::to_string(run.block) + "; the tail must end within " +
                             std::to_string(bound) + " frames");
            }
        }
    }
}

// Starts each object with one random set of control values and changes to a second set while it
// runs. The outputs are looked at after each of the five blocks, so a bad value that lingers in
// the object's state is found in the blocks after the change as well.
void checkAudioControlValues(CheckContext& context) {
    requireOutputs(context);
    LoadedModule module = loadModuleOrSkip(context);
    const AudioPins pins = classifyPins(audioSectionOf(context));
    if (pins.controlInputs.empty()) skip("the Audio section has no control input");
    const bool harsh = context.intensity.harsh();
    const int rounds = 3 + context.intensity.rounds();
    for (int round = 0; round < rounds; ++round) {
        // Both sets are drawn in full before the object exists, and each covers all control
        // inputs, so a failure message can name the complete settings.
        std::vector<ControlValue4> first, later;
        for (const PinInfo* pin : pins.controlInputs) {
            first.push_back(fuzzedValue(*pin, context.random, harsh));
            later.push_back(fuzzedValue(*pin, context.random, harsh));
        }
        RigSetup setup;
        setup.sampleRate = context.random.pick(std::vector<float>{44100.0f, 48000.0f, 96000.0f, 8000.0f});
        setup.blockSize = 64;
        AudioRig rig(context, module.factory(), context.target(), setup);
        rig.start(first);
        const std::string settings = settingsText(pins, first);
        for (int b = 0; b < 5; ++b) {
            // Two blocks run on the first set before the change. The offset lies between 1 and 63
            // in a block of 64, so the block begins under the old values and ends under the new
            // ones, and the object has to split it.
            if (b == 2) {
                // The later values arrive mid-block.
                const auto at = static_cast<int32_t>(context.random.between(1, setup.blockSize - 1));
                for (const ControlValue4& value : later) rig.events().pinValue(at, value.pinIndex, &value.bits, 4);
            }
            rig.fillInputsWithNoise(setup.blockSize, context.random);
            rig.process(setup.blockSize);
            // From block 2 on the message names the later values and adds the first ones, because
            // the state left by the earlier settings may be part of the cause.
            if (auto fault = rig.nonFiniteOutput(false))
                fail("with " + (b >= 2 ? settingsText(pins, later) + " (after " + settings + ")" : settings) + ": " + *fault);
        }
    }
}

// Sends random lists of events, well formed and odd, and requires the output to stay finite. What
// is odd grows with the intensity: unsorted lists from strictness 4, and wrong offsets and value
// sizes in extreme runs.
void checkAudioEvents(CheckContext& context) {
    LoadedModule module = loadModuleOrSkip(context);
    const AudioPins pins = classifyPins(audioSectionOf(context));
    const int32_t pinTotal = pinCount(context);
    const int rounds = 2 * context.intensity.rounds();
    Random& random = context.random;
    for (int round = 0; round < rounds; ++round) {
        RigSetup setup;
        setup.sampleRate = random.pick(std::vector<float>{44100.0f, 48000.0f, 96000.0f});
        setup.blockSize = random.pick(std::vector<int32_t>{17, 64, 256});
        setup.shift = static_cast<int32_t>(random.between(0, 3));
        AudioRig rig(context, module.factory(), context.target(), setup);
        rig.start(defaultControls(pins));
        for (int b = 0; b < 8; ++b) {
            // About seven blocks in ten have full length. The others may be as short as 0 frames,
            // and then an ordinary event can only lie at offset 0.
            const int32_t frames = random.chance(0.7) ? setup.blockSize : static_cast<int32_t>(random.between(0, setup.blockSize));
            struct Pending {
                int32_t offset;
                int32_t kind;
                int32_t pin;
                ControlValue4 value;
                int32_t size;
            };
            std::vector<Pending> list;
            // The first block may go without events of its own, while later blocks have at least
            // one and at most eight.
            const auto count = random.between(b == 0 ? 0 : 1, 8);
            for (int64_t e = 0; e < count; ++e) {
                Pending p{};
                const int64_t where = random.between(0, 9);
                // Draws the two borders more often than chance would. The offset frames lies one
                // past the last sample of the block, a place where a loop over the events easily
                // stops too early or runs on.
                p.offset = where == 0 ? 0 : where == 1 ? frames : static_cast<int32_t>(random.between(0, frames));
                if (context.intensity.extreme() && random.chance(0.15))
                    p.offset = random.pick(std::vector<int32_t>{-1, -100, frames + 1, frames + 1000,
                                                                std::numeric_limits<int32_t>::max()});
                p.size = 4;
                const int64_t what = random.between(0, 9);
                // The branches fall through for objects that lack a kind of pin. Without control
                // inputs, the draws 0 to 3 go to the streaming branch if there are audio inputs,
                // and to the unknown kinds at the end if there are none, so random.pick is not
                // handed an empty list.
                if (what <= 3 && !pins.controlInputs.empty()) {
                    const PinInfo& pin = *random.pick(pins.controlInputs);
                    p.kind = ulma::EVENT_PIN_VALUE;
                    p.pin = pin.pinIndex;
                    p.value = fuzzedValue(pin, random, false);
                    if (context.intensity.extreme() && random.chance(0.2)) p.size = random.pick(std::vector<int32_t>{0, 1, 3, 8, 64});
                } else if (what <= 5 && !pins.audioInputs.empty()) {
                    p.kind = random.chance(0.5) ? ulma::EVENT_STREAMING_ON : ulma::EVENT_STREAMING_OFF;
                    p.pin = random.pick(pins.audioInputs)->pinIndex;
                } else if (what == 6) {
                    p.kind = ulma::EVENT_PIN_PASS_THROUGH;
                    // The maximum keeps the upper bound from becoming -1 for a document without
                    // pins.
                    p.pin = static_cast<int32_t>(random.between(0, std::max(pinTotal - 1, 0)));
                } else if (what == 7) {
                    p.kind = ulma::EVENT_ANNOUNCE;
                } else {
                    // Unknown kinds, and known ones for pins no object holds.
                    p.kind = random.pick(std::vector<int32_t>{105, 0, -1, 99, 1000, std::numeric_limits<int32_t>::max(),
                                                              ulma::EVENT_PIN_VALUE, ulma::EVENT_STREAMING_ON});
                    p.pin = random.pick(std::vector<int32_t>{-1, pinTotal, pinTotal + 7, 100000});
                    p.value = ControlValue4::ofFloat(p.pin, 0.5f);
                }
                list.push_back(p);
            }
            // Below strictness 4 the list is in order; from there on about four in ten keep the
            // order they were drawn in. The sort is stable, so events at one offset stay in the
            // order in which they were drawn.
            const bool ordered = context.intensity.strictness < 4 || random.chance(0.6);
            if (ordered)
                std::stable_sort(list.begin(), list.end(), [](const Pending& a, const Pending& b) { return a.offset < b.offset; });
            std::string described;
            for (const Pending& p : list) {
                // Has room for the largest size drawn above, with zeros after the four bytes of
                // the value, so an event that claims 64 bytes points at memory that exists.
                uint8_t bytes[64] = {};
                std::memcpy(bytes, &p.value.bits, 4);
                switch (p.kind) {
                case ulma::EVENT_PIN_VALUE:
                    // Sizes up to 8 go in the event itself, and longer values go by pointer. Of
                    // the sizes drawn above, just 64 takes the pointed form.
                    if (p.size > 8) rig.events().pinValuePointed(p.offset, p.pin, bytes, p.size);
                    else rig.events().pinValue(p.offset, p.pin, bytes, p.size);
                    break;
                case ulma::EVENT_STREAMING_ON: rig.events().streaming(p.offset, p.pin, true); break;
                case ulma::EVENT_STREAMING_OFF: rig.events().streaming(p.offset, p.pin, false); break;
                case ulma::EVENT_PIN_PASS_THROUGH: rig.events().passThrough(p.offset, p.pin); break;
                case ulma::EVENT_ANNOUNCE: rig.events().announce(p.offset); break;
                default: rig.events().event(p.offset, p.kind, p.pin); break;
                }
                // The length is tested before the text grows, so the last entry is complete and
                // the description may end slightly above 400 characters. Events after that are
                // still sent, but the message does not show them.
                if (described.size() < 400)
                    described += (described.empty() ? "" : ", ") + std::to_string(p.kind) + "@" + std::to_string(p.offset) +
                                 (p.kind >= 100 && p.kind <= 103 ? " pin " + std::to_string(p.pin) : "");
            }
            rig.fillInputsWithNoise(frames, random);
            rig.process(frames);
            if (auto fault = rig.nonFiniteOutput(false))
                fail("after the events [" + described + "] (kind@offset): " + *fault);
        }
    }
}

// Runs the object while calls that may block are counted, such as those to malloc and locks. One
// such call in a block fails the check, because it can delay the audio thread for an unbounded
// time.
void checkAudioRealtime(CheckContext& context) {
    if (!realtime::interposed())
        skip("this ovmhost carries no watch on malloc and locks: it is built under a sanitizer, whose allocator "
             "and interceptors take their place");
    LoadedModule module = loadModuleOrSkip(context);
    const AudioPins pins = classifyPins(audioSectionOf(context));
    struct Run {
        float rate;
        int32_t block;
    };
    std::vector<Run> runs{{44100.0f, 256}, {48000.0f, 64}};
    if (context.intensity.strictness >= 4) {
        runs.push_back({96000.0f, 1024});
        runs.push_back({8000.0f, 17});
    }
    for (int i = 0; i < context.intensity.strictness / 3; ++i)
        runs.push_back({context.random.pick(sweepRates()), context.random.pick(sweepBlockSizes())});
    for (const Run& run : runs) {
        RigSetup setup;
        setup.sampleRate = run.rate;
        setup.blockSize = run.block;
        AudioRig rig(context, module.factory(), context.target(), setup);
        rig.start(defaultControls(pins));
        const int blocks = 4 + context.intensity.rounds();
        // The six further blocks cover the end of the input. With 4 rounds, blocks is 8: the two
        // events come in block 4, the inputs stop before block 8, and the loop ends after block 13
        // at the latest.
        for (int b = 0; b < blocks + 6; ++b) {
            if (b == blocks) rig.stopInputs();
            if (b == blocks / 2) {
                rig.events().passThrough(run.block / 2, 0);
                rig.events().announce(0);
            }
            rig.fillInputsWithNoise(run.block, context.random);
            rig.process(run.block, true);
            if (rig.realtimeCalls() > 0)
                fail("the object called " + rig.realtimeText() + ", a block without value events (" +
                     std::to_string(rig.realtimeCalls()) + " such call" + (rig.realtimeCalls() == 1 ? "" : "s") +
                     " in that block)");
            // Comes after the count is judged, so the block in which the object asked to sleep is
            // tested too. Past that request there is nothing more to run.
            if (rig.last().sleepRequested) break;
        }
    }
}

// Compares the time for very small input samples with the time for normal ones. Many processors
// handle subnormal floats far more slowly, which an object avoids by flushing them to zero. Timing
// depends on the machine, so a slow result gives a warning and not a failure.
void checkAudioSubnormalInput(CheckContext& context) {
    const AudioPins pins = classifyPins(audioSectionOf(context));
    if (pins.audioInputs.empty()) skip("the Audio section has no audio input");
    LoadedModule module = loadModuleOrSkip(context);
    RigSetup setup;
    setup.blockSize = 256;
    AudioRig rig(context, module.factory(), context.target(), setup);
    rig.start(defaultControls(pins));
    using Clock = std::chrono::steady_clock;
    // The clock runs around process alone; making the noise stays outside, so its own cost with
    // subnormal numbers does not enter the result.
    const auto timeBlocks = [&](int blocks, float scale) {
        double seconds = 0.0;
        for (int b = 0; b < blocks; ++b) {
            rig.fillInputsWithNoise(setup.blockSize, context.random, scale);
            const auto start = Clock::now();
            rig.process(setup.blockSize);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        return seconds;
    };
    // A first run whose time is thrown away, so that first-use costs such as cold caches do not
    // count. The doubling that follows makes each measurement long enough for the clock and stops
    // at 65536 blocks for very fast objects.
    timeBlocks(8, 1.0f);
    // As many blocks as take about 20 ms with normal input.
    int blocks = 8;
    while (blocks < (1 << 16) && timeBlocks(blocks, 1.0f) < 0.02) blocks *= 2;
    // Starts above any time expected here, so the first measurement replaces it. The smallest of
    // the repeats is kept, because interruptions only add time, and the two kinds of input
    // alternate so that a slow change in processor speed affects both.
    double normal = 1e9, subnormal = 1e9;
    const int repeats = 2 + context.intensity.strictness / 4;
    for (int r = 0; r < repeats; ++r) {
        // Subnormal samples: noise scaled below the smallest normal float.
        subnormal = std::min(subnormal, timeBlocks(blocks, 1e-39f));
        normal = std::min(normal, timeBlocks(blocks, 1.0f));
    }
    // The lower limit on the divisor prevents a division by zero when the clock shows no time at
    // all. As an example, 50 ms against 20 ms gives 2.5 and a warning, while 30 ms against 20 ms
    // gives 1.5 and passes.
    const double ratio = subnormal / std::max(normal, 1e-9);
    if (ratio > 2.0) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "subnormal input took %.1f times as long to process as normal input (%.2f ms against %.2f ms "
                      "for %d blocks of %d frames)",
                      ratio, subnormal * 1e3, normal * 1e3, blocks, setup.blockSize);
        context.warn(text);
    }
}

}  // namespace ovmhost::validate::detail
