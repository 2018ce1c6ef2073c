// ovmhost: a command-line host for plug-in modules.
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char** argv) {
    CLI::App app{"ovmhost: loads plug-in modules (.ovm), shows their description documents and drives their plug-ins."};
    app.require_subcommand(1);
    app.footer([] { return ovmhost::cli::commandExamples(); });

    // Every command is added here, one call each (declared in commands.h).
    ovmhost::cli::addInfoCommand(app);
    ovmhost::cli::addProcessCommand(app);
    ovmhost::cli::addResponseCommand(app);
    ovmhost::cli::addRenderCommand(app);
    ovmhost::cli::addPatchCommand(app);
    ovmhost::cli::addDemoCommand(app);
    ovmhost::cli::addValidateCommand(app);

    ovmhost::cli::installSignalHandlers();
    CLI11_PARSE(app, argc, argv);
    return ovmhost::cli::kExitOk;
}
