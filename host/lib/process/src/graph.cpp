/*
 * Checks a plan of nodes joined by cables, puts its nodes in processing order and splits it into
 * parts that share no cable. checkPlan runs its range and pin checks before it calls orderNodes,
 * because orderNodes indexes by the cable ends without testing them; splitPlan relies on valid
 * ends in the same way. orderNodes reports a cycle in its result rather than throwing, and
 * checkPlan turns that into a ProcessError. The functions keep no state between calls and leave
 * the given plan unchanged.
 */
#include "ovmhost/graph.h"

#include <algorithm>
#include <set>

#include "ovmhost/process_error.h"

namespace ovmhost {

namespace {

// Gives null when the node has no plugin or Audio object, when the pin index is out of range or
// when the pin is not audio, so callers need one test. The node index must already be in range.
// The result points into the plugin's own pin list, not to a copy.
const PinInfo* audioPin(const GraphPlan& plan, const GraphEnd& end) {
    const GraphNode& node = plan.nodes[static_cast<std::size_t>(end.node)];
    const ObjectInfo* audio = node.plugin ? node.plugin->audio() : nullptr;
    if (!audio || end.index < 0 || static_cast<std::size_t>(end.index) >= audio->pins.size()) return nullptr;
    const PinInfo& pin = audio->pins[static_cast<std::size_t>(end.index)];
    return pin.isAudio() ? &pin : nullptr;
}

}  // namespace

// Repeatedly takes a node with no unfinished feeders. On success the order holds all nodes and the
// cycle is empty; on a cycle the order is empty and the cycle is filled. With three nodes and one
// cable from 2 to 0, the order is 1, 2, 0.
GraphOrder orderNodes(const GraphPlan& plan) {
    const auto count = plan.nodes.size();
    std::vector<std::vector<int32_t>> leaving(count);  // cable indices by the node they leave
    std::vector<int32_t> feeding(count, 0);            // cables from other nodes into each node
    for (std::size_t c = 0; c < plan.cables.size(); ++c) {
        const GraphCable& cable = plan.cables[c];
        if (cable.from.outside() || cable.to.outside()) continue;
        leaving[static_cast<std::size_t>(cable.from.node)].push_back(static_cast<int32_t>(c));
        // Counts cables, not distinct feeders: two cables between the same pair add two here and
        // are taken off one by one below. A cable from a node to itself keeps its count above
        // zero, so it shows up as a cycle of one.
        ++feeding[static_cast<std::size_t>(cable.to.node)];
    }
    // Of the nodes whose feeders are all done, the one listed first goes
    // next: nodes that do not depend on each other keep the plan's order.
    GraphOrder result;
    // Sorted, so begin() is the lowest index that is ready.
    std::set<int32_t> ready;
    for (std::size_t n = 0; n < count; ++n)
        if (feeding[n] == 0) ready.insert(static_cast<int32_t>(n));
    while (!ready.empty()) {
        const int32_t node = *ready.begin();
        ready.erase(ready.begin());
        result.order.push_back(node);
        for (const int32_t cable : leaving[static_cast<std::size_t>(node)]) {
            const int32_t to = plan.cables[static_cast<std::size_t>(cable)].to.node;
            if (--feeding[static_cast<std::size_t>(to)] == 0) ready.insert(to);
        }
    }
    // An empty plan also returns here, so below this line at least one node is left.
    if (result.order.size() == count) return result;

    // Every node left is on a cycle or fed by one. Walking back along the
    // cables that feed them from nodes still left must meet a node twice.
    std::vector<bool> left(count, true);
    for (const int32_t n : result.order) left[static_cast<std::size_t>(n)] = false;
    // A node is left only because some cable from another left node, or from itself, was never
    // counted off, so each left node gets an entry here. The walk below indexes with it unchecked.
    std::vector<int32_t> fedBy(count, -1);  // one cable into each node left, from a node left
    for (std::size_t c = 0; c < plan.cables.size(); ++c) {
        const GraphCable& cable = plan.cables[c];
        if (cable.from.outside() || cable.to.outside()) continue;
        if (left[static_cast<std::size_t>(cable.from.node)] && left[static_cast<std::size_t>(cable.to.node)] &&
            fedBy[static_cast<std::size_t>(cable.to.node)] < 0)
            fedBy[static_cast<std::size_t>(cable.to.node)] = static_cast<int32_t>(c);
    }
    // The lowest node left may merely be fed by the cycle. With cables 1 to 2, 2 to 1 and 2 to 0,
    // the walk goes 0, 2, 1 and meets 2 again at position 1; dropping what came before gives 2, 1,
    // which is reversed to 1, 2.
    int32_t node = static_cast<int32_t>(std::find(left.begin(), left.end(), true) - left.begin());
    std::vector<int32_t> seenAt(count, -1);
    std::vector<int32_t> walk;
    while (seenAt[static_cast<std::size_t>(node)] < 0) {
        seenAt[static_cast<std::size_t>(node)] = static_cast<int32_t>(walk.size());
        walk.push_back(node);
        node = plan.cables[static_cast<std::size_t>(fedBy[static_cast<std::size_t>(node)])].from.node;
    }
    // The walk went against the cables; the cycle is told along them.
    std::vector<int32_t> back(walk.begin() + seenAt[static_cast<std::size_t>(node)], walk.end());
    std::reverse(back.begin(), back.end());
    // back[i] feeds back[i + 1]; rotate so that the lowest index leads.
    const auto first = std::min_element(back.begin(), back.end());
    std::rotate(back.begin(), first, back.end());
    result.order.clear();
    result.cycle = back;
    // Entry i is the cable from cycle[i] to the next node; the modulo makes the last entry the
    // cable that closes the loop.
    for (std::size_t i = 0; i < back.size(); ++i)
        result.cycleCables.push_back(fedBy[static_cast<std::size_t>(back[(i + 1) % back.size()])]);
    return result;
}

// Throws ProcessError at the first fault found, going through the cables in plan order, then the
// nodes, then looking for cycles.
void checkPlan(const GraphPlan& plan) {
    for (std::size_t c = 0; c < plan.cables.size(); ++c) {
        const GraphCable& cable = plan.cables[c];
        // Cables are numbered from 1 in messages, while sources, sinks and pins keep their index
        // from 0.
        const std::string which = "cable " + std::to_string(c + 1);
        if (cable.from.outside()) {
            if (cable.from.index < 0 || cable.from.index >= plan.sources)
                throw ProcessError(which + " starts at source " + std::to_string(cable.from.index) + ", of " +
                                   std::to_string(plan.sources));
        } else {
            // Must come before audioPin, which indexes the nodes with this value.
            if (cable.from.node < 0 || static_cast<std::size_t>(cable.from.node) >= plan.nodes.size())
                throw ProcessError(which + " starts at no node");
            const PinInfo* pin = audioPin(plan, cable.from);
            if (!pin || pin->direction != PinDirection::Out)
                throw ProcessError(which + " starts at pin " + std::to_string(cable.from.index) + " of " +
                                   plan.nodes[static_cast<std::size_t>(cable.from.node)].label +
                                   ", which is no audio output");
        }
        if (cable.to.outside()) {
            if (cable.to.index < 0 || cable.to.index >= plan.sinks)
                throw ProcessError(which + " ends at sink " + std::to_string(cable.to.index) + ", of " +
                                   std::to_string(plan.sinks));
        } else {
            if (cable.to.node < 0 || static_cast<std::size_t>(cable.to.node) >= plan.nodes.size())
                throw ProcessError(which + " ends at no node");
            const PinInfo* pin = audioPin(plan, cable.to);
            if (!pin || pin->direction != PinDirection::In)
                throw ProcessError(which + " ends at pin " + std::to_string(cable.to.index) + " of " +
                                   plan.nodes[static_cast<std::size_t>(cable.to.node)].label +
                                   ", which is no audio input");
        }
    }
    // Catches nodes that no cable touches; a cabled node without an Audio object has already
    // failed the pin test above.
    for (const GraphNode& node : plan.nodes)
        if (!node.plugin || !node.plugin->audio())
            throw ProcessError(node.label + " has no Audio object");
    const GraphOrder order = orderNodes(plan);
    if (!order.cycle.empty()) {
        std::string names;
        for (const int32_t n : order.cycle) names += plan.nodes[static_cast<std::size_t>(n)].label + " -> ";
        // Repeats the first label so the message reads as a closed loop, such as A -> B -> A.
        names += plan.nodes[static_cast<std::size_t>(order.cycle.front())].label;
        throw ProcessError("the cables form a cycle: " + names + "; a cable may not lead back to where it started");
    }
}

// Joins the two ends of each cable into one set, then builds a part per set with its own local
// indices. The lists of nodes, sources and sinks in a part map local indices back to the whole
// plan.
std::vector<GraphPart> splitPlan(const GraphPlan& plan) {
    const auto nodes = static_cast<int32_t>(plan.nodes.size());
    const int32_t total = nodes + plan.sources + plan.sinks;
    // One set per element: the nodes, then the sources, then the sinks.
    std::vector<int32_t> parent(static_cast<std::size_t>(total));
    for (int32_t i = 0; i < total; ++i) parent[static_cast<std::size_t>(i)] = i;
    // Finds the root of a set, pointing elements at their grandparent on the way to shorten later
    // searches.
    const auto find = [&](int32_t i) {
        while (parent[static_cast<std::size_t>(i)] != i) {
            parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
            i = parent[static_cast<std::size_t>(i)];
        }
        return i;
    };
    // With 3 nodes and 2 sources, source 1 is element 4 and sink 0 is element 5.
    const auto element = [&](const GraphEnd& end, bool to) {
        if (!end.outside()) return end.node;
        return to ? nodes + plan.sources + end.index : nodes + end.index;
    };
    std::vector<bool> reached(static_cast<std::size_t>(total), false);
    for (const GraphCable& cable : plan.cables) {
        const int32_t a = element(cable.from, false);
        const int32_t b = element(cable.to, true);
        reached[static_cast<std::size_t>(a)] = reached[static_cast<std::size_t>(b)] = true;
        const int32_t ra = find(a), rb = find(b);
        // The lower root wins, so a set's root is its lowest element.
        if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
    }
    // Sources and sinks no cable reaches go with the first part.
    int32_t first = -1;
    for (int32_t i = 0; i < total && first < 0; ++i)
        if (i < nodes || reached[static_cast<std::size_t>(i)]) first = find(i);
    // With no nodes and no cables, all sources and sinks gather under element 0.
    if (first < 0) first = 0;
    // Without this, each unconnected source or sink would become a part of its own. Unconnected
    // nodes do get their own part.
    for (int32_t i = nodes; i < total; ++i)
        if (!reached[static_cast<std::size_t>(i)]) parent[static_cast<std::size_t>(i)] = first;

    std::vector<GraphPart> parts;
    std::vector<int32_t> partOf(static_cast<std::size_t>(total), -1);
    std::vector<int32_t> localIndex(static_cast<std::size_t>(total), -1);
    // Creates a part when its set is first met, so parts are ordered by their lowest element,
    // apart from the unreached ends joined above. Adding a part can move the others, so a returned
    // reference lasts only until the next one is added.
    const auto partFor = [&](int32_t i) -> GraphPart& {
        const int32_t root = find(i);
        if (partOf[static_cast<std::size_t>(root)] < 0) {
            partOf[static_cast<std::size_t>(root)] = static_cast<int32_t>(parts.size());
            parts.emplace_back();
        }
        return parts[static_cast<std::size_t>(partOf[static_cast<std::size_t>(root)])];
    };
    // Ascending order keeps nodes, sources and sinks in each part in their original relative
    // order.
    for (int32_t i = 0; i < total; ++i) {
        GraphPart& part = partFor(i);
        if (i < nodes) {
            localIndex[static_cast<std::size_t>(i)] = static_cast<int32_t>(part.nodes.size());
            part.nodes.push_back(i);
            part.plan.nodes.push_back(plan.nodes[static_cast<std::size_t>(i)]);
        } else if (i < nodes + plan.sources) {
            localIndex[static_cast<std::size_t>(i)] = part.plan.sources++;
            part.sources.push_back(i - nodes);
        } else {
            localIndex[static_cast<std::size_t>(i)] = part.plan.sinks++;
            part.sinks.push_back(i - nodes - plan.sources);
        }
    }
    // The cables in the plan's order, so that fan-in sums as the whole does.
    for (const GraphCable& cable : plan.cables) {
        // Either end would do, since both are in one set. All parts exist by now, so the reference
        // stays valid.
        GraphPart& part = partFor(element(cable.from, false));
        const auto local = [&](const GraphEnd& end, bool to) {
            GraphEnd e = end;
            const int32_t i = element(end, to);
            // An outside end gets a new source or sink index; a node end gets a new node index and
            // keeps its pin index.
            if (end.outside()) e.index = localIndex[static_cast<std::size_t>(i)];
            else e.node = localIndex[static_cast<std::size_t>(i)];
            return e;
        };
        part.plan.cables.push_back({local(cable.from, false), local(cable.to, true)});
    }
    // A plan with no nodes, sources or sinks still yields one empty part, so callers always get at
    // least one.
    if (parts.empty()) parts.emplace_back();
    return parts;
}

}  // namespace ovmhost
