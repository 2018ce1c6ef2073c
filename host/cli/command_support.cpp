#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <streambuf>
#include <thread>
#include <vector>

#include "commands.h"
#include "json_output.h"
#include "ovmhost/output_file.h"
#include "ovmhost/plugin_setup.h"
#include "ovmhost/process_error.h"
#include "ovmhost/terminal.h"
#include "ovmhost/worker_processes.h"
#include "ovmhost_build_info.h"
#include "ulma/factory.h"

namespace ovmhost::cli {

namespace {

// The running command's name, for the interruption message.
char currentCommand[64] = "";

std::vector<std::string>& examples() {
    static std::vector<std::string> lines;
    return lines;
}

// What -q and --json set; every command binds its flags to them.
bool quietFlag = false;
bool jsonFlag = false;

// The messages of the running command, for its JSON document (only then
// locked: a child forked while another thread holds the lock would wait on
// it for ever). Only the command's own thread reports: process -o hands its
// files' messages back from their processes.
std::mutex messagesLock;
std::vector<std::string> warningMessages;
std::vector<std::string> errorMessages;

// Swallows what is written to it.
class NullBuffer final : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Built before main, not on first use: a first use on one thread would
// register the destructor under the C library's exit lock while another
// forks a module's process, which then waits on that lock for ever when the
// module's own statics register theirs.
NullBuffer nothing;
std::ostream silent(&nothing);
Json commandDocument = Json::object();

void printJsonDocument(const std::string& command, int status) {
    Json document;
    document["command"] = command;
    document["ok"] = status == kExitOk;
    for (auto& [key, value] : jsonDocument().items()) document[key] = std::move(value);
    const std::lock_guard<std::mutex> lock(messagesLock);
    document["warnings"] = warningMessages;
    document["errors"] = errorMessages;
    std::cout << jsonText(document) << std::endl;
}

void writeMessage(const std::string& command, const char* kind, const std::string& message) {
    const bool colour = colourWanted(STDERR_FILENO);
    std::string line = painted(colour, kind ? sgr::kBold : sgr::kBoldRed, "ovmhost " + command + ":") + " ";
    if (kind) line += painted(colour, sgr::kYellow, kind) + " ";
    std::cerr << line + message + "\n" << std::flush;
}

}  // namespace

int failureStatus(const std::exception& error) noexcept {
    return dynamic_cast<const UsageError*>(&error) ? kExitUsage : kExitFailure;
}

CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& example, std::function<int()> action) {
    CLI::App* command = app.add_subcommand(name, description);
    command->footer("Example:\n  " + example);
    command->add_flag("-q,--quiet", quietFlag, "Print nothing but errors");
    examples().push_back("  " + example);
    // A command under another is named with it in messages: "patch run".
    command->callback([name = app.get_parent() ? app.get_name() + " " + name : name, action = std::move(action)] {
        std::snprintf(currentCommand, sizeof currentCommand, "%s", name.c_str());
        int status = kExitFailure;
        try {
            status = action();
        } catch (const std::exception& error) {
            reportFailure(name, error.what());
            status = failureStatus(error);
        } catch (...) {
            reportFailure(name, "unexpected failure");
        }
        // A command line that cannot run gives no document, as one that
        // does not parse gives none.
        if (jsonFlag && status != kExitUsage) printJsonDocument(name, status);
        // CLI11 passes a RuntimeError's status through without printing.
        if (status != kExitOk) throw CLI::RuntimeError(status);
    });
    return command;
}

CLI::Option* addJsonFlag(CLI::App* command, std::string* file) {
    constexpr const char* description =
        "Print one JSON document on standard output in place of the lines for a reader (docs/json-output.md)";
    if (!file) return command->add_flag("--json", jsonFlag, description);
    return command->add_flag("--json{-}", *file, std::string(description) + "; --json=FILE writes it to FILE")
        ->each([](const std::string& value) { jsonFlag = jsonFlag || value == "-"; });
}

bool quietWanted() noexcept { return quietFlag; }
bool jsonWanted() noexcept { return jsonFlag; }

std::ostream& humanOutput() { return quietFlag || jsonFlag ? silent : std::cout; }

