// ovmhost validate: a conformance and robustness suite for any module of
// our format. Each check has a stable kebab-case name, runs in a child
// process with a time limit, and ends in one of four outcomes.
//
//   ValidateOptions options;
//   options.strictness = 10;
//   options.seed = 42;
//   ValidationRun run = validateModules({"build/ovm/Tapwell.ovm"}, options, &listener);
//   run.summary.failed;  // also shown as "N passed, N failed, N skipped, N crashed"
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovmhost::validate {

enum class Outcome { Passed, Failed, Skipped, Crashed };
const char* toString(Outcome outcome) noexcept;  // "passed", "failed", "skipped", "crashed"

// What a check looks at: the module file and its factory, or one plug-in's
// Audio or GUI object.
enum class Scope { Module, Audio, Gui };
const char* toString(Scope scope) noexcept;  // "Module", "Audio", "GUI"

struct CheckInfo {
    const char* name;         // stable, kebab-case: "audio-buffer-end"
    Scope scope;
    const char* description;  // one sentence
};

// Every check, in the order they run: module checks, then audio, then GUI.
const std::vector<CheckInfo>& checkCatalogue();
const CheckInfo* findCheck(const std::string& name) noexcept;

inline constexpr int kMinStrictness = 1;
inline constexpr int kMaxStrictness = 10;
inline constexpr int kDefaultStrictness = 5;

struct ValidateOptions {
    // 1 to 10: scales the rounds and, from 6 on, adds harsher inputs.
    int strictness = kDefaultStrictness;
    // Every random choice of every check comes from it (and from the
    // check's name and plug-in, so that --only changes none of them).
    uint64_t seed = 0;
    // A shell pattern (fnmatch) on check names; empty runs every check.
    std::string only;
    // Only this plug-in's objects (and the module checks); empty: all.
    std::string plugin;
    // Each check's limit; a check still running then is killed and crashed.
    double timeLimitSeconds = 60.0;
};

// The verdict of one check on one object.
struct CheckResult {
    const CheckInfo* check = nullptr;
    std::filesystem::path module;
    std::string pluginId;  // empty for module checks
    Outcome outcome = Outcome::Passed;
    // Failed: what was expected and what happened; skipped: why; crashed:
    // how the child ended and what it was doing. Empty when passed.
    std::string message;
    std::vector<std::string> warnings;  // on a passed check: findings that are not faults
    double seconds = 0.0;
    std::string replay;  // the command line that runs this check alone with the same choices
};

struct Summary {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int crashed = 0;
    void add(Outcome outcome) noexcept;
    // "N passed, N failed, N skipped, N crashed"
    std::string line() const;
    bool clean() const noexcept { return failed == 0 && crashed == 0; }
};

// The checks of one object: a module's own checks, or one plug-in object.
struct ObjectResults {
    std::filesystem::path module;
    std::string pluginId;  // empty for the module's own checks
    Scope scope = Scope::Module;
    std::vector<CheckResult> results;
    // "Tapwell.ovm", or "Tapwell.ovm "Orvo Sinc Lowpass Filter" Audio"
    std::string title() const;
};

struct ValidationRun {
    int strictness = kDefaultStrictness;
    uint64_t seed = 0;
    std::vector<ObjectResults> objects;
    Summary summary;
    double seconds = 0.0;
};

// Told of each object before its first check and of each verdict as it
// comes, so that a terminal can show progress.
class ValidationListener {
public:
    virtual ~ValidationListener() = default;
    virtual void objectStarted(const ObjectResults& object) = 0;
    virtual void checkFinished(const ObjectResults& object, const CheckResult& result) = 0;
};

// Runs the checks on each module, in order. Never throws for a fault of a
// module: an unreadable file, a missing document or a module that does not
// load all become verdicts. Throws std::runtime_error only when no child
// process can be started.
ValidationRun validateModules(const std::vector<std::filesystem::path>& modules, const ValidateOptions& options,
                              ValidationListener* listener = nullptr);

// The seed of one check: the run's seed mixed with the check's name and the
// plug-in's id.
uint64_t checkSeed(uint64_t runSeed, const std::string& checkName, const std::string& pluginId) noexcept;

// "ovmhost validate 'build/ovm/X.ovm' --plugin 'Y' --only audio-buffer-end --strictness 5 --seed 7"
std::string replayCommand(const std::filesystem::path& module, const std::string& pluginId,
                          const std::string& checkName, int strictness, uint64_t seed);

// Words for a shell: unchanged when safe, else in single quotes.
std::string shellWord(const std::string& word);

}  // namespace ovmhost::validate
