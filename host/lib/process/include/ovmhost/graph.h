// A patch of audio plug-ins as the engine runs it: the plug-in objects
// (nodes), the signals that come from outside (sources: channels of the
// input files), the signals that leave (sinks: channels of the output
// files), and the cables from sources and audio outputs to audio inputs
// and sinks. `ovmhost process` builds one from its plug-in and --map,
// `ovmhost patch run` from a patch file; both run it the same way.
//
//   source 0 ──> node 0 "Signal" ── "Output" ──> node 1 "Signal" ── "Output" ──> sink 0
//
// Only what the parent process knows goes in here (documents, values and
// resolved automation); the engine in the module's process builds the
// objects from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovmhost/automation.h"
#include "ovmhost/module_document.h"
#include "ovmhost/plugin_setup.h"

namespace ovmhost {

// A node index that stands for the outside: a source at a cable's start, a
// sink at its end.
inline constexpr int32_t kOutside = -1;

// One end of a cable: a node's audio pin (by its document index), or a
// source or sink by its index.
struct GraphEnd {
    int32_t node = kOutside;
    int32_t index = 0;

    bool outside() const noexcept { return node == kOutside; }
    friend bool operator==(const GraphEnd&, const GraphEnd&) = default;
};

struct GraphCable {
    GraphEnd from;  // a source, or a node's audio output
    GraphEnd to;    // a node's audio input, or a sink
};

struct GraphNode {
    // Where in messages and the trace: "channel 1", "plug-in \"lowpass\"".
    std::string label;
    // The plug-in as the subject of a message about it: "the plug-in
    // \"X\"", "plug-in \"lowpass\" (\"X\")".
    std::string subject;
    int32_t module = 0;                 // which of the job's module files
    const PluginInfo* plugin = nullptr;  // its document entry, which outlives the plan
    std::vector<ControlValue> controls;  // every control input's starting value
    std::vector<AutomationLane> automation;
};

struct GraphPlan {
    std::vector<GraphNode> nodes;
    int32_t sources = 0;
    int32_t sinks = 0;
    std::vector<GraphCable> cables;  // fan-in sums them in this order
};

// The nodes in an order in which each comes after every node that feeds
// it, or, when the cables form a cycle, one cycle: its nodes in cable order
// (the first again at the end left out) and the cables that close it.
struct GraphOrder {
    std::vector<int32_t> order;
    std::vector<int32_t> cycle;
    std::vector<int32_t> cycleCables;
};
GraphOrder orderNodes(const GraphPlan& plan);

// A part of a plan that shares no node, source or sink with the rest: the
// parts run apart, on threads of their own, and give the bits the whole
// plan gives (lined up with GraphEngine::alignSinksTo).
struct GraphPart {
    GraphPlan plan;                // the part alone: its nodes, sources and sinks numbered from 0
    std::vector<int32_t> nodes;    // the whole plan's index of each of them
    std::vector<int32_t> sources;
    std::vector<int32_t> sinks;
};
// The plan's parts, in the order of their first node, source or sink. A
// source or sink that no cable reaches goes with the first part; a plan
// without nodes is one part.
std::vector<GraphPart> splitPlan(const GraphPlan& plan);

// Throws ProcessError for a cable whose ends are out of range or are not
// an audio output and an audio input of the documents, and for a cycle
// (naming its nodes by label).
void checkPlan(const GraphPlan& plan);

}  // namespace ovmhost
