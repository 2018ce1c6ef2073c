// The checks, their names and descriptions, and the small helpers every
// check shares.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "check_support.h"

namespace ovmhost::validate {

namespace {

// Keeps one table that pairs each check's name, scope and description with its function, and
// serves it two ways: checkCatalogue and findCheck give out the descriptions, checkFunction the
// code to run. A check is added by one row here, and the row's place decides where it is listed.
// The rest is support the checks share: a seeded random generator whose numbers depend on the
// order of the draws, the activity text for a crash or hang, and exact texts for floats and
// identifiers. Summary counts the outcomes and puts them in one line.
struct Entry {
    CheckInfo info;
    detail::CheckFunction function;
};

// The order here is the order the checks run and are listed in.
const std::vector<Entry>& entries() {
    using namespace detail;
    // Built on the first call and not changed afterwards, so references and pointers into it hold
    // for the rest of the program. Names have to be unique, since both lookups stop at the first
    // match and a second row of the same name would be listed but not found.
    static const std::vector<Entry> table{
        {{"module-load", Scope::Module,
          "The module loads with immediate binding, and MP_GetFactory answers 0 with the same factory every time."},
         checkModuleLoad},
        {{"module-exports", Scope::Module,
          "The module's dynamic symbol table exports the function MP_GetFactory and nothing else."},
         checkModuleExports},
        {{"document-present", Scope::Module,
          "The module file carries its description document in the section .ULMXML.1.1033."},
         checkDocumentPresent},
        {{"document-encoding", Scope::Module,
          "The document is ASCII without a byte-order mark or terminating zero, every line ended by CR LF."},
         checkDocumentEncoding},
        {{"document-well-formed", Scope::Module,
          "The document is well-formed XML and a plug-in list a host can read."},
         checkDocumentWellFormed},
        {{"factory-creates-documented", Scope::Module,
          "Every object the document lists is created by createPlugin and createPluginWithHost under its "
          "subtype, and goes away with its first release."},
         checkFactoryCreatesDocumented},
        {{"factory-creates-nothing-else", Scope::Module,
          "The factory refuses with -2 and null every id the document does not list: the listed ids under "
          "other subtypes, with case changes, a trailing character or one less, and the empty id."},
         checkFactoryCreatesNothingElse},
        {{"factory-interfaces", Scope::Module,
          "The factory answers its three identifiers with itself, refuses the COM IUnknown identifier with -2 "
          "and null, and its addRef and release answer 1."},
         checkFactoryInterfaces},
        {{"factory-build-information", Scope::Module,
          "getBuildInformation copies its text whole or not at all at every capacity around the text's "
          "length, and always answers 0."},
         checkFactoryBuildInformation},

        {{"audio-interfaces", Scope::Audio,
          "Each table answers IMpUnknown, IMpPlugin, IMpPlugin2 and IMpLegacyInitialization with the same "
          "tables, and refuses the COM IUnknown identifier and unknown ones with -2 and null."},
         checkAudioInterfaces},
        {{"audio-reference-count", Scope::Audio,
          "All tables share one count, the last release answers 0, and every host interface the object took "
          "is given back."},
         checkAudioReferenceCount},
        {{"audio-bind-host", Scope::Audio,
          "bindHost asks for the latency interface and then the host services, answers 0 with and without the "
          "optional latency interface and -2 without the services."},
         checkAudioBindHost},
        {{"audio-attach-buffer", Scope::Audio,
          "attachBuffer takes every documented pin index and refuses missing ones with -1."},
         checkAudioAttachBuffer},
        {{"audio-sample-rates-and-block-sizes", Scope::Audio,
          "Noise at the defaults is processed at sample rates from 8 kHz to 768 kHz and blocks of 1 to 16384 "
          "frames, and of random sizes up to the reported block size."},
         checkAudioRatesAndBlocks},
        {{"audio-host-calls", Scope::Audio,
          "Every report to the host names a documented output pin and an offset inside the block, and no "
          "operation reserved to the host is called."},
         checkAudioHostCalls},
        {{"audio-buffer-end", Scope::Audio,
          "No sample past the block changes, except with simdOverwritesBufferEnd up to three samples before "
          "the first 16-byte boundary at or after the block's end."},
         checkAudioBufferEnd},
        {{"audio-inputs-unchanged", Scope::Audio, "Input buffers are left exactly as the host filled them."},
         checkAudioInputsUnchanged},
        {{"audio-output-written", Scope::Audio,
          "Every sample of every output in a block without a sleep request is written: none keeps the host's "
          "tagged NaN."},
         checkAudioOutputWritten},
        {{"audio-output-finite", Scope::Audio,
          "Outputs for finite input are finite and free of subnormals."},
         checkAudioOutputFinite},
        {{"audio-output-untouched", Scope::Audio,
          "No output stays wholly as the host pre-filled it while its input streams."},
         checkAudioOutputUntouched},
        {{"audio-latency", Scope::Audio,
          "The reported latency is where the impulse response of a linear-phase object peaks (a warning for "
          "other objects)."},
         checkAudioLatency},
        {{"audio-tail-and-sleep", Scope::Audio,
          "After the input stops, every output is declared not streaming within a bounded tail, is silent from "
          "there on, and a sleep request follows."},
         checkAudioTailAndSleep},
        {{"audio-control-values", Scope::Audio,
          "Control values inside the documented range, at its edges and, from strictness 6, far outside it "
          "cause no crash and no non-finite output for finite input."},
         checkAudioControlValues},
        {{"audio-events", Scope::Audio,
          "Random event lists, with offsets at 0 and at the block's end, out of order, unknown kinds, "
          "unregistered pins and value events mid-block, cause no crash and no non-finite output."},
         checkAudioEvents},
        {{"audio-realtime", Scope::Audio,
          "A block without value events allocates, frees and locks nothing on the processing thread."},
         checkAudioRealtime},
        {{"audio-subnormal-input", Scope::Audio,
          "Subnormal input takes at most twice as long to process as normal input (a warning)."},
         checkAudioSubnormalInput},

        {{"gui-interfaces", Scope::Gui,
          "The GUI table answers its two identifiers and IMpUnknown with itself, the graphics table its four, "
          "each reaches the other, and both refuse the COM IUnknown identifier with -2 and null."},
         checkGuiInterfaces},
        {{"gui-reference-count", Scope::Gui,
          "Both tables share one count, the last release answers 0, and every host interface the view took is "
          "given back."},
         checkGuiReferenceCount},
        {{"gui-bind-host", Scope::Gui,
          "bindHost asks for IGraphicsHost (a drawing view), IGuiHost, IGuiHostExtra and IGuiHost in that order, "
          "answers 0, and -2 without IGuiHost."},
         checkGuiBindHost},
        {{"gui-layout", Scope::Gui,
          "desiredSize gives at least 1 each way; setLayoutRect asks for one redraw per change, none for an "
          "unchanged rectangle or a NaN, and getLayoutRect gives it back."},
         checkGuiLayout},
        {{"gui-pin-values", Scope::Gui,
          "Every documented pin takes values of 0 bytes to 1 MiB and its announcements; unknown indices are "
          "refused with -1."},
         checkGuiPinValues},
        {{"gui-draw", Scope::Gui,
          "draw answers 0 and releases every object the host handed it, for empty, small and large values."},
         checkGuiDraw},
    };
    return table;
}

}  // namespace

const char* toString(Outcome outcome) noexcept {
    switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Failed: return "failed";
    case Outcome::Skipped: return "skipped";
    case Outcome::Crashed: return "crashed";
    }
    // Reached only by a value outside the enumerators, such as a damaged integer cast to Outcome.
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when one is added.
    return "unknown";
}

