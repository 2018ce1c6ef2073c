// The module's own checks: loading, exports, the document and the factory.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "check_support.h"
#include "ovmhost/audio_host.h"
#include "ovmhost/document_section.h"
#include "ovmhost/gui_host.h"
#include "ovmhost/interface_ref.h"
#include "ovmhost/loaded_module.h"
#include "ovmhost/module_error.h"
#include "ovmhost/quoting.h"
#include "ovmhost/recording_backend.h"
#include "ovmhost/utf.h"
#include "ulma/identifiers.h"

namespace ovmhost::validate::detail {

namespace {

// The platform's component-object identifier: a different identifier from
// IMpUnknown's, refused by every object.
LoadedModule loadOrSkip(const CheckContext& context) {
    // Checks other than the load check come through here, so a module that does not load is
    // reported once as a failure and elsewhere as skipped.
    try {
        return LoadedModule(context.moduleFile);
    } catch (const ModuleError& error) {
        skip(std::string("the module does not load (") + error.detail() + "); see module-load");
    }
}

// The returned reference is to the context's own document, not a copy, so it must not be used
// after the context is gone.
const ModuleDocument& documentOrSkip(const CheckContext& context) {
    // The dereference below relies on skip never returning. The same holds for fail throughout
    // these checks: the code after it assumes that the tested condition holds.
    if (!context.document) skip("the document cannot be read (" + context.documentError + "); see document-present");
    return *context.document;
}

// Every subtype other than the audio one is labelled GUI, so pass only subtypes that come from a
// documented object.
std::string objectName(const PluginInfo& plugin, int32_t subtype) {
    return inQuotes(plugin.id) + " " + (subtype == ulma::PLUGIN_SUBTYPE_AUDIO ? "Audio" : "GUI") + " (subtype " +
           std::to_string(subtype) + ")";
}

// Probe ids go into failure messages, and building a message must not itself fail. An id that
// cannot be converted therefore gets a fixed text instead of letting the exception out.
std::string idName(const std::u16string& id) {
    try {
        return inQuotes(utf16ToUtf8(id));
    } catch (const std::invalid_argument&) {
        return "(an id that is not valid UTF-16)";
    }
}

// A file descriptor closed on every path out.
struct Descriptor {
    // A negative value means nothing is open, which is also what a failed open leaves here, so the
    // destructor then closes nothing.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Ends the libelf handle on every path out. Declare it after the Descriptor it reads from: locals
// are destroyed in reverse order, so the handle ends before its file is closed.
struct ElfEnd {
    Elf* elf = nullptr;
    ~ElfEnd() {
        if (elf) elf_end(elf);
    }
};

struct ExportedSymbol {
    std::string name;
    // The ELF symbol type, such as STT_FUNC, taken from the low bits of st_info.
    int type = 0;
};

// The symbols the dynamic symbol table defines for others to bind to.
std::vector<ExportedSymbol> exportedSymbols(const std::filesystem::path& file) {
    // Declared before the first possible failure, so that every fail below still closes the file.
    Descriptor descriptor;
    // Non-blocking, so a FIFO put in a module's place cannot stall the check.
    descriptor.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor.fd < 0) fail("cannot open " + inQuotes(file) + ": " + std::strerror(errno));
    struct stat status {};
    // Checked on the open descriptor rather than the path, so the file examined is the very one
    // that is read afterwards.
    if (::fstat(descriptor.fd, &status) != 0 || !S_ISREG(status.st_mode)) fail(inQuotes(file) + " is not a regular file");
    // libelf requires this call before elf_begin; without it no handle can be opened.
    if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is out of date");
    ElfEnd elf;
    elf.elf = elf_begin(descriptor.fd, ELF_C_READ, nullptr);
    if (!elf.elf || elf_kind(elf.elf) != ELF_K_ELF) fail(inQuotes(file) + " is not an ELF file");
    std::vector<ExportedSymbol> symbols;
    bool table = false;
    for (Elf_Scn* section = elf_nextscn(elf.elf, nullptr); section; section = elf_nextscn(elf.elf, section)) {
        GElf_Shdr header;
        if (!gelf_getshdr(section, &header) || header.sh_type != SHT_DYNSYM) continue;
        // Set before the contents are examined: a table that is present but yields no symbols
        // gives an empty list, not the failure for a missing table. The caller then reports the
        // entry point as not exported.
        table = true;
        Elf_Data* data = elf_getdata(section, nullptr);
        // An entry size of zero would make the division below divide by zero.
        if (!data || header.sh_entsize == 0) continue;
        const std::size_t count = header.sh_size / header.sh_entsize;
        // Entry 0 of an ELF symbol table is the reserved null symbol. With 240 bytes of 24-byte
        // entries, count is 10 and entries 1 to 9 are read.
        for (std::size_t i = 1; i < count; ++i) {
            GElf_Sym symbol;
            if (!gelf_getsym(data, static_cast<int>(i), &symbol)) break;
            const int binding = GELF_ST_BIND(symbol.st_info);
            const int visibility = GELF_ST_VISIBILITY(symbol.st_other);
            // An undefined symbol is one the module imports, not one it offers.
            if (symbol.st_shndx == SHN_UNDEF) continue;
            // Local symbols cannot be bound to from outside, so only global, weak and unique ones
            // count as exports.
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            // Hidden and internal symbols are not reachable from other modules. Protected ones
            // are: they only stop the module's own references from being redirected.
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
            // sh_link of a symbol table holds the index of the string table with its names. A name
            // that cannot be read becomes an empty string, so the symbol is still counted.
            const char* name = elf_strptr(elf.elf, header.sh_link, symbol.st_name);
            symbols.push_back({name ? name : "", GELF_ST_TYPE(symbol.st_info)});
        }
    }
    if (!table) fail("the module has no dynamic symbol table, so it exports nothing");
    return symbols;
}

}  // namespace

// Loads the module, then asks its entry point twice more for the factory. Each answer must succeed
// and lead to the same object that the loaded module already holds.
void checkModuleLoad(CheckContext& context) {
    context.doing("loading the module with immediate binding");
    // The lambda lets the module be initialised directly while a load error is turned into a
    // failure that names its fault. The module has to outlive the try block, since the calls below
    // use it.
    LoadedModule module = [&] {
        try {
            return LoadedModule(context.moduleFile);
        } catch (const ModuleError& error) {
            fail(std::string(faultName(error.fault())) + ": " + error.detail());
        }
    }();
    context.doing("calling MP_GetFactory again");
    for (int call = 2; call <= 3; ++call) {
        void* factory = nullptr;
        const int32_t result = module.entryPoint()(&factory);
        if (result != ulma::MP_RESULT_OK) fail("call " + std::to_string(call) + " of MP_GetFactory answered " +
                                               std::to_string(result) + " instead of 0");
        void* factory2 = nullptr;
        // The null test comes first, so queryInterface is never called through a factory pointer
        // that was not stored.
        if (!factory || static_cast<ulma::IMpUnknown*>(factory)->queryInterface(&ulma::kIidMpFactory2, &factory2) !=
                            ulma::MP_RESULT_OK)
            fail("call " + std::to_string(call) + " of MP_GetFactory stored no factory that answers IMpFactory2");
        // Both references are given back, the one from MP_GetFactory and the one from
        // queryInterface. Afterwards factory2 is only compared as an address, not called.
        static_cast<ulma::IMpUnknown*>(factory)->release();
        static_cast<ulma::IMpUnknown*>(factory2)->release();
        if (factory2 != &module.factory())
            fail("call " + std::to_string(call) + " of MP_GetFactory gave another factory than the first call");
    }
    // The unloading happens in the module's destructor at the closing brace, so the step has to be
    // announced here, before it starts.
    context.doing("unloading the module");
}

// Requires MP_GetFactory to be exported as a function and to be the only export. A missing entry
// point is reported ahead of surplus symbols.
void checkModuleExports(CheckContext& context) {
    context.doing("reading the dynamic symbol table");
    const std::vector<ExportedSymbol> symbols = exportedSymbols(context.moduleFile);
    std::vector<std::string> others;
    bool entry = false;
    for (const ExportedSymbol& symbol : symbols) {
        if (symbol.name == ulma::kGetFactorySymbol) {
            if (symbol.type != STT_FUNC) fail("MP_GetFactory is exported, but not as a function");
            entry = true;
        } else {
            others.push_back(symbol.name);
        }
    }
    if (!entry) fail("MP_GetFactory is not exported");
    if (!others.empty()) {
        // Sorting makes the message independent of the table's order. At most eight names are
        // shown: with 11 surplus symbols the message gives the count 11, eight names and "and
        // more".
        std::sort(others.begin(), others.end());
        const std::size_t shown = std::min<std::size_t>(others.size(), 8);
        std::vector<std::string> first(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(shown));
        fail("the module exports " + std::to_string(others.size()) + " symbol" + (others.size() == 1 ? "" : "s") +
             " besides MP_GetFactory: " + quotedList(first) + (shown < others.size() ? " and more" : ""));
    }
}

void checkDocumentPresent(CheckContext& context) {
    context.doing("reading the description document");
    try {
        // Only whether the section can be read matters here, so the text is dropped. Its bytes and
        // its structure have checks of their own, which skip when this read fails.
        readDocumentSection(context.moduleFile);
    } catch (const ModuleError& error) {
        fail(std::string(faultName(error.fault())) + ": " + error.detail());
    }
}

// Requires ASCII text whose every line, the last included, ends with CR LF. The first offence ends
// the check.
void checkDocumentEncoding(CheckContext& context) {
    context.doing("reading the description document");
    std::string text;
    try {
        text = readDocumentSection(context.moduleFile);
    } catch (const ModuleError& error) {
        skip("the document cannot be read (" + error.detail() + "); see document-present");
    }
    if (text.empty()) fail("the document is empty");
    // Tested ahead of the byte loop, which would otherwise report the mark's first byte merely as
    // not ASCII. The trailing zero byte below is singled out for the same reason.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) fail("the document starts with a byte-order mark");
    if (text.back() == '\0') fail("the document ends with a zero byte; it holds the text alone");
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The byte offset counts from 0 at the start of the document, not of the line; the line
        // number counts from 1.
        const std::string where = "line " + std::to_string(line) + ", byte " + std::to_string(i);
        // The two hexadecimal digits come from the high and low half of the byte: 0xe9 gives index
        // 14, 'e', and index 9, '9'.
        if (byte >= 0x80) fail(where + " is 0x" + std::string(1, "0123456789abcdef"[byte >> 4]) +
                               "0123456789abcdef"[byte & 15] + ", not ASCII");
        if (byte == '\n') {
            // CR and LF are checked from both sides: an LF looks back for its CR, and a CR looks
            // ahead for its LF. In "a\r\n" the CR at 1 finds the LF at 2, and that LF finds the CR
            // at 1.
            if (i == 0 || text[i - 1] != '\r') fail(where + " ends the line with LF alone; lines end with CR LF");
            ++line;
        } else if (byte == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') fail(where + " is a CR without LF; lines end with CR LF");
        } else if (byte < 0x20 && byte != '\t') {
            fail(where + " is the control character " + std::to_string(byte));
        }
    }
    // The size test keeps size() - 2 from wrapping around on a one-byte text. Since the loop has
    // already refused a lone CR or LF, what fails here is a text whose last line ends in some
    // other character.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        fail("the last line (line " + std::to_string(line) + ") is not ended by CR LF");
}

