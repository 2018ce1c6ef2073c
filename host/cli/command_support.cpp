#include <exception>
#include <iostream>
#include <vector>

#include "commands.h"

namespace ovmhost::cli {

namespace {

std::vector<std::string>& examples() {
    static std::vector<std::string> lines;
    return lines;
}

}  // namespace

CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& example, std::function<int()> action) {
    CLI::App* command = app.add_subcommand(name, description);
    command->footer("Example:\n  " + example);
    examples().push_back("  " + example);
    command->callback([name, action = std::move(action)] {
        int status = kExitFailure;
        try {
            status = action();
        } catch (const std::exception& error) {
            reportFailure(name, error.what());
        } catch (...) {
            reportFailure(name, "unexpected failure");
        }
        // CLI11 passes a RuntimeError's status through without printing.
        if (status != kExitOk) throw CLI::RuntimeError(status);
    });
    return command;
}

std::string commandExamples() {
    std::string text = "Examples:";
    for (const auto& line : examples()) text += "\n" + line;
    return text;
}

void reportFailure(const std::string& command, const std::string& message) {
    std::cerr << "ovmhost " << command << ": " << message << std::endl;
}

}  // namespace ovmhost::cli
