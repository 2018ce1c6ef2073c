// Running each check in a child process with a time limit, and turning how
// the child ended into a verdict.
#include <fnmatch.h>
#include <poll.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "check_support.h"
#include "ovmhost/isolated_child.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ovmhost/quoting.h"

namespace ovmhost::validate {

namespace {

using Clock = std::chrono::steady_clock;

// The verdict's message kind on the socket; the text holds the message,
// then each warning, separated by kSeparator.
constexpr int32_t kVerdictMessage = 0x56414c44;
// Must not occur inside a message or warning, since splitVerdict would cut the text there.
constexpr char kSeparator = '\x1e';

// FNV-1a: XOR the byte in, then multiply, wrapping at 64 bits. The running hash is a parameter so
// that one call can carry on from another, as checkSeed does.
uint64_t fnv1a(const std::string& text, uint64_t hash) noexcept {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string verdictText(const std::string& message, const std::vector<std::string>& warnings) {
    std::string text = message;
    for (const std::string& warning : warnings) text += kSeparator + warning;
    return text;
}

// Undoes verdictText: a message and two warnings joined by separators give back the message and
// two entries. Text without a separator is all message, and empty text gives an empty message and
// no warnings.
void splitVerdict(const std::string& text, CheckResult& result) {
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t end = text.find(kSeparator, start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) result.message = part;
        else result.warnings.push_back(part);
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The child's side: runs the check and sends its verdict.
int runInChild(ChildLink& link, const CheckInfo& check, detail::CheckContext& context) {
    // Checks report by throwing, so this stands only if the function returns normally.
    Outcome outcome = Outcome::Passed;
    std::string message;
    try {
        detail::CheckFunction function = detail::checkFunction(check.name);
        // Caught by the last handler below, so a catalogue entry without a function shows up as
        // Failed and not as Passed.
        if (!function) throw std::logic_error(std::string("no function for the check ") + check.name);
        function(context);
    } catch (const detail::CheckFailure& failure) {
        outcome = Outcome::Failed;
        message = failure.what();
    } catch (const detail::CheckSkip& reason) {
        outcome = Outcome::Skipped;
        message = reason.what();
    } catch (const ModuleError& error) {
        outcome = Outcome::Failed;
        message = error.detail();
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, which would also catch
        // bad_alloc and lose the note of what was going on.
        outcome = Outcome::Failed;
        message = "the check ran out of memory " + link.activity().describe();
    } catch (const std::exception& error) {
        outcome = Outcome::Failed;
        message = std::string("the check stopped: ") + error.what();
    }
    LinkMessage verdict;
    verdict.kind = kVerdictMessage;
    verdict.a = static_cast<int64_t>(outcome);
    // Warnings collected before a throw are sent too, because the context belongs to the caller
    // and outlives the try block. The outcome travels in this message; the return value is 0 even
    // for a failed check.
    sendMessage(link.socket(), verdict, verdictText(message, context.warnings));
    return 0;
}

// Borrowed pointers into validateModules' locals, valid for one runCheck call. module and
// documentError are never null; document is null when the module could not be read, and plugin is
// null for checks of the module itself.
struct Target {
    const std::filesystem::path* module;
    const ModuleDocument* document;
    const std::string* documentError;
    const PluginInfo* plugin;
};

CheckResult runCheck(const CheckInfo& check, const Target& target, const ValidateOptions& options) {
    CheckResult result;
    // Only a pointer is kept, and the reports read the name and description through it later, so
    // the catalogue's entries must outlive the results.
    result.check = &check;
    result.module = *target.module;
    result.pluginId = target.plugin ? target.plugin->id : std::string();
    result.replay = replayCommand(*target.module, result.pluginId, check.name, options.strictness, options.seed);

    SharedMemory memory(sizeof(ChildActivity));
    // Built in shared memory so that the parent can still read what the child was doing after it
    // has crashed or been killed.
    auto* activity = new (memory.data()) ChildActivity;
    detail::CheckContext context;
    context.moduleFile = *target.module;
    context.document = target.document;
    context.documentError = *target.documentError;
    context.plugin = target.plugin;
    context.intensity = detail::Intensity{options.strictness};
    // The seed depends on the run, the check and the plug-in, not on what ran before, so a check
    // replayed alone draws the same numbers.
    context.random = detail::Random(checkSeed(options.seed, check.name, result.pluginId));
    context.activity = activity;

    const auto start = Clock::now();
    IsolatedChild child("ovmhost validate", *activity,
                        [&](ChildLink& link) { return runInChild(link, check, context); });
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.timeLimitSeconds));
    bool verdict = false;
    bool timedOut = false;
    for (;;) {
        // The cast drops fractions, so less than a whole millisecond left counts as 0 and ends the
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{child.socket(), POLLIN, 0};
        // Waits in slices of at most a second: with 2500 ms left, 1000, 1000 and then about 500.
        // The cap also keeps a very long limit within poll's int.
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        // An interrupted poll goes round again with the time left worked out anew. Another error
        // leaves the loop without a verdict, which is reported as a crash below.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        LinkMessage message;
        std::string text;
        if (!receiveMessage(child.socket(), message, &text)) break;  // the child has gone
        // Messages of other kinds are read and dropped, and the wait goes on until the same
        // deadline.
        if (message.kind == kVerdictMessage) {
            verdict = true;
            result.outcome = static_cast<Outcome>(message.a);
            splitVerdict(text, result);
            break;
        }
    }
    // What the child was doing when it was stopped, read before it ends.
    const std::string where = activity->describe();
    // The kill has to come before the wait, since a hung child would not end by itself.
    if (timedOut) child.kill();
    const ChildEnd end = child.wait();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Tested first, because a killed child did not end normally either and would otherwise be
    // described by the kill instead of the limit.
    if (timedOut) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", options.timeLimitSeconds);
        result.outcome = Outcome::Crashed;
        result.message = std::string("the check did not finish within its limit of ") + limit + " s" +
                         (where.empty() ? "" : " " + where) + "; it was killed";
        result.warnings.clear();
    } else if (!verdict || end.abnormal()) {
        // No verdict, or a crash after it (in the module's exit code, say).
        result.outcome = Outcome::Crashed;
        result.message = end.abnormal() ? describeChildEnd(end, *activity)
                                        : "the check's process ended with status " + std::to_string(end.status) +
                                              " without a verdict";
        // A verdict that arrived before the crash has already filled these in; its message is
        // replaced above and its warnings go with it.
        result.warnings.clear();
    }
    // Placement new needs an explicit destructor call, made while memory still holds the object.
    activity->~ChildActivity();
    return result;
}

bool selected(const CheckInfo& check, const ValidateOptions& options) {
    // An empty pattern selects every check; otherwise it is a shell pattern that has to match the
    // whole name.
    return options.only.empty() || ::fnmatch(options.only.c_str(), check.name, 0) == 0;
}

}  // namespace

