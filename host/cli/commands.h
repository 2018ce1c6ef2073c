// The commands of ovmhost. To add one: write <name>_command.cpp with an
// add<Name>Command(CLI::App&) that calls addCommand below, declare it here,
// and call it from main.cpp. The build picks up every *_command.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>

#include "ovmhost/isolated_child.h"

namespace ovmhost::cli {

// Adds subcommand `name` to `app`. `example` is a complete command line,
// shown in the command's --help and in the top-level --help. `action` runs
// when the command is chosen and answers the exit status; it reports its
// own failures (see reportFailure). An exception escaping it is reported
// as one message and gives status 1.
CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& example, std::function<int()> action);

// The examples of every command added so far, one per line, for the
// top-level --help.
std::string commandExamples();

// One message on stderr: "ovmhost <command>: <message>".
void reportFailure(const std::string& command, const std::string& message);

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

// --jobs: a whole number from 1 to 1024, or the number of cores when
// empty. Throws ProcessError.
int32_t parseJobs(const std::string& text);

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitInterrupted = 130;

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
// ovmhost validate MODULE... [--strictness N] [--seed N] [--only PATTERN] [--json FILE] [--junit FILE]
void addValidateCommand(CLI::App& app);

// The folder of module files built beside this ovmhost: build/host/ovmhost
// next to build/ovm.
std::filesystem::path builtModuleFolder();

}  // namespace ovmhost::cli
