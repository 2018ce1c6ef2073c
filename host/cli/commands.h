// The commands of ovmhost. To add one: write <name>_command.cpp with an
// add<Name>Command(CLI::App&) that calls addCommand below, declare it here,
// and call it from main.cpp. The build picks up every *_command.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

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

// Runs `body` in a child process, so a module that crashes while it is
// loaded or driven takes only the child down. Answers the child's exit
// status; a crash is reported as "<file>: the module crashed (<signal>)" and
// answers kExitFailure. Flushes the standard streams first.
int runIsolated(const std::string& command, const std::string& file, const std::function<int()>& body);

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;

// ovmhost info MODULE.ovm: the module's document and its cross-check
// against the factory.
void addInfoCommand(CLI::App& app);
void addProcessCommand(CLI::App& app);   // ovmhost process: a sound file through a plug-in
void addResponseCommand(CLI::App& app);  // ovmhost response: a plug-in's frequency response plot
// ovmhost render MODULE --plugin ID [--cables FILE] [--size WxH] -o FILE.png
void addRenderCommand(CLI::App& app);
// ovmhost demo [-o DIR]: the main job on its built-in default
void addDemoCommand(CLI::App& app);

}  // namespace ovmhost::cli