uint64_t checkSeed(uint64_t runSeed, const std::string& checkName, const std::string& pluginId) noexcept {
    uint64_t hash = fnv1a(checkName, 0xCBF29CE484222325ull);
    // The 0x1F byte keeps the two names apart: without it, ab with c and a with bc would hash the
    // same bytes. Any change to this function changes the random numbers that an existing replay
    // command gives.
    hash = fnv1a("\x1f" + pluginId, hash);
    return runSeed ^ (hash * 0x9E3779B97F4A7C15ull);
}

std::string shellWord(const std::string& word) {
    const bool safe = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789-_./=:,+@%") == std::string::npos;
    if (safe) return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. An empty word comes out as '' and so
    // remains an argument.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string replayCommand(const std::filesystem::path& module, const std::string& pluginId,
                          const std::string& checkName, int strictness, uint64_t seed) {
    std::string line = "ovmhost validate " + shellWord(module.string());
    if (!pluginId.empty()) line += " --plugin " + shellWord(pluginId);
    // This is the run's seed and not the check's own; the replayed run derives the latter again
    // from the same names.
    line += " --only " + shellWord(checkName) + " --strictness " + std::to_string(strictness) + " --seed " +
            std::to_string(seed);
    return line;
}

std::string ObjectResults::title() const {
    const std::string file = module.filename().string();
    if (scope == Scope::Module) return file;
    return file + " " + inQuotes(pluginId) + " " + toString(scope);
}

ValidationRun validateModules(const std::vector<std::filesystem::path>& modules, const ValidateOptions& options,
                              ValidationListener* listener) {
    ValidationRun run;
    run.strictness = options.strictness;
    run.seed = options.seed;
    const auto start = Clock::now();
    for (const std::filesystem::path& module : modules) {
        // Read in this process: no module code runs for it.
        ModuleDocument document;
        std::string documentError;
        bool readable = false;
        try {
            document = loadModuleDocument(module);
            readable = true;
        } catch (const ModuleError& error) {
            // Not fatal: the checks of module scope still run, with a null document and this text,
            // and only the plug-ins are passed over.
            documentError = error.detail();
        }
        const auto runObject = [&](Scope scope, const PluginInfo* plugin) {
            ObjectResults object;
            object.module = module;
            object.scope = scope;
            object.pluginId = plugin ? plugin->id : std::string();
            bool started = false;
            const Target target{&module, readable ? &document : nullptr, &documentError, plugin};
            for (const CheckInfo& check : checkCatalogue()) {
                if (check.scope != scope || !selected(check, options)) continue;
                // Announced at the first selected check, so an object for which nothing is
                // selected is neither shown nor added to the run.
                if (!started && listener) listener->objectStarted(object);
                started = true;
                CheckResult result = runCheck(check, target, options);
                run.summary.add(result.outcome);
                object.results.push_back(std::move(result));
                // result has been moved from by now, so the listener gets the stored copy.
                if (listener) listener->checkFinished(object, object.results.back());
            }
            if (started) run.objects.push_back(std::move(object));
        };
        runObject(Scope::Module, nullptr);
        if (!readable) continue;
        for (const PluginInfo& plugin : document.plugins) {
            // An exact comparison, unlike the pattern in options.only, and it does not hold back
            // the module's own checks above.
            if (!options.plugin.empty() && plugin.id != options.plugin) continue;
            if (plugin.audio()) runObject(Scope::Audio, &plugin);
            if (plugin.gui()) runObject(Scope::Gui, &plugin);
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

}  // namespace ovmhost::validate
