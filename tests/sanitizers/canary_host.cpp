// canary_host MODULE ID: loads a module file as a host does and asks its
// factory for the audio object of plug-in ID, then says so on stdout.
#include <cstdio>
#include <exception>
#include <string>

#include "ovmhost/loaded_module.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: canary_host MODULE ID\n");
        return 2;
    }
    try {
        ovmhost::LoadedModule module(argv[1]);
        const std::string id = argv[2];
        const std::u16string wide(id.begin(), id.end());  // the identifiers are ASCII
        ulma::IMpUnknown* object = nullptr;
        const int32_t result = module.factory().createPlugin(wide.c_str(), ulma::PLUGIN_SUBTYPE_AUDIO, &object);
        if (object) object->release();
        std::printf("creation of \"%s\" answered %d\n", argv[2], result);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "canary_host: %s\n", error.what());
        return 1;
    }
}
