// ovmhost render MODULE --plugin ID [--cables FILE] [--size WxH] -o FILE.png
//
// Shows a plug-in's view as the host application would and writes what it
// drew as a PNG image: the GUI object is created through the factory, bound
// to the GUI host, asked for its size, given the rectangle (0, 0, W, H) and
// the patch-cable data on every pin that the document connects to the
// host's "PatchCables", and drawn by the raster backend for as long as it
// asks for redraws.
//
// The patch-cable data is the bytes of --cables, or else the host's own
// description of the patch it is showing (patch_description.h): here the
// view alone, fed by the host.
//
//   ovmhost patch: 1 module, 1 cable
//   module 1 "Orvo Cordwatch" from Cordwatch.ovm
//   cable 1 host "PatchCables" -> module 1 "Orvo Cordwatch" pin 0 (blob)
//
// A pin with a name adds it after the index: pin 2 "Cables" (blob).
// `ovmhost patch render` shows a patch file's patch the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_runs.h"
#include "commands.h"
#include "ovmhost/cairo_backend.h"
#include "ovmhost/gui_host.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_document.h"
#include "ovmhost/output_file.h"
#include "ovmhost/patch_description.h"
#include "ovmhost/png_file.h"
#include "ovmhost/quoting.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"

namespace ovmhost::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCommand = "render";
constexpr const char* kDefaultSize = kDefaultViewSize;
// A view that asks for a redraw from every draw would keep the host busy
// for ever; after this many the image shows the last one.
constexpr int kMaxDraws = 8;
// Patch-cable data is a description, not a payload; laying out more text
// than this takes the text engine seconds and shows no more of it.
constexpr std::uintmax_t kMaxCablesBytes = 1 << 20;


struct ImageSize {
    int width;
    int height;
};

// "WxH", each a whole number of pixels from 1 to kMaxImageSide.
ImageSize parseSize(const std::string& text) {
    const std::string usage = "--size " + inQuotes(text) + " is not WIDTHxHEIGHT in pixels, such as " + kDefaultSize;
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) throw UsageError(usage);
    int sides[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) throw UsageError(usage);
        // More digits than kMaxImageSide has are out of range, however many.
        const std::string digits = part.substr(std::min(part.find_first_not_of('0'), part.size()));
        sides[i] = digits.size() > 5 ? kMaxImageSide + 1 : (digits.empty() ? 0 : std::stoi(digits));
    }
    if (sides[0] < 1 || sides[0] > kMaxImageSide || sides[1] < 1 || sides[1] > kMaxImageSide)
        throw UsageError("--size " + text + ": width and height must be 1 to " +
                                 std::to_string(kMaxImageSide) + " pixels");
    return {sides[0], sides[1]};
}

// At most kMaxCablesBytes and one more are read, whatever the file is: a
// device or FIFO that never ends costs no more than a file that is too long.
std::string readCables(const fs::path& file) {
    const std::string prefix = "cannot read --cables file " + inQuotes(file.string()) + ": ";
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) throw std::runtime_error(prefix + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw std::runtime_error(prefix + "it is a directory");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(prefix + std::strerror(errno));
    std::string bytes(kMaxCablesBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error(prefix + std::strerror(error));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > kMaxCablesBytes)
        throw std::runtime_error(prefix + "it holds more than the " + std::to_string(kMaxCablesBytes) +
                                 " bytes a view is given");
    bytes.resize(got);
    return bytes;
}

const PluginInfo& findGuiPlugin(const ModuleDocument& document, const std::string& id) {
    std::vector<std::string> all, withGui;
    for (const PluginInfo& plugin : document.plugins) {
        all.push_back(plugin.id);
        if (plugin.gui()) withGui.push_back(plugin.id);
    }
    const PluginInfo* plugin = document.findPlugin(id);
    if (!plugin)
        throw std::runtime_error(document.file.string() + ": no plug-in " + inQuotes(id) +
                                 "; its plug-ins: " + quotedList(all));
    if (!plugin->gui())
        throw std::runtime_error(document.file.string() + ": plug-in " + inQuotes(id) +
                                 " has no GUI section; plug-ins with one: " + quotedList(withGui) +
                                 " (all plug-ins: " + quotedList(all) + ")");
    return *plugin;
}

void warn(const std::string& message) { reportWarning(kCommand, message); }