// A document that cannot be read is skipped, one that cannot be parsed fails, and one that parses
// but offers nothing to create only gives warnings.
void checkDocumentWellFormed(CheckContext& context) {
    context.doing("reading the description document");
    std::string text;
    try {
        text = readDocumentSection(context.moduleFile);
    } catch (const ModuleError& error) {
        skip("the document cannot be read (" + error.detail() + "); see document-present");
    }
    context.doing("parsing the description document");
    ModuleDocument document;
    try {
        document = parseModuleDocument(text, context.moduleFile);
    } catch (const ModuleError& error) {
        fail(error.detail());
    }
    if (document.plugins.empty()) context.warn("the document lists no plug-in");
    for (const PluginInfo& plugin : document.plugins)
        if (plugin.objects.empty())
            context.warn("plug-in " + inQuotes(plugin.id) + " has neither an Audio nor a GUI section");
}

// Creates every documented object through both factory methods and releases it at once. Each must
// be created successfully and hold exactly one reference, so that its first release answers 0.
void checkFactoryCreatesDocumented(CheckContext& context) {
    const ModuleDocument& document = documentOrSkip(context);
    LoadedModule module = loadOrSkip(context);
    ulma::IMpFactory2& factory = module.factory();
    // The hosts are declared after the module, so they are destroyed before it is unloaded.
    AudioHost audioHost;
    RecordingBackend backend;
    GuiHost guiHost(backend, &backend);
    for (const PluginInfo& plugin : document.plugins) {
        for (const ObjectInfo& object : plugin.objects) {
            const int32_t subtype = object.subtype();
            const std::string name = objectName(plugin, subtype);
            for (const bool withHost : {false, true}) {
                const char* operation = withHost ? "createPluginWithHost" : "createPlugin";
                context.doing("creating %s with %s", name.c_str(), operation);
                ulma::IMpUnknown* raw = nullptr;
                // The host must suit the object: an audio object gets the audio host, any other
                // the GUI host. It is passed only to createPluginWithHost.
                ulma::IMpUnknown* host =
                    object.kind == ObjectKind::Audio ? audioHost.unknown() : guiHost.unknown();
                const int32_t result = withHost ? factory.createPluginWithHost(plugin.id16.c_str(), subtype, host, &raw)
                                                : factory.createPlugin(plugin.id16.c_str(), subtype, &raw);
                if (result != ulma::MP_RESULT_OK || !raw) {
                    // An object handed out together with an error result still carries a
                    // reference, which is released before fail leaves the function.
                    if (raw) raw->release();
                    fail(name + " is documented, but " + operation + " answered " + std::to_string(result) +
                         (raw ? "" : " and no object"));
                }
                context.doing("releasing %s", name.c_str());
                const int32_t released = raw->release();
                if (released != 0)
                    fail(name + " from " + operation + ": its first release answered " + std::to_string(released) +
                         " instead of 0");
            }
        }
    }
}

