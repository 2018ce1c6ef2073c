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

    // Every command is added here, one entry each (declared in commands.h).
    using AddCommand = void (*)(CLI::App&);
    static constexpr struct {
        const char* name;
        AddCommand add;
    } kCommands[] = {
        {"info", ovmhost::cli::addInfoCommand},
        {"list", ovmhost::cli::addListCommand},
        {"process", ovmhost::cli::addProcessCommand},
#ifdef OVMHOST_DRAWING
        {"response", ovmhost::cli::addResponseCommand},
        {"render", ovmhost::cli::addRenderCommand},
#endif
        {"patch", ovmhost::cli::addPatchCommand},
#ifdef OVMHOST_DRAWING
        {"demo", ovmhost::cli::addDemoCommand},
#endif
        {"validate", ovmhost::cli::addValidateCommand},
    };
    // A command line that names its command first gets only that command's
    // options built: building all of them costs more than many a run. Any
    // other (help, a mistake) sees every command, so that its help and
    // messages stay whole; --version alone needs none. The parser takes one
    // command only, so a later word that names another is an argument
    // either way.
    AddCommand chosen = nullptr;
    for (const auto& command : kCommands)
        if (argc > 1 && std::strcmp(argv[1], command.name) == 0) chosen = command.add;
    const bool versionOnly = argc == 2 && std::strcmp(argv[1], "--version") == 0;
    if (chosen) {
        chosen(app);
    } else if (!versionOnly) {
        for (const auto& command : kCommands) command.add(app);
    }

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