// The blob pins that the document connects to the host's patch-cable data,
// with a warning for each such pin that is no blob.
std::vector<const PinInfo*> cablePins(const ObjectInfo& gui) {
    for (const PinInfo& pin : gui.pins)
        if (pin.attribute("hostConnect") == kPatchCables && pin.dataType != PinDataType::Blob)
            warn("pin " + std::to_string(pin.pinIndex) + " is connected to " + inQuotes(kPatchCables) +
                 " but is no blob; nothing is delivered to it");
    return patchCablePins(gui);
}

std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

void expectOk(int32_t result, const std::string& call) {
    if (result != ulma::MP_RESULT_OK)
        throw std::runtime_error(call + " answered " + std::to_string(result) + " instead of 0");
}

template <class Interface>
InterfaceRef<Interface> query(ulma::IMpUnknown& object, const PluginInfo& plugin, const ulma::MpGuid& iid,
                              const std::string& name) {
    void* found = nullptr;
    const int32_t result = object.queryInterface(&iid, &found);
    if (result != ulma::MP_RESULT_OK || !found)
        throw std::runtime_error("the GUI object of " + inQuotes(plugin.id) + " does not answer " + name +
                                 " (queryInterface answered " + std::to_string(result) + ")");
    return InterfaceRef<Interface>::adopt(static_cast<Interface*>(found));
}

struct DrawResult {
    int draws = 0;
    ulma_gui_api::Size desired{};
};

// Creates, binds, lays out, feeds and draws the view, then gives every
// reference back before the module is unloaded.
DrawResult showView(const LoadedModule& module, const PluginInfo& plugin, GuiHost& host, CairoBackend& backend,
                    const std::vector<const PinInfo*>& pins, const std::string& cables, ChildActivity& activity) {
    activity.set("creating and binding the view");
    DrawResult drawn;
    ulma::IMpUnknown* created = nullptr;
    const int32_t result = module.factory().createPlugin(plugin.id16.c_str(), ulma::PLUGIN_SUBTYPE_GUI, &created);
    if (result != ulma::MP_RESULT_OK || !created)
        throw std::runtime_error("the factory did not create the GUI object of " + inQuotes(plugin.id) +
                                 " (createPlugin answered " + std::to_string(result) + ")");
    auto object = InterfaceRef<ulma::IMpUnknown>::adopt(created);
    {
        auto ui = query<ulma::IMpUserInterface2B>(*object.get(), plugin, ulma::kIidMpUserInterface2B,
                                                  "IMpUserInterface2B");
        auto graphics =
            query<ulma_gui_api::IMpGraphics>(*object.get(), plugin, ulma::kIidMpGraphics, "IMpGraphics");

        expectOk(ui->bindHost(host.unknown()), "bindHost");
        const float width = static_cast<float>(backend.width()), height = static_cast<float>(backend.height());
        expectOk(graphics->desiredSize({width, height}, &drawn.desired), "desiredSize");
        const ulma_gui_api::Rect layout{0.0f, 0.0f, width, height};
        expectOk(graphics->setLayoutRect(&layout), "setLayoutRect");
        for (const PinInfo* pin : pins) {
            const std::string pinName = "pin " + std::to_string(pin->pinIndex);
            expectOk(ui->receivePinValue(pin->pinIndex, 0, static_cast<int32_t>(cables.size()), cables.data()),
                     "receivePinValue for " + pinName);
            expectOk(ui->announcePinChange(pin->pinIndex, 0), "announcePinChange for " + pinName);
        }

        if (host.redrawRequests().empty())
            warn("the view asked for no redraw; drawn once, as a view is when it first shows");
        activity.set("drawing the view");
        bool leakReported = false;
        do {
            host.clearRedrawRequests();
            backend.clear();  // the view paints no background of its own
            int32_t drawResult = 0;
            {
                auto context = host.makeDrawingContext();
                drawResult = graphics->draw(context.get());
            }
            ++drawn.draws;
            expectOk(drawResult, "draw");
            if (host.ledger().unreleased() > 0 && !leakReported) {
                warn("the view kept " + plural(host.ledger().unreleased(), "drawing object") + " after draw");
                leakReported = true;
            }
        } while (!host.redrawRequests().empty() && drawn.draws < kMaxDraws);
        if (!host.redrawRequests().empty())
            warn("the view still asks for redraws after " + plural(kMaxDraws, "draw") +
                 "; the image shows the last");
    }
    const int left = object.reset();
    if (left != 0) warn("the view still counts " + plural(left, "reference") + " after the host gave its own back");
    if (host.referenceCount() != 1)
        warn("the view still holds " + plural(host.referenceCount() - 1, "reference") + " to the host");
    return drawn;
}

}  // namespace

