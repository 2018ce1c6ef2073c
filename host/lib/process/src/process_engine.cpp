/*
 * Processes several channels with a plug-in that handles one, by building a graph that has a
 * separate node of that plug-in for each channel. The constructor checks the plug-in's audio pins,
 * the block size and the channel count before channelPlan lays out the nodes and cables for a
 * GraphEngine. After that, useBuffers and useOwnBuffers just pass a channel's buffers on to that
 * engine. The free functions also serve by themselves, to test a plug-in's shape or to word an
 * error.
 */
#include "ovmhost/process_engine.h"

#include <string>

#include "ovmhost/process_error.h"

namespace ovmhost {

// Builds the error and returns it, leaving the throw to the caller. An index outside the pin list
// is allowed for: the message then gives the number without a name. An empty subject falls back to
// the plug-in's id.
ProcessError untouchedOutput(const PluginInfo& plugin, int32_t outputPin, const std::string& subject) {
    const PinInfo* pin = plugin.audio() && outputPin >= 0 && static_cast<std::size_t>(outputPin) < plugin.audio()->pins.size()
                             ? &plugin.audio()->pins[static_cast<std::size_t>(outputPin)]
                             : nullptr;
    return ProcessError((subject.empty() ? "the plug-in " + inQuotes(plugin.id) : subject) + " left its output pin " +
                        std::to_string(outputPin) + (pin ? " " + inQuotes(pin->name) : std::string()) +
                        " exactly as the host filled it while its input was streaming: it computed nothing "
                        "(ovmhost info checks its document against its pins)");
}

// Applies the same rule as signalPins but answers false where that one throws, including for a
// plug-in with no Audio object.
bool isOneChannelPlugin(const PluginInfo& plugin) noexcept {
    const ObjectInfo* audio = plugin.audio();
    if (!audio) return false;
    int inputs = 0, outputs = 0;
    for (const PinInfo& pin : audio->pins)
        if (pin.isAudio()) ++(pin.direction == PinDirection::In ? inputs : outputs);
    return inputs == 1 && outputs == 1;
}

SignalPins signalPins(const PluginInfo& plugin) {
    const ObjectInfo* audio = plugin.audio();
    if (!audio) throw ProcessError("plug-in " + inQuotes(plugin.id) + " has no Audio object");
    std::vector<const PinInfo*> inputs;
    std::vector<const PinInfo*> outputs;
    for (const PinInfo& pin : audio->pins)
        if (pin.isAudio()) (pin.direction == PinDirection::In ? inputs : outputs).push_back(&pin);
    if (inputs.size() != 1 || outputs.size() != 1)
        throw ProcessError("plug-in " + inQuotes(plugin.id) + " has " + std::to_string(inputs.size()) +
                           " audio inputs and " + std::to_string(outputs.size()) +
                           " audio outputs; processing one channel with it needs exactly one of each");
    // The size check above guarantees that both lists have a front element.
    return {inputs.front()->pinIndex, outputs.front()->pinIndex};
}

// Each node keeps a pointer to the plug-in, so the plug-in must outlive the plan, while the
// controls are set afresh on every node.
GraphPlan channelPlan(const PluginInfo& plugin, int32_t channels, const std::vector<ControlValue>& controls) {
    const SignalPins pins = signalPins(plugin);
    GraphPlan plan;
    plan.sources = channels;
    plan.sinks = channels;
    for (int32_t c = 0; c < channels; ++c) {
        GraphNode node;
        node.label = "channel " + std::to_string(c + 1);
        node.subject = "the plug-in " + inQuotes(plugin.id);
        node.plugin = &plugin;
        node.controls = controls;
        plan.nodes.push_back(std::move(node));
        // Node c is the one just pushed, so its index equals the channel. For channel 1, labelled
        // "channel 2", outside source 1 feeds node 1, and node 1 feeds outside sink 1; channels
        // never mix.
        plan.cables.push_back({{kOutside, c}, {c, pins.input}});
        plan.cables.push_back({{c, pins.output}, {kOutside, c}});
    }
    return plan;
}

// signalPins runs in the initializer list, so a plug-in with the wrong audio pins is reported
// before a bad block size or channel count.
ProcessEngine::ProcessEngine(const LoadedModule& module, const PluginInfo& plugin, const EngineSetup& setup)
    : pins_(signalPins(plugin)) {
    if (setup.blockSize < 1 || setup.blockSize > kMaxBlockSize)
        throw ProcessError("the block size must be 1 to " + std::to_string(kMaxBlockSize) + " frames, not " +
                           std::to_string(setup.blockSize));
    if (setup.channels < 1) throw ProcessError("there must be at least one channel");
    GraphSetup graph;
    graph.sampleRate = setup.sampleRate;
    graph.blockSize = setup.blockSize;
    graph.trace = setup.trace;
    engine_ = std::make_unique<GraphEngine>(std::vector<const LoadedModule*>{&module},
                                            channelPlan(plugin, setup.channels, setup.controls), graph);
}

ProcessEngine::~ProcessEngine() = default;

// The channel counts from zero and names both a source and a sink, because channelPlan gives the
// two ends of a channel the same number.
void ProcessEngine::useBuffers(int32_t channel, const float* input, float* output) noexcept {
    engine_->lendSource(channel, input);
    engine_->lendSink(channel, output);
}

void ProcessEngine::useOwnBuffers(int32_t channel) noexcept {
    engine_->lendSource(channel, nullptr);
    engine_->lendSink(channel, nullptr);
}

}  // namespace ovmhost