// Gathers keys of subtype and id that the document does not list, most of them near misses of
// listed ones, and requires both factory methods to refuse each with -2 and a null pointer.
void checkFactoryCreatesNothingElse(CheckContext& context) {
    const ModuleDocument& document = documentOrSkip(context);
    LoadedModule module = loadOrSkip(context);
    ulma::IMpFactory2& factory = module.factory();

    // Every key the document lists; a probe equal to one is no probe.
    std::vector<std::pair<int32_t, std::u16string>> listed;
    for (const PluginInfo& plugin : document.plugins)
        for (const ObjectInfo& object : plugin.objects) listed.emplace_back(object.subtype(), plugin.id16);
    const auto isListed = [&](int32_t subtype, const std::u16string& id) {
        return std::find(listed.begin(), listed.end(), std::make_pair(subtype, id)) != listed.end();
    };

    std::vector<std::pair<int32_t, std::u16string>> probes;
    // Drops listed keys and repeats, so the variants below need not care whether they differ. For
    // a listed "ab1" the lower-case form is the id itself and is dropped; the upper-case and
    // swapped forms are both "AB1" and are probed once.
    const auto probe = [&](int32_t subtype, std::u16string id) {
        if (!isListed(subtype, id) && std::find(probes.begin(), probes.end(), std::make_pair(subtype, id)) == probes.end())
            probes.emplace_back(subtype, std::move(id));
    };
    const std::vector<int32_t> subtypes{ulma::PLUGIN_SUBTYPE_AUDIO, 1, ulma::PLUGIN_SUBTYPE_GUI, 3, -1};
    for (const PluginInfo& plugin : document.plugins) {
        const std::u16string& id = plugin.id16;
        // Tries the exact id under subtypes it may not have. A plug-in with only an Audio object
        // is thus probed as GUI, while its Audio key is filtered out.
        for (const int32_t subtype : subtypes) probe(subtype, id);
        std::u16string upper = id, lower = id, swapped = id;
        // Case is changed only below 128, because toupper and tolower are undefined for values
        // outside the range of unsigned char.
        for (char16_t& c : upper) c = c < 128 ? static_cast<char16_t>(std::toupper(c)) : c;
        for (char16_t& c : lower) c = c < 128 ? static_cast<char16_t>(std::tolower(c)) : c;
        for (char16_t& c : swapped)
            c = c < 128 ? static_cast<char16_t>(std::isupper(c) ? std::tolower(c) : std::toupper(c)) : c;
        for (const ObjectInfo& object : plugin.objects) {
            const int32_t subtype = object.subtype();
            probe(subtype, upper);
            probe(subtype, lower);
            probe(subtype, swapped);
            // A longer, a shorter and a padded id catch a factory that compares only a prefix or
            // trims spaces.
            probe(subtype, id + u" ");
            probe(subtype, id + u"x");
            if (!id.empty()) probe(subtype, id.substr(0, id.size() - 1));
            probe(subtype, u" " + id);
        }
    }
    for (const int32_t subtype : subtypes) probe(subtype, u"");
    if (context.intensity.harsh()) {
        for (int i = 0; i < 4 * context.intensity.rounds(); ++i) {
            std::u16string id;
            const int64_t length = context.random.between(1, 40);
            // Zero is left out because it would end the string early at c_str(). The upper bound
            // lies just below the surrogates, which start at 0xD800, so the id is always valid
            // UTF-16.
            for (int64_t c = 0; c < length; ++c) id += static_cast<char16_t>(context.random.between(1, 0xD7FF));
            probe(static_cast<int32_t>(context.random.between(-2, 4)), id);
        }
    }

    AudioHost host;
    for (const auto& [subtype, id] : probes) {
        for (const bool withHost : {false, true}) {
            const char* operation = withHost ? "createPluginWithHost" : "createPlugin";
            context.doing("probing the factory's %s", operation);
            // The address 1 marks an out pointer that was not written, which tells three outcomes
            // apart: still 1 is untouched, null is the proper refusal, and anything else is an
            // object. The marker must never be called or released.
            ulma::IMpUnknown* raw = reinterpret_cast<ulma::IMpUnknown*>(static_cast<uintptr_t>(1));
            const int32_t result = withHost ? factory.createPluginWithHost(id.c_str(), subtype, host.unknown(), &raw)
                                            : factory.createPlugin(id.c_str(), subtype, &raw);
            const bool stored = raw != reinterpret_cast<ulma::IMpUnknown*>(static_cast<uintptr_t>(1));
            if (raw && stored) raw->release();
            const std::string what = std::string(operation) + " for " + idName(id) + " under subtype " +
                                     std::to_string(subtype) + ", which the document does not list,";
            if (raw && stored) fail(what + " created an object");
            if (!stored) fail(what + " left its out pointer as it was; it must store null");
            if (result != ulma::MP_RESULT_UNSUPPORTED)
                fail(what + " answered " + std::to_string(result) + " instead of -2");
        }
    }
}