Json& jsonDocument() { return commandDocument; }

std::string jsonText(const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string versionText() {
    static_assert(ulma::kFrameworkVersion == build::kVersionMajor * 10000 + build::kVersionMinor * 100 +
                                                 build::kVersionPatch,
                  "the framework version and the project's version must name the same release");
    std::string configuration = OVMHOST_CONFIGURATION[0] != '\0' ? OVMHOST_CONFIGURATION : "no build type";
    if (build::kSanitizers[0] != '\0') configuration += std::string(", sanitized: ") + build::kSanitizers;
    return std::string("ovmhost ") + build::kVersion + "\n" + "framework version " +
           std::to_string(ulma::kFrameworkVersion) + "\n" + "compiler " + build::kCompiler + " (" + configuration +
           ")";
}

std::string helpFooter() {
    std::string text = "Examples:";
    for (const auto& line : examples()) text += "\n" + line;
    text +=
        "\n\nExit status:\n"
        "  0    success\n"
        "  1    failure: the job could not be done, or a check failed (the message says why)\n"
        "  2    usage: the command line cannot run as written (an unknown command or option, a missing or extra\n"
        "       argument, a value outside what its option takes)\n"
        "  130  interrupted by Ctrl-C or SIGTERM; nothing is left half-written\n"
        "\nEnvironment:\n"
        "  OVM_PATH  folders, separated by colons, that ovmhost list scans when given none\n"
        "  NO_COLOR  when set and not empty, no colour even on a terminal";
    return text;
}

std::filesystem::path builtModuleFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("ovm") : self.parent_path().parent_path() / "ovm";
}

int runIsolated(const std::string& command, const std::string& file,
                const std::function<int(ChildActivity& activity)>& body) {
    try {
        SharedMemory memory(sizeof(ChildActivity));
        auto* activity = new (memory.data()) ChildActivity;
        // The body's answer, once it has returned (its module unloaded) and
        // the child's streams are out: all that is left of the child is its
        // exit, which is not waited for.
        constexpr int32_t kAnswered = 1;
        IsolatedChild child("ovmhost " + command, *activity, [&](ChildLink& link) {
            const int status = body(link.activity());
            // As the child would at its end: the C streams stay unflushed.
            std::cout.flush();
            std::cerr.flush();
            LinkMessage answer;
            answer.kind = kAnswered;
            answer.a = status;
            sendMessage(link.socket(), answer);
            return status;
        });
        LinkMessage answer;
        if (receiveMessage(child.socket(), answer) && answer.kind == kAnswered) {
            child.release();
            return static_cast<int>(answer.a);
        }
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
// the unnamed outputs go with this process; the processes of process -o's
// jobs clean up their own before this one ends, and leave the message to it.
extern "C" void onEndingSignal(int signal) {
    const int saved = errno;
    killIsolatedChildren();
    removePendingOutputs();
    endWorkerProcesses();
    if (signal == SIGINT || signal == SIGTERM) {
        if (inWorkerProcess()) ::_exit(kExitInterrupted);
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

void printTable(std::ostream& out, const std::string& indent, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

namespace {

// The cores this process may run on (taskset, a container's CPU set), not
// all the machine's: more jobs than those only wait for each other.
int32_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int32_t parseJobs(const std::string& text) {
    if (text.empty()) return usableCores();
    const auto jobs = parseIntValue(text);
    if (!jobs || *jobs < 1 || *jobs > 1024)
        throw UsageError("--jobs " + text + ": the number of jobs must be a whole number from 1 to 1024");
    return *jobs;
}

void reportFailure(const std::string& command, const std::string& message) {
    if (jsonFlag) {
        const std::lock_guard<std::mutex> lock(messagesLock);
        errorMessages.push_back(message);
    }
    writeMessage(command, nullptr, message);
}

void reportWarning(const std::string& command, const std::string& message) {
    if (jsonFlag) {
        const std::lock_guard<std::mutex> lock(messagesLock);
        warningMessages.push_back(message);
    }
    if (!quietFlag) writeMessage(command, "warning:", message);
}

}  // namespace ovmhost::cli
