#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <thread>
#include <vector>

#include "commands.h"
#include "ovmhost/output_file.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_error.h"

namespace ovmhost::cli {

namespace {

// The running command's name, for the interruption message.
char currentCommand[64] = "";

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
    // A command under another is named with it in messages: "patch run".
    command->callback([name = app.get_parent() ? app.get_name() + " " + name : name, action = std::move(action)] {
        std::snprintf(currentCommand, sizeof currentCommand, "%s", name.c_str());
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

std::filesystem::path builtModuleFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("ovm") : self.parent_path().parent_path() / "ovm";
}

std::string commandExamples() {
    std::string text = "Examples:";
    for (const auto& line : examples()) text += "\n" + line;
    return text;
}

int runIsolated(const std::string& command, const std::string& file,
                const std::function<int(ChildActivity& activity)>& body) {
    try {
        SharedMemory memory(sizeof(ChildActivity));
        auto* activity = new (memory.data()) ChildActivity;
        IsolatedChild child("ovmhost " + command, *activity,
                            [&](ChildLink& link) { return body(link.activity()); });
        const ChildEnd end = child.wait();
        if (end.abnormal()) {
            reportFailure(command, file + ": " + describeChildEnd(end, *activity));
            return kExitFailure;
        }
        return end.status;
    } catch (const std::exception& error) {
        reportFailure(command, file + ": " + error.what());
        return kExitFailure;
    }
}

namespace {

// Async-signal-safe only: the module's process and the named stand-ins go,
// the unnamed outputs go with this process.
extern "C" void onEndingSignal(int signal) {
    const int saved = errno;
    killIsolatedChildren();
    removePendingOutputs();
    if (signal == SIGINT || signal == SIGTERM) {
        writeStandardError("ovmhost ");
        writeStandardError(currentCommand);
        writeStandardError(currentCommand[0] ? ": interrupted; nothing was left half-written\n" : "interrupted\n");
        ::_exit(kExitInterrupted);
    }
    // The default action, so that whoever waits sees this signal.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

}  // namespace

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigfillset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                             SIGPOLL})
        sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

int32_t parseJobs(const std::string& text) {
    if (text.empty()) return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const auto jobs = parseIntValue(text);
    if (!jobs || *jobs < 1 || *jobs > 1024)
        throw ProcessError("--jobs " + text + ": the number of jobs must be a whole number from 1 to 1024");
    return *jobs;
}

void reportFailure(const std::string& command, const std::string& message) {
    std::cerr << "ovmhost " << command << ": " << message << std::endl;
}

}  // namespace ovmhost::cli