const char* toString(Scope scope) noexcept {
    switch (scope) {
    case Scope::Module: return "Module";
    case Scope::Audio: return "Audio";
    case Scope::Gui: return "GUI";
    }
    return "unknown";
}

const std::vector<CheckInfo>& checkCatalogue() {
    // Copies the descriptions out of the table once, in table order, leaving the functions behind.
    // Callers may keep the reference or pointers to its elements, because the vector does not
    // change after this.
    static const std::vector<CheckInfo> catalogue = [] {
        std::vector<CheckInfo> infos;
        for (const Entry& entry : entries()) infos.push_back(entry.info);
        return infos;
    }();
    return catalogue;
}

// Compares the whole name, case included, and gives a pointer into the static catalogue: the
// caller does not own it, and it stays valid. Null means no such check.
const CheckInfo* findCheck(const std::string& name) noexcept {
    for (const CheckInfo& info : checkCatalogue())
        if (name == info.name) return &info;
    return nullptr;
}

namespace detail {

CheckFunction checkFunction(const std::string& name) noexcept {
    // Searches the table itself and not checkCatalogue, because CheckInfo does not carry the
    // function.
    for (const Entry& entry : entries())
        if (name == entry.info.name) return entry.function;
    return nullptr;
}

namespace {

// Advances the caller's x by a fixed odd step and scrambles a copy, so repeated calls with the
// same variable give a sequence. Each step of the scrambling can be undone, so different values of
// x give different results.
uint64_t splitmix(uint64_t& x) noexcept {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// k must be 1 to 63: with 0 the right shift would be by 64, which is undefined for a 64-bit value.
// The callers pass 7 and 45.
uint64_t rotl(uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

}  // namespace

Random::Random(uint64_t seed) noexcept {
    // The generator would give zeros for ever from a state of four zero words. The four words here
    // come from four different counter values and so differ from each other, which rules that
    // state out for every seed, 0 included.
    for (uint64_t& word : state_) word = splitmix(seed);
}

uint64_t Random::next() noexcept {
    // The result and t are taken from state_[1] before the lines below change it. The
    // exclusive-ors feed on each other's new values, so reordering them gives another sequence and
    // old seeds would no longer replay.
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
}

// Keeps the upper 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
// largest result is therefore 1 - 2^-53, and rounding never lifts it to 1.
double Random::uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

int64_t Random::between(int64_t low, int64_t high) noexcept {
    // An empty or one-value range answers low without drawing a number, so the sequence behind it
    // does not move on.
    if (high <= low) return low;
    // The arithmetic is unsigned because high - low can overflow a signed integer. For -100 to 100
    // the span is 201, the value drawn is 0 to 200, and adding it to low wraps round to -100 to
    // 100.
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
    // span 0 is the whole 64-bit range.
    const uint64_t value = span == 0 ? next() : next() % span;
    return static_cast<int64_t>(static_cast<uint64_t>(low) + value);
}

void CheckContext::doing(const char* format, ...) noexcept {
    if (!activity) return;
    // As large as the record's own field, so vsnprintf cuts a longer text to what fits there and
    // still ends it with a zero.
    char text[sizeof activity->doing];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    activity->set(text);
}

const PluginInfo& CheckContext::target() const {
    // Neither CheckFailure nor CheckSkip: running an object check without a plug-in is a mistake
    // in the caller, not a finding about the module.
    if (!plugin) throw std::logic_error("an object check without its plug-in");
    return *plugin;
}

std::string hexBits(float value) {
    uint32_t bits;
    // Copying the bytes keeps a NaN's payload and sign, so a marker stays recognisable in the
    // message.
    std::memcpy(&bits, &value, sizeof bits);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, bits);
    return text;
}

std::string describeFloat(float value) {
    char text[64];
    // A NaN is named in words, its payload being in the bits already. Other values get nine
    // significant digits, enough to tell any two floats apart: 0.5 gives "0x3f000000 (0.5)".
    if (std::isnan(value)) return hexBits(value) + " (NaN)";
    std::snprintf(text, sizeof text, " (%.9g)", static_cast<double>(value));
    return hexBits(value) + text;
}

std::string guidText(const ulma::MpGuid& iid) {
    // The text is always 38 characters, 32 digits with four dashes and two braces, so it fits with
    // its terminating zero.
    char text[40];
    std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", iid.data1,
                  static_cast<unsigned>(iid.data2), static_cast<unsigned>(iid.data3), iid.data4[0], iid.data4[1],
                  iid.data4[2], iid.data4[3], iid.data4[4], iid.data4[5], iid.data4[6], iid.data4[7]);
    return text;
}

ulma::MpGuid randomGuid(Random& random) {
    ulma::MpGuid iid{};
    // Takes eleven draws, one for each field and each of the eight last bytes, so adding or
    // dropping an identifier shifts every later number of the check.
    iid.data1 = static_cast<uint32_t>(random.next());
    iid.data2 = static_cast<uint16_t>(random.next());
    iid.data3 = static_cast<uint16_t>(random.next());
    for (uint8_t& byte : iid.data4) byte = static_cast<uint8_t>(random.next());
    return iid;
}

}  // namespace detail

void Summary::add(Outcome outcome) noexcept {
    // A value outside the enumerators is counted nowhere, so the four counts add up to the number
    // of valid outcomes given.
    switch (outcome) {
    case Outcome::Passed: ++passed; break;
    case Outcome::Failed: ++failed; break;
    case Outcome::Skipped: ++skipped; break;
    case Outcome::Crashed: ++crashed; break;
    }
}

std::string Summary::line() const {
    return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " + std::to_string(skipped) +
           " skipped, " + std::to_string(crashed) + " crashed";
}

}  // namespace ovmhost::validate