// Covers which interfaces the factory answers, which it refuses, and that its lifetime does not
// depend on reference counting.
void checkFactoryInterfaces(CheckContext& context) {
    LoadedModule module = loadOrSkip(context);
    ulma::IMpFactory2* factory = &module.factory();
    context.doing("asking the factory for its interfaces");
    struct Known {
        const char* name;
        const ulma::MpGuid* iid;
    };
    for (const Known known : {Known{"IMpUnknown", &ulma::kIidMpUnknown}, Known{"IMpFactory", &ulma::kIidMpFactory},
                              Known{"IMpFactory2", &ulma::kIidMpFactory2}}) {
        void* out = nullptr;
        const int32_t result = factory->queryInterface(known.iid, &out);
        if (result != ulma::MP_RESULT_OK) fail(std::string("queryInterface for ") + known.name + " " +
                                               guidText(*known.iid) + " answered " + std::to_string(result));
        // All three interfaces must share one address, so a caller may compare factory pointers
        // for identity.
        if (out != factory) fail(std::string("queryInterface for ") + known.name + " gave another pointer than the factory");
        static_cast<ulma::IMpUnknown*>(out)->release();
    }
    std::vector<std::pair<std::string, ulma::MpGuid>> refused{
        {"the COM IUnknown identifier " + guidText(kComIUnknown), kComIUnknown},
        {"IMpPlugin2", ulma::kIidMpPlugin2},
        {"IMpUserInterface2B", ulma::kIidMpUserInterface2B},
        {"IAudioHostServices", ulma::kIidAudioHostServices}};
    for (int i = 0; i < context.intensity.rounds(); ++i) {
        const ulma::MpGuid iid = randomGuid(context.random);
        refused.emplace_back("the random identifier " + guidText(iid), iid);
    }
    for (const auto& [name, iid] : refused) {
        // Starts out non-null, so a refusal that leaves the pointer alone is caught just like one
        // that stores an object.
        void* out = factory;
        const int32_t result = factory->queryInterface(&iid, &out);
        if (out) fail("queryInterface for " + name + " stored a pointer; it must store null");
        if (result != ulma::MP_RESULT_UNSUPPORTED)
            fail("queryInterface for " + name + " answered " + std::to_string(result) + " instead of -2");
    }
    context.doing("counting references on the factory");
    for (int i = 0; i < 3 + context.intensity.rounds(); ++i) {
        const int32_t added = factory->addRef();
        if (added != 1) fail("the factory's addRef answered " + std::to_string(added) + "; it keeps no count and answers 1");
    }
    // Releases twice as often as the loop above adds: with 2 rounds, 5 addRef calls and 10
    // releases. A factory that did count would reach zero here, and the call below shows whether
    // it still works.
    for (int i = 0; i < 6 + 2 * context.intensity.rounds(); ++i) {
        const int32_t released = factory->release();
        if (released != 1)
            fail("the factory's release answered " + std::to_string(released) + "; it keeps no count and answers 1");
    }
    context.doing("using the factory after its releases");
    int32_t version = 0;
    // Eight units need not hold the build text. A text that does not fit still has to be answered
    // with 0, so only the result is looked at.
    char16_t text[8];
    if (factory->getBuildInformation(&version, 8, text) != ulma::MP_RESULT_OK)
        fail("after more releases than references, the factory no longer answers getBuildInformation with 0");
}