int runRender(const RenderOptions& options) {
    const ImageSize size = parseSize(options.size);
    OutputFile output(options.output);
    const std::optional<std::string> cablesFile =
        options.cables ? std::optional<std::string>(readCables(*options.cables)) : std::nullopt;

    const ModuleDocument document = loadModuleDocument(options.module);
    const PluginInfo& plugin = findGuiPlugin(document, options.plugin);
    const std::vector<const PinInfo*> pins = cablePins(*plugin.gui());
    if (pins.empty()) {
        const std::string missing = "the GUI section of " + inQuotes(plugin.id) + " has no pin with hostConnect=" +
                                    inQuotes(kPatchCables);
        if (cablesFile) throw std::runtime_error(missing + "; --cables has nowhere to go");
        warn(missing + "; no patch-cable data delivered");
    }
    const std::string cables = cablesFile                   ? *cablesFile
                               : options.description       ? *options.description
                                                           : patchCablesText(describeView(plugin, options.module));

    // The view draws in a child process, into pixels it shares with this
    // one, which writes the image.
    const int stride = CairoBackend::imageStride(size.width);
    SharedMemory handedBack(sizeof(DrawResult) + static_cast<std::size_t>(stride) * size.height);
    auto* const drawn = static_cast<DrawResult*>(handedBack.data());
    auto* const pixels = static_cast<unsigned char*>(handedBack.data()) + sizeof(DrawResult);
    const int status = runIsolated(kCommand, options.module, [&](ChildActivity& activity) {
        CairoBackend backend(size.width, size.height, pixels);
        GuiHost host(backend);
        {
            activity.set("loading the module");
            const LoadedModule module(options.module);
            *drawn = showView(module, plugin, host, backend, pins, cables, activity);
            activity.set("unloading the module");
        }
        for (const std::string& note : backend.notes()) warn(note);
        cairo_surface_flush(backend.surface());
        return kExitOk;
    });
    if (status != kExitOk) return status;

    struct Image {
        cairo_surface_t* surface;
        ~Image() { cairo_surface_destroy(surface); }
    } image{cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, size.width, size.height, stride)};
    writePng(image.surface, output);

    std::ostringstream summary;
    summary << "wrote " << options.output << ": " << size.width << "x" << size.height << " pixels, "
            << inQuotes(plugin.id) << " from " << options.module;
    if (!pins.empty())
        summary << ", " << plural(cables.size(), "byte") << " of "
                << (cablesFile ? inQuotes(*options.cables)
                               : std::string(options.description ? "the patch's description" : "patch description"))
                << " to "
                << plural(pins.size(), "pin");
    summary << ", " << plural(static_cast<std::size_t>(drawn->draws), "draw");
    if (drawn->desired.width != static_cast<float>(size.width) ||
        drawn->desired.height != static_cast<float>(size.height))
        summary << " (the view wanted " << drawn->desired.width << "x" << drawn->desired.height << ")";
    humanOutput() << summary.str() << std::endl;
    return kExitOk;
}

void addRenderCommand(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    auto cables = std::make_shared<std::string>();
    // Filled below; --cables counts only when it was given.
    auto cablesOption = std::make_shared<CLI::Option*>(nullptr);
    CLI::App* command = addCommand(
        app, kCommand,
        "Show a plug-in's view and write what it draws as a PNG image of the view's size.",
        "ovmhost render build/ovm/Cordwatch.ovm --plugin \"Orvo Cordwatch\" -o cordwatch.png",
        [options, cables, cablesOption] {
            if ((*cablesOption)->count() > 0) options->cables = *cables;
            return runRender(*options);
        });
    command->add_option("module", options->module, "The module file (.ovm)")->required();
    command->add_option("--plugin", options->plugin, "The plug-in's id in the module's document")->required();
    *cablesOption = command->add_option(
        "--cables", *cables,
        "A file whose bytes are the patch-cable data, as they are. Without it the view gets the host's "
        "description of the patch, e.g.\n"
        "ovmhost patch: 1 module, 1 cable\n"
        "module 1 \"Orvo Cordwatch\" from Cordwatch.ovm\n"
        "cable 1 host \"PatchCables\" -> module 1 \"Orvo Cordwatch\" pin 0 (blob)");
    command->add_option("--size", options->size, "The image and view size WIDTHxHEIGHT in pixels (1 to 8192)")
        ->capture_default_str();
    command->add_option("-o,--output", options->output, "The PNG file to write")->required();
}

}  // namespace ovmhost::cli
