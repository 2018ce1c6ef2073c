/*
 * Decides from the raw arguments whether a command line belongs to ovmhost-draw, and replaces the
 * process with that program if so. The test looks at fixed argument positions, before any real
 * parsing. The run functions at the end stand in for the drawing jobs in this program and only
 * throw.
 */
#include "drawing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

#include "command_runs.h"
#include "commands.h"
#include "ovmhost/process_error.h"

namespace ovmhost::cli {

namespace {

constexpr const char* kDrawingProgram = "ovmhost-draw";

std::filesystem::path drawingProgram() {
    // The link names the real executable even when ovmhost was started through PATH or a symbolic
    // link. If it cannot be read, the current folder is used.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / kDrawingProgram;
}

bool isHelp(std::string_view argument) { return argument == "-h" || argument == "--help"; }

}  // namespace

bool wantsHelpOnly(int argc, char** argv) { return argc < 2 || isHelp(argv[1]); }

bool wantsDrawing(int argc, char** argv) {
    // Covers argc below 2 as well, so argv[1] exists from here on.
    if (wantsHelpOnly(argc, argv)) return true;
    static const std::set<std::string_view> drawing = {"response", "render", "demo"};
    const std::string_view command = argv[1];
    return drawing.count(command) > 0 || (command == "patch" && argc > 2 && std::string_view(argv[2]) == "render");
}

// A successful execv never returns, so reaching the return statement means it failed and errno
// says why.
std::string runDrawing(char** argv) {
    const std::filesystem::path program = drawingProgram();
    ::execv(program.c_str(), argv);
    return std::string(kDrawingProgram) + " is missing beside ovmhost (" + program.string() + ": " +
           std::strerror(errno) + ")";
}

// The drawing commands' jobs, when a command of ovmhost's own reaches one:
// they run in ovmhost-draw.
int runRender(const RenderOptions&) {
    throw ProcessError("drawing a view is the job of " + std::string(kDrawingProgram) + ", beside ovmhost");
}

int runResponse(const ResponseOptions&) {
    throw ProcessError("plotting a response is the job of " + std::string(kDrawingProgram) + ", beside ovmhost");
}

}  // namespace ovmhost::cli
