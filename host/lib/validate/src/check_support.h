// What a check is given in its child process, and the ways it ends: a check
// returns to pass, throws CheckFailure to fail and CheckSkip to be skipped.
// Nothing thrown here ever passes through module code: checks throw only in
// their own frames, between calls into the module.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovmhost/isolated_child.h"
#include "ovmhost/module_document.h"
#include "ovmhost/validate.h"
#include "ulma/abi.h"

namespace ovmhost::validate::detail {

class CheckFailure : public std::runtime_error {
public:
    explicit CheckFailure(const std::string& message) : std::runtime_error(message) {}
};

class CheckSkip : public std::runtime_error {
public:
    explicit CheckSkip(const std::string& reason) : std::runtime_error(reason) {}
};

[[noreturn]] inline void fail(const std::string& message) { throw CheckFailure(message); }
[[noreturn]] inline void skip(const std::string& reason) { throw CheckSkip(reason); }

// xoshiro256**, seeded through splitmix64: the same numbers on every
// platform and standard library, so a seed replays anywhere.
class Random {
public:
    explicit Random(uint64_t seed) noexcept;
    uint64_t next() noexcept;
    // [0, 1)
    double uniform() noexcept;
    // [low, high], both included.
    int64_t between(int64_t low, int64_t high) noexcept;
    // White noise in [-1, 1).
    float noise() noexcept { return static_cast<float>(uniform() * 2.0 - 1.0); }
    bool chance(double probability) noexcept { return uniform() < probability; }
    template <class T>
    const T& pick(const std::vector<T>& items) noexcept {
        return items[static_cast<std::size_t>(between(0, static_cast<int64_t>(items.size()) - 1))];
    }

private:
    uint64_t state_[4];
};

// How hard a strictness pushes: more rounds, and from 6 on inputs outside
// the contract's ranges, from 8 on outside the event list's rules too.
struct Intensity {
    int strictness;
    int rounds() const noexcept { return strictness; }
    bool harsh() const noexcept { return strictness >= 6; }
    bool extreme() const noexcept { return strictness >= 8; }
};

struct CheckContext {
    std::filesystem::path moduleFile;
    const ModuleDocument* document = nullptr;  // null when it could not be read
    std::string documentError;                 // why, then
    const PluginInfo* plugin = nullptr;        // for audio and GUI checks
    Intensity intensity{kDefaultStrictness};
    Random random{0};
    ChildActivity* activity = nullptr;
    std::vector<std::string> warnings;

    // Says what the check is doing, for a crash or a hang: formatted into
    // the shared record without allocating, so it may be called between
    // blocks on the audio path.
    void doing(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void warn(const std::string& warning) { warnings.push_back(warning); }
    const PluginInfo& target() const;
};

using CheckFunction = void (*)(CheckContext&);

// The function behind a check of the catalogue, or null.
CheckFunction checkFunction(const std::string& name) noexcept;

// Module checks.
void checkModuleLoad(CheckContext&);
void checkModuleExports(CheckContext&);
void checkDocumentPresent(CheckContext&);
void checkDocumentEncoding(CheckContext&);
void checkDocumentWellFormed(CheckContext&);
void checkFactoryCreatesDocumented(CheckContext&);
void checkFactoryCreatesNothingElse(CheckContext&);
void checkFactoryInterfaces(CheckContext&);
void checkFactoryBuildInformation(CheckContext&);

// Audio object checks.
void checkAudioInterfaces(CheckContext&);
void checkAudioReferenceCount(CheckContext&);
void checkAudioBindHost(CheckContext&);
void checkAudioAttachBuffer(CheckContext&);
void checkAudioRatesAndBlocks(CheckContext&);
void checkAudioHostCalls(CheckContext&);
void checkAudioBufferEnd(CheckContext&);
void checkAudioInputsUnchanged(CheckContext&);
void checkAudioOutputWritten(CheckContext&);
void checkAudioOutputFinite(CheckContext&);
void checkAudioOutputUntouched(CheckContext&);
void checkAudioLatency(CheckContext&);
void checkAudioTailAndSleep(CheckContext&);
void checkAudioControlValues(CheckContext&);
void checkAudioEvents(CheckContext&);
void checkAudioRealtime(CheckContext&);
void checkAudioSubnormalInput(CheckContext&);

// GUI object checks.
void checkGuiInterfaces(CheckContext&);
void checkGuiReferenceCount(CheckContext&);
void checkGuiBindHost(CheckContext&);
void checkGuiLayout(CheckContext&);
void checkGuiPinValues(CheckContext&);
void checkGuiDraw(CheckContext&);

// Text for messages.
std::string hexBits(float value);  // "0x7fc0dead"
std::string describeFloat(float value);  // "0x3f800000 (1)", "0x7fc00000 (NaN)"
std::string guidText(const ulma::MpGuid& iid);  // "{00000000-0000-C000-0000-000000000046}"

// COM's IUnknown, which no table of ours may answer.
inline constexpr ulma::MpGuid kComIUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// An identifier drawn from the check's random numbers.
ulma::MpGuid randomGuid(Random& random);

}  // namespace ovmhost::validate::detail
