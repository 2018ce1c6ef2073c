// The host's document parser on any text: a plug-in list or ModuleError,
// nothing else; what it accepts is consistent.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ovmhost/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ovmhost::ModuleDocument document = ovmhost::parseModuleDocument(text, "fuzz.ovm");
        for (const ovmhost::PluginInfo& plugin : document.plugins) {
            if (document.findPlugin(plugin.id) == nullptr) std::abort();
            if (ovmhost::utf8ToUtf16(plugin.id) != plugin.id16) std::abort();
            for (const ovmhost::ObjectInfo& object : plugin.objects)
                for (std::size_t i = 0; i < object.pins.size(); ++i) {
                    const ovmhost::PinInfo& pin = object.pins[i];
                    if (pin.pinIndex != static_cast<int32_t>(i)) std::abort();
                    if (const auto range = pin.range(); range && !(range->low == range->low)) std::abort();
                    (void)pin.defaultNumber();
                    (void)pin.typeCode();
                }
        }
    } catch (const ovmhost::ModuleError&) {
        // Refused, with the file and the fault named: what malformed text gets.
    }
    return 0;
}
