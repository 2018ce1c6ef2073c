// A Windows module's document as ovmhost reads it on Linux, from the file,
// without loading it:
//   dll_document_check DLL XML PLUGINS
// The PE reader must name the file a Windows DLL (PE32+ for x86-64), find
// the resource ULMXML 1 in language 1033 holding exactly the bytes of XML,
// and parse PLUGINS plug-ins from it, which it prints with their pins.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "ovmhost/document_section.h"
#include "ovmhost/module_document.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dll_document_check DLL XML PLUGINS\n");
        return 2;
    }
    try {
        const auto description = ovmhost::windowsModuleDescription(argv[1]);
        if (description != "a Windows DLL (PE32+ for x86-64)") {
            std::fprintf(stderr, "%s: read as \"%s\", not as a Windows DLL for x86-64\n", argv[1],
                         description ? description->c_str() : "no Windows module");
            return 1;
        }
        std::ifstream in(argv[2], std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string document = ovmhost::readDocumentSection(argv[1]);
        if (expected.empty() || document != expected) {
            std::fprintf(stderr, "%s: the resource holds %zu bytes that are not the %zu of %s\n", argv[1],
                         document.size(), expected.size(), argv[2]);
            return 1;
        }
        const ovmhost::ModuleDocument parsed = ovmhost::loadModuleDocument(argv[1]);
        std::printf("%s: %s, document of %zu bytes\n", argv[1], description->c_str(), document.size());
        for (const ovmhost::PluginInfo& plugin : parsed.plugins)
            for (const ovmhost::ObjectInfo& object : plugin.objects)
                std::printf("  \"%s\" %s: %zu pins\n", plugin.id.c_str(), ovmhost::toString(object.kind),
                            object.pins.size());
        if (parsed.plugins.size() != std::strtoul(argv[3], nullptr, 10)) {
            std::fprintf(stderr, "%s: %zu plug-ins, not %s\n", argv[1], parsed.plugins.size(), argv[3]);
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
