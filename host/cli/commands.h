// The commands of ovmhost. To add one: write <name>_command.cpp with an
// add<Name>Command(CLI::App&) that calls addCommand below, declare it here,
// and call it from main.cpp. The build picks up every *_command.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ovmhost/isolated_child.h"
#include "ovmhost/process_error.h"

namespace ovmhost::cli {

// Exit statuses, the same for every command; the top-level --help lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // the command line cannot be run as it is written
inline constexpr int kExitInterrupted = 130;

// A command line that cannot run as written, found by the command itself
// rather than by the parser: a wrong number of files, an option's value
// outside what the option takes. Its status is kExitUsage.
class UsageError : public ProcessError {
public:
    using ProcessError::ProcessError;
};

// The exit status of a failure that escaped as `error`: kExitUsage for a
// UsageError, kExitFailure for anything else.
int failureStatus(const std::exception& error) noexcept;

// Adds subcommand `name` to `app`, with -q/--quiet. `example` is a
// complete command line, shown in the command's --help and in the
// top-level --help. `action` runs when the command is chosen and answers
// the exit status; it reports its own failures (see reportFailure). An
// exception escaping it is reported as one message and gives status 1 (2
// for a UsageError). Under --json (addJsonFlag) the command's JSON document
// is printed on stdout once the action has answered, unless it answered
// kExitUsage.
CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& example, std::function<int()> action);

// Gives a command --json: one JSON document on stdout in place of the
// human-readable lines (json_output.h). With `file`, --json=FILE also
// takes a file for a report of the command's own, stored in *file, which
// holds "-" for --json alone.
CLI::Option* addJsonFlag(CLI::App* command, std::string* file = nullptr);

// What the running command was asked for: -q (every command) and --json.
bool quietWanted() noexcept;
bool jsonWanted() noexcept;

// Where a command prints its lines for a reader: standard output, or
// nowhere under -q or --json.
std::ostream& humanOutput();

// The --version text: ovmhost's version, the framework version its modules
// report, and the compiler that built it.
std::string versionText();

// The top-level --help's footer: every command's example, the exit
// statuses and the environment.
std::string helpFooter();

// One message on stderr: "ovmhost <command>: <message>", its prefix in
// colour on a terminal (ovmhost/terminal.h). Never silenced; under --json
// it also goes into the document's "errors". Safe from several threads.
void reportFailure(const std::string& command, const std::string& message);
// "ovmhost <command>: warning: <message>" on stderr, silenced by -q; under
// --json also in the document's "warnings".
void reportWarning(const std::string& command, const std::string& message);

// Runs `body` in a child process (IsolatedChild), so a module that
// crashes, aborts, fails to load or hangs while it is loaded or driven takes
// only the child down. What the child hands back goes into a SharedMemory
// that the caller made before. The body reports its own failures (an
// exception escaping it is reported for it) and answers the exit status. An
// abnormal end is reported here as "<file>: the module crashed (SIGSEGV)
// while <what the child was doing>" and answers kExitFailure.
int runIsolated(const std::string& command, const std::string& file,
                const std::function<int(ChildActivity& activity)>& body);

// Installs, for the whole run, what keeps an ending by signal clean: on
// SIGINT or SIGTERM the module's process is killed, no output is left and
// ovmhost exits with kExitInterrupted; any other signal that ends the
// process does the same cleaning first. SIGPIPE and SIGXFSZ are ignored, so
// that a closed pipe or a file-size limit is a write error, reported as one.
void installSignalHandlers();

// Rows of cells, each column as wide as its widest cell and two spaces
// from the next, each line after `indent`.
void printTable(std::ostream& out, const std::string& indent, const std::vector<std::vector<std::string>>& rows);

// --jobs: a whole number from 1 to 1024, or the number of cores when
// empty. Throws UsageError.
int32_t parseJobs(const std::string& text);

// ovmhost info MODULE.ovm: the module's document and its cross-check
// against the factory.
void addInfoCommand(CLI::App& app);
void addProcessCommand(CLI::App& app);   // ovmhost process: a sound file through a plug-in
void addResponseCommand(CLI::App& app);  // ovmhost response: a plug-in's frequency response plot
// ovmhost render MODULE --plugin ID [--cables FILE] [--size WxH] -o FILE.png
void addRenderCommand(CLI::App& app);
// ovmhost patch run|check|render FILE: a patch file of plug-ins and cables
void addPatchCommand(CLI::App& app);
// ovmhost demo [-o DIR]: the main job on its built-in default
void addDemoCommand(CLI::App& app);
// ovmhost validate MODULE... [--strictness N] [--seed N] [--only PATTERN] [--json[=FILE]] [--junit FILE]
void addValidateCommand(CLI::App& app);
// ovmhost list [PATH...]: the plug-ins of every module file found, read from their documents
void addListCommand(CLI::App& app);

// The folder of module files built beside this ovmhost: build/host/ovmhost
// next to build/ovm.
std::filesystem::path builtModuleFolder();

}  // namespace ovmhost::cli
