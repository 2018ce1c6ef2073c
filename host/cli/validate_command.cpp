// ovmhost validate MODULE... [--strictness 1..10] [--seed N] [--only PATTERN]
//                            [--plugin ID] [--json[=FILE]] [--junit FILE]
//
// Runs the conformance and robustness checks on each module, each check in
// a child process with a time limit, prints the verdicts grouped by object
// and the summary line, and writes the JSON and JUnit reports. The exit
// status is 1 when any check failed or crashed. --json prints the JSON
// report in place of the verdicts; --json=FILE writes it to FILE.
#include <fnmatch.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "json_output.h"
#include "ovmhost/output_file.h"
#include "ovmhost/validate.h"
#include "ovmhost/validation_report.h"

namespace ovmhost::cli {

namespace {

// Registers one subcommand with CLI11 and carries it out. Parsing fills a single shared arguments
// struct, which the registered callback passes to the handler. The handler either lists the
// catalogue and returns, or rejects unusable arguments with UsageError before any check starts,
// then copies the rest into the options of the run. The summary, both reports and the exit status
// are all drawn from the one result that the run returns.
constexpr const char* kCommand = "validate";

// The initial values are the defaults: CLI11 writes a bound field only when its option is given.
struct ValidateArguments {
    std::vector<std::string> modules;
    bool list = false;
    int strictness = validate::kDefaultStrictness;
    // Optional, so that an explicit --seed 0 stays distinct from no seed at all.
    std::optional<uint64_t> seed;
    std::string only;
    std::string plugin;
    double timeLimit = 60.0;
    // Empty asks for no report file and "-" stands for standard output; anything else is the path
    // to write.
    std::string json;
    std::string junit;
};

void printCatalogue() {
    Json checks = Json::array();
    for (const validate::CheckInfo& check : validate::checkCatalogue())
        checks.push_back(
            Json{{"name", check.name}, {"scope", toString(check.scope)}, {"description", check.description}});
    jsonDocument()["checks"] = std::move(checks);
    std::ostream& out = humanOutput();
    std::size_t width = 0;
    for (const validate::CheckInfo& check : validate::checkCatalogue()) width = std::max(width, std::strlen(check.name));
    validate::Scope scope = validate::Scope::Module;
    // Forces a heading before the first check, whose scope may equal the initial value of `scope`.
    bool first = true;
    for (const validate::CheckInfo& check : validate::checkCatalogue()) {
        // A heading is printed whenever the scope differs from the previous check's, so each scope
        // gets a single heading only while the catalogue keeps its checks grouped by scope.
        if (first || check.scope != scope) {
            out << (first ? "" : "\n") << toString(check.scope) << " checks\n";
            scope = check.scope;
            first = false;
        }
        out << "  " << std::left << std::setw(static_cast<int>(width)) << check.name << "  " << check.description
            << '\n';
    }
}

void writeReport(const std::string& path, const std::string& text) {
    OutputFile file(path);
    file.writeAll(text.data(), text.size());
    file.commit();
}

int runValidate(const ValidateArguments& arguments) {
    if (arguments.list) {
        printCatalogue();
        return kExitOk;
    }
    if (arguments.modules.empty()) throw UsageError("no module given (or --list for the checks)");
    // The report's file used to follow --json after a space; it would be
    // taken for a module now.
    if (arguments.json == "-")
        for (const std::string& module : arguments.modules)
            if (module.size() > 5 && module.compare(module.size() - 5, 5, ".json") == 0)
                throw UsageError("--json prints the report on standard output; to write it to " + inQuotes(module) +
                                 ", give --json=" + module);
    // fnmatch returns 0 on a match, and one matching name is enough. Testing the pattern here
    // turns a mistyped one into a usage error before the run starts. The --plugin value gets no
    // such test.
    if (!arguments.only.empty()) {
        bool any = false;
        for (const validate::CheckInfo& check : validate::checkCatalogue())
            any = any || ::fnmatch(arguments.only.c_str(), check.name, 0) == 0;
        if (!any) throw UsageError("--only " + arguments.only + " matches no check; --list shows them");
    }
    validate::ValidateOptions options;
    options.strictness = arguments.strictness;
    // Without --seed, two 32-bit draws form the seed: draws 1 and 2 give 0x100000002. The first is
    // widened before the shift, because shifting a 32-bit value by 32 is undefined.
    options.seed = arguments.seed ? *arguments.seed : (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    options.only = arguments.only;
    options.plugin = arguments.plugin;
    options.timeLimitSeconds = arguments.timeLimit;

    // Printing the seed lets a run with a random one be repeated through --seed.
    humanOutput() << "ovmhost validate: strictness " << options.strictness << ", seed " << options.seed << '\n';
    validate::TerminalReport terminal(humanOutput(), validate::colourWanted(STDOUT_FILENO));
    std::vector<std::filesystem::path> modules(arguments.modules.begin(), arguments.modules.end());
    const validate::ValidationRun run = validate::validateModules(modules, options, &terminal);
    terminal.finish(run);

    int status = run.summary.clean() ? kExitOk : kExitFailure;
    const std::string report = validate::jsonReport(run);
    if (jsonWanted()) {
        Json parsed = Json::parse(report);
        // Merges the report's top-level keys into the shared document, replacing a key of the same
        // name and leaving the others.
        for (auto& [key, value] : parsed.items()) jsonDocument()[key] = std::move(value);
    }
    // A report that can't be written makes the status a failure even when the checks passed. The
    // JSON file goes first, so an error there also skips the JUnit file.
    try {
        if (!arguments.json.empty() && arguments.json != "-") writeReport(arguments.json, report);
        if (!arguments.junit.empty()) writeReport(arguments.junit, validate::junitReport(run));
    } catch (const OutputError& error) {
        reportFailure(kCommand, error.what());
        status = kExitFailure;
    }
    return status;
}

}  // namespace

void addValidateCommand(CLI::App& app) {
    // The options keep references to these fields and the callback runs after this function has
    // returned. The callback's copy of the shared pointer keeps the struct alive until then.
    auto arguments = std::make_shared<ValidateArguments>();
    CLI::App* command = addCommand(
        app, kCommand,
        "Run the conformance and robustness checks on modules of our format, each check in a child process with a "
        "time limit; the exit status is 1 when any check fails or crashes.",
        "ovmhost validate build/ovm/Tapwell.ovm --strictness 10 --junit validate.xml",
        [arguments] { return runValidate(*arguments); });
    // Not marked required, so that --list works alone; runValidate rejects an empty list
    // otherwise.
    command->add_option("modules", arguments->modules, "The module files (.ovm)");
    command->add_flag("--list", arguments->list, "List every check with its description, and run none");
    command->add_option("--strictness", arguments->strictness,
                        "1 to 10: more rounds, and from 6 on harsher inputs (default 5)")
        ->check(CLI::Range(validate::kMinStrictness, validate::kMaxStrictness));
    command->add_option("--seed", arguments->seed, "Every random choice comes from it (default: a new one, printed)");
    command->add_option("--only", arguments->only, "Only the checks whose names match this shell pattern");
    command->add_option("--plugin", arguments->plugin, "Only this plug-in's objects (the module checks still run)");
    // The range excludes 0, so the time limit can't be switched off; the longest is 86400 seconds,
    // one day.
    command->add_option("--timeout", arguments->timeLimit, "Each check's time limit in seconds (default 60)")
        ->check(CLI::Range(0.1, 86400.0));
    addJsonFlag(command, &arguments->json);
    command->add_option("--junit", arguments->junit, "Write the verdicts as JUnit XML to FILE");
}

}  // namespace ovmhost::cli