// Fetches the text once with ample room, then repeats the call with capacities around its length.
// Each time it checks the result, the version, the copied text and that nothing else in the buffer
// changed.
void checkFactoryBuildInformation(CheckContext& context) {
    LoadedModule module = loadOrSkip(context);
    ulma::IMpFactory2& factory = module.factory();
    constexpr int32_t kRoom = 4096;
    constexpr char16_t kUntouched = u'\xA5A5';
    // The eight units past kRoom are never offered in the first call, and every unit starts with a
    // filler value, so later writes can be told from untouched memory.
    std::vector<char16_t> buffer(kRoom + 8, kUntouched);
    int32_t version = -12345;
    context.doing("asking getBuildInformation with room for %d code units", kRoom);
    int32_t result = factory.getBuildInformation(&version, kRoom, buffer.data());
    if (result != ulma::MP_RESULT_OK) fail("getBuildInformation with capacity " + std::to_string(kRoom) + " answered " +
                                           std::to_string(result) + " instead of 0");
    // The search stops at the capacity that was offered, so a terminator beyond it does not count.
    const auto end = std::find(buffer.begin(), buffer.begin() + kRoom, u'\0');
    if (end == buffer.begin() + kRoom) fail("getBuildInformation wrote no terminating zero within its capacity");
    const std::u16string text(buffer.begin(), end);
    const auto length = static_cast<int32_t>(text.size());
    if (length == 0) fail("getBuildInformation gave an empty text with ample room");
    const int32_t firstVersion = version;
    // "<compiler> V<digits> (<configuration>)"
    const std::size_t v = text.rfind(u" V");
    const std::size_t open = text.rfind(u" (");
    // For "cc V13 (x)", v is 2 and open is 6, so the digits are units 4 and 5. For "cc V (x)",
    // open is 4, not beyond v + 2, and the shape is refused for lack of digits.
    bool shaped = v != std::u16string::npos && open != std::u16string::npos && open > v + 2 && text.back() == u')';
    for (std::size_t i = v + 2; shaped && i < open; ++i) shaped = text[i] >= u'0' && text[i] <= u'9';
    if (!shaped) context.warn("the build text " + idName(text) + " is not shaped \"<compiler> V<version> (<configuration>)\"");

    // The first value is the smallest int32_t, written as a subtraction because 2147483648 does
    // not fit an int.
    std::vector<int32_t> capacities{-2147483647 - 1, -1, 0, 1, 2};
    // Straddles the point where the text begins to fit. A length of 10 gives 7 to 14: 10 is still
    // too small, as the terminator needs an eleventh unit. For short texts the range starts at 3,
    // since 1 and 2 are already listed.
    for (int32_t c = std::max(3, length - 3); c <= length + 4; ++c) capacities.push_back(c);
    for (int i = 0; i < context.intensity.rounds(); ++i)
        capacities.push_back(static_cast<int32_t>(context.random.between(1, length + 64)));
    for (const int32_t capacity : capacities) {
        std::fill(buffer.begin(), buffer.end(), kUntouched);
        // Reset before each call, so a value left from the previous round cannot pass for one
        // stored by this call.
        version = -12345;
        context.doing("asking getBuildInformation with capacity %d", capacity);
        result = factory.getBuildInformation(&version, capacity, buffer.data());
        const std::string at = "with capacity " + std::to_string(capacity) + " (the text has " +
                               std::to_string(length) + " code units)";
        if (result != ulma::MP_RESULT_OK) fail("getBuildInformation " + at + " answered " + std::to_string(result));
        if (version != firstVersion)
            fail("getBuildInformation " + at + " stored the framework version " + std::to_string(version) +
                 ", not " + std::to_string(firstVersion) + " as before");
        // Whole with its terminator, a lone terminator, or nothing at all.
        std::size_t written = 0;
        // With a length of 10, capacity 11 must write 11 units, capacity 10 only a terminator, and
        // capacity 0 or less nothing.
        if (capacity > length) {
            if (std::u16string(buffer.begin(), buffer.begin() + length) != text || buffer[length] != u'\0')
                fail("getBuildInformation " + at + " did not copy the whole text and its terminator");
            written = static_cast<std::size_t>(length) + 1;
        } else if (capacity >= 1) {
            if (buffer[0] != u'\0') fail("getBuildInformation " + at + " did not leave an empty string; a text that does not fit is not copied");
            written = 1;
        }
        // Runs to the end of the whole buffer, not just to the capacity, so an overrun is seen as
        // well. The comparison in the message is signed, which keeps it right for negative
        // capacities.
        for (std::size_t i = written; i < buffer.size(); ++i)
            if (buffer[i] != kUntouched)
                fail("getBuildInformation " + at + " wrote code unit " + std::to_string(i) +
                     (static_cast<int64_t>(i) >= capacity ? ", beyond its capacity" : ", beyond what it copies"));
    }
}

}  // namespace ovmhost::validate::detail
