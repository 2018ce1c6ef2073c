// The patch `ovmhost process` runs: one plug-in, its objects, and the
// cables from the input channels and to the output channels that the
// defaults and --map give.
#include <algorithm>
#include <charconv>
#include <map>
#include <string>

#include "ovmhost/file_job.h"
#include "ovmhost/process_engine.h"
#include "ovmhost/process_error.h"

namespace ovmhost {

namespace {

// The result is a view into the caller's characters and lasts only as long as they do. Text made
// of blanks alone comes back empty.
std::string_view trimmed(std::string_view text) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "in2", "out1.3": the word, then a file number and maybe a channel.
bool parseFileChannel(std::string_view text, std::string_view word, int32_t& file, int32_t& channel) {
    text = trimmed(text);
    // substr cuts its length to what is there, so a text shorter than the word simply compares
    // unequal. The match is case-sensitive: "In2" is not taken.
    if (text.substr(0, word.size()) != word) return false;
    text.remove_prefix(word.size());
    const std::size_t dot = text.find('.');
    const auto number = [](std::string_view digits, int32_t& into) {
        // The digit test turns down a minus sign, which from_chars would accept. A number too
        // large for int32_t passes this test and fails by from_chars's error instead.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), into);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    // 0 stands for no channel named: "in2" gives file 2, channel 0, while "out1.3" gives file 1,
    // channel 3.
    channel = 0;
    // Without a dot, npos makes substr take the whole rest as the file number.
    if (!number(text.substr(0, dot), file)) return false;
    if (dot != std::string_view::npos) {
        if (!number(text.substr(dot + 1), channel)) return false;
        if (channel == 0) channel = -1;  // named, and out of range
    }
    return true;
}

std::string usage(std::string_view text) {
    return "--map " + inQuotes(text) +
           ": expected inN=PIN (input file N into audio input PIN) or PIN=outN (audio output PIN into output file N); "
           "inN.C and outN.C name channel C, e.g. --map in2=B --map Sum=out1";
}

// The pointers lead into audio.pins and keep its order, which is the order the default cabling
// follows. They hold only while that vector is neither changed nor destroyed.
std::vector<const PinInfo*> audioPins(const ObjectInfo& audio, PinDirection direction) {
    std::vector<const PinInfo*> pins;
    for (const PinInfo& pin : audio.pins)
        if (pin.isAudio() && pin.direction == direction) pins.push_back(&pin);
    return pins;
}

std::vector<std::string> names(const std::vector<const PinInfo*>& pins) {
    std::vector<std::string> list;
    for (const PinInfo* pin : pins) list.push_back(pin->name);
    return list;
}

// Finds the pin an entry names and checks that it is audio and runs the right way. The plug-in
// must have an audio object, as audio() is dereferenced unchecked. Both errors end with the pins
// that would have been accepted.
const PinInfo& mappedPin(const PluginInfo& plugin, const MapEntry& entry) {
    const ObjectInfo& audio = *plugin.audio();
    const PinDirection direction = entry.intoPlugin ? PinDirection::In : PinDirection::Out;
    const auto candidates = audioPins(audio, direction);
    const std::string kind = entry.intoPlugin ? "audio inputs" : "audio outputs";
    const std::string list = candidates.empty() ? "it has no " + kind : "its " + kind + " are " + quotedList(names(candidates));
    const PinInfo* pin = audio.findPin(entry.pin);
    if (!pin)
        throw ProcessError("--map " + inQuotes(entry.text) + ": plug-in " + inQuotes(plugin.id) + " has no pin " +
                           inQuotes(entry.pin) + "; " + list);
    if (!pin->isAudio() || pin->direction != direction)
        throw ProcessError("--map " + inQuotes(entry.text) + ": pin " + inQuotes(pin->name) + " of " +
                           inQuotes(plugin.id) + " is not one of its " + kind + "; " + list);
    return *pin;
}

std::string channels(int32_t count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); }

}  // namespace

// Reads one --map text as an input entry if it can, otherwise as an output entry. "in2=B" gives
// file 2 into pin B; "Sum=out1" fails the first reading and gives pin Sum into file 1. As the
// input reading comes first, "in1=out1" feeds a pin called out1.
MapEntry parseMapEntry(std::string_view text) {
    MapEntry entry;
    entry.text = std::string(text);
    const std::size_t first = text.find('=');
    if (first != std::string_view::npos && parseFileChannel(text.substr(0, first), "in", entry.file, entry.channel)) {
        entry.intoPlugin = true;
        // Splitting at the first '=' leaves later ones to the pin name: "in1=A=B" means pin "A=B".
        entry.pin = std::string(trimmed(text.substr(first + 1)));
    } else {
        // For outputs the file stands last, so the last '=' splits: "A=B=out1" also means pin
        // "A=B". Whatever the failed input reading left in file and channel is overwritten here.
        const std::size_t last = text.rfind('=');
        if (last == std::string_view::npos || !parseFileChannel(text.substr(last + 1), "out", entry.file, entry.channel))
            throw ProcessError(usage(text));
        entry.intoPlugin = false;
        entry.pin = std::string(trimmed(text.substr(0, last)));
    }
    if (entry.pin.empty()) throw ProcessError(usage(text));
    // "in0" parses as a number and is turned down here, so users of an entry may subtract 1 from
    // file to get an index.
    if (entry.file < 1) throw ProcessError("--map " + inQuotes(text) + ": files count from 1");
    if (entry.channel < 0) throw ProcessError("--map " + inQuotes(text) + ": channels count from 1");
    return entry;
}

// Answers the highest output file number, not how many files are named: "Sum=out3" alone gives 3,
// and processGraph then complains that files 1 and 2 get nothing. Without output entries the
// answer is 1, the file the default cabling writes.
int32_t mapOutputFiles(const std::vector<MapEntry>& entries) {
    int32_t files = 1;
    for (const MapEntry& entry : entries)
        if (!entry.intoPlugin) files = std::max(files, entry.file);
    return files;
}

// Checks the job against the plug-in and the input files, then builds the plan in one of two
// forms: channelPlan's, for a one-channel plug-in without --map, or a single node with cables from
// --map or the defaults. Unusable settings throw ProcessError; channels or pins left over only add
// warnings.
GraphJob processGraph(const FileJob& job, std::shared_ptr<const ModuleDocument> document,
                      const std::vector<SoundFacts>& inputs) {
    const PluginInfo& plugin = findAudioPlugin(*document, job.pluginId);
    const ControlPlan controls = planControls(plugin, job.settings);
    // This must come before inputs.front(), which needs at least one element.
    if (inputs.empty()) throw ProcessError("there is no input file");
    const int32_t rate = inputs.front().sampleRate;
    for (const SoundFacts& input : inputs)
        if (input.sampleRate != rate)
            throw ProcessError(inQuotes(input.file) + " runs at " + std::to_string(input.sampleRate) + " Hz, " +
                               inQuotes(inputs.front().file) + " at " + std::to_string(rate) +
                               " Hz; the inputs of one job share a sample rate");

    GraphJob graph;
    graph.place = job.moduleFile.string();
    graph.modules = {job.moduleFile};
    // The nodes hold plain pointers to the plug-in inside this document, so the graph shares its
    // ownership to keep them valid.
    graph.documents = {document};
    graph.inputs = job.inputs;
    graph.blockSize = job.blockSize;
    graph.tail = job.tail;
    graph.latencyCompensation = job.latencyCompensation;
    graph.trace = job.trace;
    graph.isolation = job.isolation;
    graph.jobs = job.jobs;
    // Assigned before the curves are planned, because planAutomation is handed this same list; a
    // later assignment would wipe what it put there.
    graph.warnings = controls.warnings;

    std::vector<AutomationLane> lanes;
    for (const AutomationText& curve : job.automation) {
        AutomationLane lane = planAutomation(plugin, curve, rate, job.automationStep, graph.warnings);
        // Curves are compared by pin index, so the check does not depend on how the job's text
        // spelled the pin.
        for (const AutomationLane& earlier : lanes)
            if (earlier.pinIndex == lane.pinIndex)
                throw ProcessError("pin " + inQuotes(lane.pinName) + " is automated twice (" + curve.origin +
                                   "); give it one curve");
        lanes.push_back(std::move(lane));
    }

    int32_t sourceChannels = 0;
    std::vector<int32_t> firstSource;  // of each input
    for (const SoundFacts& input : inputs) {
        // Sources are numbered through all files: a stereo file followed by a mono one gives first
        // sources 0 and 2, and 3 channels in total.
        firstSource.push_back(sourceChannels);
        sourceChannels += input.channels;
    }
    GraphPlan& plan = graph.plan;
    plan.sources = sourceChannels;

    std::vector<MapEntry> entries;
    for (const std::string& text : job.maps) entries.push_back(parseMapEntry(text));

    // A single --map entry is enough to leave this branch and get one object, even for a
    // one-channel plug-in.
    if (entries.empty() && isOneChannelPlugin(plugin)) {
        // This replaces the whole plan, including the source count set above, so channelPlan's own
        // numbers hold from here.
        plan = channelPlan(plugin, sourceChannels, controls.values);
        // channelPlan is not given the curves, so they are copied into its nodes afterwards.
        for (GraphNode& node : plan.nodes) node.automation = lanes;
        graph.perChannel = true;
        graph.title = inQuotes(plugin.id) + ", " + channels(sourceChannels);
        if (job.outputs.size() != 1)
            throw ProcessError("one output file takes the channels of \"" + plugin.id + "\"; " +
                               std::to_string(job.outputs.size()) + " are named");
        graph.outputs.push_back({job.outputs.front(), sourceChannels});
        return graph;
    }

    // One object, its pins fed as the entries or the defaults say.
    GraphNode node;
    node.label = inQuotes(plugin.id);
    node.subject = "the plug-in " + inQuotes(plugin.id);
    node.plugin = &plugin;
    node.controls = controls.values;
    node.automation = lanes;
    // This is the plan's only node, so the cables below name it by index 0.
    plan.nodes.push_back(std::move(node));
    graph.title = inQuotes(plugin.id) + ", one object";
    const ObjectInfo& audio = *plugin.audio();
    const auto ins = audioPins(audio, PinDirection::In);
    const auto outs = audioPins(audio, PinDirection::Out);
    if (outs.empty())
        throw ProcessError("plug-in " + inQuotes(plugin.id) + " has no audio output; there is nothing to write");

    // Inputs and outputs are judged separately: mapping only inputs keeps the default outputs, and
    // the other way round.
    const bool mapsInputs = std::any_of(entries.begin(), entries.end(), [](const MapEntry& e) { return e.intoPlugin; });
    const bool mapsOutputs = std::any_of(entries.begin(), entries.end(), [](const MapEntry& e) { return !e.intoPlugin; });
    // Indexed by pinIndex over all pins, not by place among the audio inputs; this relies on
    // pinIndex being a position in audio.pins.
    std::vector<bool> fed(audio.pins.size(), false);
    if (!mapsInputs) {
        // The channels in order, over the inputs in order, into the inputs in pin order.
        int32_t source = 0;
        // source runs on across files and is not reset. With a stereo and a mono file and a
        // plug-in of two audio inputs, sources 0 and 1 get cables, and channel 1 of the second
        // file gets the warning.
        for (std::size_t f = 0; f < inputs.size(); ++f) {
            for (int32_t c = 0; c < inputs[f].channels; ++c, ++source) {
                if (static_cast<std::size_t>(source) < ins.size()) {
                    plan.cables.push_back({{kOutside, source}, {0, ins[static_cast<std::size_t>(source)]->pinIndex}});
                    fed[static_cast<std::size_t>(ins[static_cast<std::size_t>(source)]->pinIndex)] = true;
                } else {
                    graph.warnings.push_back("channel " + std::to_string(c + 1) + " of " + inQuotes(inputs[f].file) +
                                             " feeds no audio input (\"" + plugin.id + "\" has " +
                                             std::to_string(ins.size()) + "); it is not used");
                }
            }
        }
    } else {
        for (const MapEntry& entry : entries) {
            if (!entry.intoPlugin) continue;
            const PinInfo& pin = mappedPin(plugin, entry);
            if (entry.file > static_cast<int32_t>(inputs.size()))
                throw ProcessError("--map " + inQuotes(entry.text) + ": there " +
                                   (inputs.size() == 1 ? std::string("is 1 input file")
                                                       : "are " + std::to_string(inputs.size()) + " input files"));
            const SoundFacts& input = inputs[static_cast<std::size_t>(entry.file - 1)];
            int32_t channel = entry.channel;
            // Leaving the channel out is allowed only for a mono file, where it can mean just one
            // thing.
            if (channel == 0 && input.channels != 1)
                throw ProcessError("--map " + inQuotes(entry.text) + ": " + inQuotes(input.file) + " has " +
                                   channels(input.channels) + "; name one, e.g. in" + std::to_string(entry.file) +
                                   ".1=" + entry.pin);
            if (channel == 0) channel = 1;
            if (channel > input.channels)
                throw ProcessError("--map " + inQuotes(entry.text) + ": " + inQuotes(input.file) + " has " +
                                   channels(input.channels));
            // For "in2.1" after a stereo first file this is 2 + 1 - 1 = 2, the third source.
            // Several entries may name one pin; each adds its own cable.
            plan.cables.push_back({{kOutside, firstSource[static_cast<std::size_t>(entry.file - 1)] + channel - 1},
                                   {0, pin.pinIndex}});
            fed[static_cast<std::size_t>(pin.pinIndex)] = true;
        }
    }
    for (const PinInfo* pin : ins)
        if (!fed[static_cast<std::size_t>(pin->pinIndex)])
            graph.warnings.push_back("audio input " + inQuotes(pin->name) + " of " + inQuotes(plugin.id) +
                                     (mapsInputs ? " is fed by no --map" : " has no input channel left") +
                                     "; it gets silence");

    // Output files: channels as the entries place them.
    const int32_t files = mapOutputFiles(entries);
    // This check lets the code below index job.outputs by file number.
    if (static_cast<int32_t>(job.outputs.size()) != files)
        throw ProcessError("--map names " + std::to_string(files) + " output files, but " +
                           std::to_string(job.outputs.size()) + " are given");
    std::vector<std::vector<std::vector<int32_t>>> feeds(static_cast<std::size_t>(files));  // file, channel: pins
    if (!mapsOutputs) {
        // By default file 1 gets one channel for each audio output, in pin order.
        for (const PinInfo* pin : outs) feeds[0].push_back({pin->pinIndex});
    } else {
        for (const MapEntry& entry : entries) {
            if (entry.intoPlugin) continue;
            const PinInfo& pin = mappedPin(plugin, entry);
            auto& file = feeds[static_cast<std::size_t>(entry.file - 1)];
            // An entry without a channel goes after the highest channel its file has so far, so
            // the order of entries matters. "L=out1" then "R=out1" fill channels 1 and 2, but
            // "L=out1.3" then "R=out1" gives R channel 4 and leaves 1 and 2 empty, which is an
            // error below.
            const std::size_t channel = entry.channel > 0 ? static_cast<std::size_t>(entry.channel) : file.size() + 1;
            if (file.size() < channel) file.resize(channel);
            // Entries that name the same channel add up here, and each pin gets a cable to the
            // same sink.
            file[channel - 1].push_back(pin.pinIndex);
        }
    }
    // Sinks are numbered through all output files in order, as sources are for inputs. The channel
    // counts stored in graph.outputs tell which sinks belong to which file.
    int32_t sink = 0;
    for (int32_t f = 0; f < files; ++f) {
        const auto& file = feeds[static_cast<std::size_t>(f)];
        if (file.empty())
            throw ProcessError("no --map writes to output file " + std::to_string(f + 1) + " (" +
                               inQuotes(job.outputs[static_cast<std::size_t>(f)]) + ")");
        for (std::size_t c = 0; c < file.size(); ++c) {
            if (file[c].empty())
                throw ProcessError("no --map writes channel " + std::to_string(c + 1) + " of output file " +
                                   std::to_string(f + 1) + " (" + inQuotes(job.outputs[static_cast<std::size_t>(f)]) +
                                   "); its channels go from 1 up without a gap");
            for (const int32_t pin : file[c]) plan.cables.push_back({{0, pin}, {kOutside, sink}});
            ++sink;
        }
        graph.outputs.push_back({job.outputs[static_cast<std::size_t>(f)], static_cast<int32_t>(file.size())});
    }
    plan.sinks = sink;
    return graph;
}

}  // namespace ovmhost
