#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

int runIsolated(const std::string& command, const std::string& file, const std::function<int()>& body) {
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = fork();
    if (child < 0) {
        reportFailure(command, file + ": cannot start a process: " + std::strerror(errno));
        return kExitFailure;
    }
    if (child == 0) {
        int status = kExitFailure;
        try {
            status = body();
        } catch (const std::exception& error) {
            reportFailure(command, error.what());
        } catch (...) {
            reportFailure(command, file + ": unexpected failure");
        }
        std::cout.flush();
        std::cerr.flush();
        // No exit handlers: they belong to the parent, and the module's may
        // be the ones that fail.
        _exit(status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            reportFailure(command, file + ": lost the checking process: " + std::strerror(errno));
            return kExitFailure;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    reportFailure(command, file + ": the module crashed (" + (signal ? strsignal(signal) : "unknown cause") + ")");
    return kExitFailure;
}

void reportFailure(const std::string& command, const std::string& message) {
    std::cerr << "ovmhost " << command << ": " << message << std::endl;
}

}  // namespace ovmhost::cli
