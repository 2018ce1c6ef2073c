// ovmhost: a command-line host for plug-in modules. Built twice: as ovmhost,
// with the commands that do not draw, and as ovmhost-draw
// (OVMHOST_DRAWING), with every command; ovmhost hands the drawing commands
// to ovmhost-draw (drawing.h).
#include <CLI/CLI.hpp>

#include <iostream>

#include "commands.h"
#ifndef OVMHOST_DRAWING
#include "drawing.h"
#endif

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
    app.require_subcommand(1);
    app.footer([] { return ovmhost::cli::commandExamples(); });

    // Every command is added here, one call each (declared in commands.h).
    ovmhost::cli::addInfoCommand(app);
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
    CLI11_PARSE(app, argc, argv);
    return ovmhost::cli::kExitOk;
}
