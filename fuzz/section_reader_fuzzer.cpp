// The host's section reader (ELF sections and PE resources) on malformed
// module files, through a file of the fuzzer's bytes: the document's bytes
// or ModuleError, within the bounds it promises, and the parser on whatever
// it found.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ovmhost/document_section.h"
#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("module", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    try {
        const std::string document = ovmhost::readDocumentSection(path);
        if (document.size() > size || document.size() > ovmhost::kMaxDocumentSize) std::abort();
        try {
            (void)ovmhost::parseModuleDocument(document, path);
        } catch (const ovmhost::ModuleError&) {
        }
    } catch (const ovmhost::ModuleError&) {
        // A file that is no module, or a damaged one, named as such.
    }
    return 0;
}
