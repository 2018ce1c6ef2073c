// The commands' jobs, callable without parsing a command line: each runs
// the job as its command does, reports its own failures and answers the
// exit status. `ovmhost demo` chains them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovmhost::cli {

// ovmhost process: sound files through an audio plug-in.
struct ProcessOptions {
    std::string module;
    std::string plugin;
    std::vector<std::string> settings;    // "PIN=VALUE" each
    std::vector<std::string> maps;        // "in1=PIN", "PIN=out1.2" each
    std::vector<std::string> automation;  // "PIN=TIME:VALUE,..." each
    std::string automationFile;           // a CSV file of curves; empty: none
    std::string automationStep = "32";
    std::string block = "256";
    bool tail = false;
    bool noLatencyCompensation = false;
    std::vector<std::string> files;  // the inputs, then the outputs; with outputFolder, the inputs only
    std::string trace;               // empty: no trace
    // Threads, and with outputFolder files processed at once; empty: the
    // number of cores.
    std::string jobs;
    // Each input processed on its own into this folder, under its own name.
    std::string outputFolder;
};
int runProcess(const ProcessOptions& options);

// ovmhost response: an audio plug-in's frequency response plotted.
struct ResponseOptions {
    std::string module;
    std::string plugin;
    std::vector<std::string> settings;  // "PIN=VALUE" each
    std::vector<std::string> compare;   // one curve each: "PIN=VALUE,plugin=ID,..."; none: one curve
    std::string rate = "44100";
    std::string length = "8192";
    std::string image;
    std::string csv;  // empty: no CSV
};
int runResponse(const ResponseOptions& options);

// ovmhost render: a GUI plug-in's view drawn into a PNG image.
inline constexpr const char* kDefaultViewSize = "400x300";
struct RenderOptions {
    std::string module;
    std::string plugin;
    std::optional<std::string> cables;  // a file of patch-cable bytes; none: the host's description
    // The host's description of the patch the view is in, when it is not
    // the view alone (ovmhost patch render).
    std::optional<std::string> description;
    std::string size = kDefaultViewSize;
    std::string output;
};
int runRender(const RenderOptions& options);

// ovmhost patch run and check: a patch file checked, and run.
struct PatchRunOptions {
    std::string file;
    std::vector<std::string> inputs;   // "NAME=FILE" each: a file in place of the patch's input NAME
    std::vector<std::string> outputs;  // "NAME=FILE" each
    std::string modules;               // a folder to look for modules in first; empty: none
    std::string block;                 // empty: the patch's
    bool tail = false;
    bool noLatencyCompensation = false;
    std::string trace;
    std::string jobs;  // empty: the number of cores
};
int runPatch(const PatchRunOptions& options);
int checkPatch(const PatchRunOptions& options);

// ovmhost patch render: the view of a patch file's patch.
struct PatchRenderOptions {
    std::string file;
    std::string modules;
    std::string view;    // the patch's plug-in to show; empty: its only view
    std::string module;  // a view from outside the patch, when not empty
    std::string plugin;  // its plug-in; empty: the module's only view
    std::string size = kDefaultViewSize;
    std::string output;
};
int renderPatch(const PatchRenderOptions& options);

}  // namespace ovmhost::cli
