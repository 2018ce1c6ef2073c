// ovmhost: a command-line host for plug-in modules. Built twice: as ovmhost,
// with the commands that do not draw, and as ovmhost-draw
// (OVMHOST_DRAWING), with every command; ovmhost hands the drawing commands
// to ovmhost-draw (drawing.h).
#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>
#include <string>

#include "commands.h"
#ifndef OVMHOST_DRAWING
#include "drawing.h"
#endif

namespace {

// "ovmhost patch run": the program and the commands parsed before the error.
std::string commandPath(const CLI::App& app) {
    std::string path = "ovmhost";
    for (const CLI::App* command = &app;;) {
        const auto chosen = command->get_subcommands();
        if (chosen.empty()) return path;
        command = chosen.front();
        path += " " + command->get_name();
    }
}

// One line for a command line that does not parse; its status is 2.
int usageFailure(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    const std::string path = commandPath(app);
    std::string message = error.what();
    if (path == "ovmhost" && argc > 1 && argv[1][0] != '-')
        message = "unknown command \"" + std::string(argv[1]) + "\"";
    std::cerr << path << ": " << message << " (" << path << " --help shows what it takes)" << std::endl;
    return ovmhost::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef OVMHOST_DRAWING
    if (ovmhost::cli::wantsDrawing(argc, argv)) {
        const std::string missing = ovmhost::cli::runDrawing(argv);
        // The help of ovmhost's own commands is better than none.
        if (!ovmhost::cli::wantsHelpOnly(argc, argv)) {
            std::cerr << "ovmhost " << argv[1] << ": " << missing << std::endl;
            return ovmhost::cli::kExitFailure;
        }
    }
#endif
    CLI::App app{"ovmhost: loads plug-in modules (.ovm), shows their description documents and drives their plug-ins."};
    app.name("ovmhost");
    app.require_subcommand(1);
    app.set_version_flag("--version", ovmhost::cli::versionText());
    app.footer([] { return ovmhost::cli::helpFooter(); });

    // Every command is added here, one call each (declared in commands.h).
    ovmhost::cli::addInfoCommand(app);
    ovmhost::cli::addListCommand(app);
    ovmhost::cli::addProcessCommand(app);
#ifdef OVMHOST_DRAWING
    ovmhost::cli::addResponseCommand(app);
    ovmhost::cli::addRenderCommand(app);
#endif
    ovmhost::cli::addPatchCommand(app);
#ifdef OVMHOST_DRAWING
    ovmhost::cli::addDemoCommand(app);
#endif
    ovmhost::cli::addValidateCommand(app);

    ovmhost::cli::installSignalHandlers();
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& status) {
        // A command's own answer, its failures already reported.
        return status.get_exit_code();
    } catch (const CLI::Success& asked) {
        // --help and --version.
        return app.exit(asked);
    } catch (const CLI::ParseError& error) {
        return usageFailure(app, error, argc, argv);
    }
    return ovmhost::cli::kExitOk;
}
