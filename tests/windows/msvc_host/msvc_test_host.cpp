// A small host built in the Microsoft C++ ABI (clang --target=x86_64-pc-
// windows-msvc, linked by lld-link), standing in for the host application,
// which Microsoft's compiler builds: it sees the module DLLs through the ABI
// headers exactly as that compiler lays them out.
//
//   msvc_test_host TAPWELL.ovm TAPWELL.xml CORDWATCH.ovm CORDWATCH.xml REFERENCE
//
// For each DLL it reads the document resource with FindResourceExW, first
// from the file mapped as data (no module code runs) and then from the
// loaded module, and compares it with the XML file byte for byte. Then it
// walks the factory and every table of every object slot by slot, sends an
// impulse through both filters (compared bit for bit with REFERENCE, written
// by a program built with the DLL's own C runtime), runs their tail out until
// they sleep, and draws the view through a recording drawing context of its
// own. Every object the host hands out lives on its side and is counted, so
// a reference a module keeps or gives back twice shows.
//
// No C or C++ runtime: the entry point is hostMain, output goes through
// WriteFile, memory comes from a private Win32 heap, and the exit status is
// the number of failed checks.
#include "scenario.h"
#include "ulma/abi.h"
#include "ulma/audio_host.h"
#include "ulma/audio_plugin.h"
#include "ulma/factory.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"
#include "win32.h"

// What the compiler expects of a runtime: floating point is used, and a pure
// virtual call (none is made) ends the process.
extern "C" int _fltused = 0;
// The status 99 differs from the 0, 1 and 2 with which hostMain ends.
extern "C" int __cdecl _purecall() { ExitProcess(99); }

// The compiler may call memset by itself, for instance to clear a struct, so it has to exist
// without a C runtime. The volatile pointer keeps the optimiser from recognising the loop as a
// memset and replacing it with a call to this very function.
extern "C" void* __cdecl memset(void* destination, int value, size_t count) {
    auto* d = static_cast<volatile unsigned char*>(destination);
    for (size_t i = 0; i < count; ++i) d[i] = static_cast<unsigned char>(value);
    return destination;
}

// Needed for the same reason as memset, with volatile guarding against the same endless recursion.
// It copies upwards from the first byte, so the two ranges must not overlap.
extern "C" void* __cdecl memcpy(void* destination, const void* source, size_t count) {
    auto* d = static_cast<volatile unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < count; ++i) d[i] = s[i];
    return destination;
}

namespace {

using ulma::MpGuid;
using ulma_gui_api::Color;
using ulma_gui_api::Rect;
using ulma_gui_api::Size;

// --- Output and checks -------------------------------------------------------

char outputBuffer[4096];
// Number of bytes waiting in outputBuffer, from 0 to its full size. No runtime empties the buffer
// at exit.
size_t outputUsed = 0;

// Has to be called before ExitProcess, or the last lines are lost. The buffer counts as empty
// afterwards whether or not the write succeeded, so a broken output cannot stop the checks.
void flush() {
    DWORD written = 0;
    if (outputUsed) WriteFile(GetStdHandle(kStdOutputHandle), outputBuffer, static_cast<DWORD>(outputUsed), &written, nullptr);
    outputUsed = 0;
}

// The buffer is emptied before the store when it is full, so the index stays inside it.
void put(char c) {
    if (outputUsed == sizeof outputBuffer) flush();
    outputBuffer[outputUsed++] = c;
}

void put(const char* text) {
    while (*text) put(*text++);
}

void put(int64_t value) {
    if (value < 0) {
        put('-');
        value = -value;
    }
    char digits[24];
    int n = 0;
    // The digits come out lowest first and are then printed from the end: 172 is stored as 2, 7,
    // 1. The loop tests at its end so that 0 still prints one digit. 24 places are more than the
    // 19 digits a 64-bit value can have.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) put(digits[--n]);
}

int checks = 0;
int failures = 0;

// Prints one line per check: "ok" or "FAILED", then what was checked.
bool check(bool passed, const char* what) {
    ++checks;
    if (!passed) ++failures;
    put(passed ? "ok      " : "FAILED  ");
    put(what);
    put('\n');
    // The result is handed back so that a caller can stop where the next steps depend on it, for
    // example when a DLL did not load.
    return passed;
}

// The same check with a number printed behind it, in a passing line as well as in a failing one,
// so the log shows the values of a good run too.
bool check(bool passed, const char* what, int64_t got) {
    ++checks;
    if (!passed) ++failures;
    put(passed ? "ok      " : "FAILED  ");
    put(what);
    put(" (got ");
    put(got);
    put(")\n");
    return passed;
}

// --- Memory, text and files ---------------------------------------------------

HANDLE heap = nullptr;

// The memory is zeroed, which splitCommandLine and the audio buffers can start from. The heap must
// exist first, so hostMain creates it before anything else. The answer is null when the heap
// cannot serve the request.
void* allocate(size_t bytes) { return HeapAlloc(heap, kHeapZeroMemory, bytes); }

// With a count of 0 it answers true without reading either pointer. Callers compare the sizes
// first, so that a shorter block is not read past its end.
bool sameBytes(const void* a, const void* b, size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// Counts UTF-16 units without the closing zero, which is what the factory's buffer capacity is
// measured in.
size_t length(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// A text shorter than the prefix is handled without a length check: its closing zero differs from
// the prefix's next character, and the loop stops there.
bool startsWith(const char16_t* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text != static_cast<char16_t>(*prefix)) return false;
    return true;
}

bool endsWith(const char16_t* text, const char* suffix) {
    size_t n = 0;
    while (suffix[n]) ++n;
    const size_t total = length(text);
    // Without this test total - n would wrap around for a text shorter than the suffix, and the
    // loop would read far outside it.
    if (total < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[total - n + i] != static_cast<char16_t>(suffix[i])) return false;
    return true;
}

// Points at bytes without owning them. From readFile they lie in the private heap, which hostMain
// destroys at the end; from documentResource they lie inside the module and go away with it. Size
// is the field to test, because a failed read can leave data set and size at 0.
struct Bytes {
    unsigned char* data = nullptr;
    size_t size = 0;
};

// A whole file, into the host's heap; nothing when it cannot be read.
Bytes readFile(const wchar_t* path) {
    Bytes bytes;
    HANDLE file = CreateFileW(path, kGenericRead, kFileShareRead, nullptr, kOpenExisting, 0, nullptr);
    if (file == invalidHandle()) return bytes;
    int64_t size = 0;
    // An empty file counts as unreadable, and so does one of 1 GiB or more. The upper limit also
    // keeps the size within the DWORD that ReadFile takes.
    if (GetFileSizeEx(file, &size) && size > 0 && size < (int64_t{1} << 30)) {
        bytes.data = static_cast<unsigned char*>(allocate(static_cast<size_t>(size)));
        DWORD read = 0;
        // The size is filled in only after the whole file has arrived, so a partial read looks
        // like no file at all.
        if (bytes.data && ReadFile(file, bytes.data, static_cast<DWORD>(size), &read, nullptr) &&
            read == static_cast<DWORD>(size))
            bytes.size = read;
    }
    CloseHandle(file);
    return bytes;
}

// The arguments after the program's name, split as the C runtime splits
// them (quotes group; no escapes are needed for paths). An absolute Unix
// path, as CTest passes it under wine, becomes the same place on drive Z:.
constexpr int kMaxArguments = 8;
wchar_t* arguments[kMaxArguments];
int argumentCount = 0;

// Walks the command line once, word by word. Outside quotes a blank or tab ends a word; inside
// them it is kept. For example, "/tmp/a b.xml" in quotes becomes Z:\tmp\a b.xml. The words are not
// freed one by one but go with the heap.
void splitCommandLine() {
    const wchar_t* line = GetCommandLineW();
    bool first = true;
    while (*line) {
        while (*line == L' ' || *line == L'\t') ++line;
        if (!*line) break;
        wchar_t* word = static_cast<wchar_t*>(allocate(sizeof(wchar_t) * 1100));
        size_t n = 0;
        bool quoted = false;
        // This covers a path without quotes. The slash itself is not consumed here, and the loop
        // below turns it into a backslash behind the drive.
        if (*line == L'/') {
            word[n++] = L'Z';
            word[n++] = L':';
        }
        for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
            if (*line == L'"') {
                quoted = !quoted;
                // A quoted path is recognised at its opening quote, while the word is still empty.
                // The n == 0 test keeps a quote in the middle of a word from inserting a second
                // drive.
                if (n == 0 && line[1] == L'/') {
                    word[n++] = L'Z';
                    word[n++] = L':';
                }
                continue;
            }
            // Characters beyond this limit are dropped, which leaves room for the closing zero in
            // the 1100 units allocated. Every slash turns into a backslash, not just the leading
            // one.
            if (n < 1090) word[n++] = *line == L'/' ? L'\\' : *line;
        }
        word[n] = 0;
        // The first word is the program's own name and is not stored. Up to 8 further words are
        // kept although the host takes 5, so a command line with too many is still noticed by the
        // count in hostMain.
        if (first)
            first = false;
        else if (argumentCount < kMaxArguments)
            arguments[argumentCount++] = word;
    }
}

// --- The host's objects ------------------------------------------------------

// The identifiers the host answers, and the one no object may answer.
constexpr MpGuid kIidComUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Operations a module may call, counted by the host object they reach.
struct AudioHostRecord {
    int32_t latencyQueries = 0;
    int32_t servicesQueries = 0;
    int32_t firstQuery = 0;  // 1 latency, 2 services: which was asked for first
    // The start value -1 means that no latency was reported, which a reported 0 could not be
    // mistaken for.
    int32_t latency = -1;
    int32_t latencyReports = 0;
    int32_t sleepRequests = 0;
    int32_t blockSizeQueries = 0;
    int32_t rateQueries = 0;
    int32_t outputStreamingReports = 0;
    int64_t outputSilentAt = -1;  // absolute frame of the last "not streaming" report for pin 3
    // Must stay 0: every report the filter makes has to name a frame of the block being processed.
    int32_t reportsOutsideTheBlock = 0;
    int32_t unassignedCalls = 0;
};

// The audio host object: two tables on one count, as Microsoft's compiler
// lays out a class with two interface bases.
class AudioHost final : public ulma::IAudioHostServices, public ulma::IAudioHostLatency {
public:
    // The out pointer is cleared first, so a refusal leaves null behind. The casts matter: each
    // interface base has its own table and address, and passing plain this on would give the
    // module the wrong one. A refused query adds no reference.
    int32_t ULMA_CALL queryInterface(const MpGuid* iid, void** out) override {
        *out = nullptr;
        if (*iid == ulma::kIidAudioHostLatency) {
            ++record.latencyQueries;
            if (!record.firstQuery) record.firstQuery = 1;
            *out = static_cast<ulma::IAudioHostLatency*>(this);
        } else if (*iid == ulma::kIidAudioHostServices || *iid == ulma::kIidMpUnknown) {
            // A query for the plain IMpUnknown gets the same table but is not recorded, so it
            // cannot disturb the order of the two queries that driveFilter checks.
            if (*iid == ulma::kIidAudioHostServices) {
                ++record.servicesQueries;
                if (!record.firstQuery) record.firstQuery = 2;
            }
            *out = static_cast<ulma::IAudioHostServices*>(this);
        } else {
            return ulma::MP_RESULT_UNSUPPORTED;
        }
        ++references;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++references; }
    // Nothing is destroyed at 0, since the host object lives on driveFilter's stack. The count is
    // just evidence, read after the filter is gone.
    int32_t ULMA_CALL release() override { return --references; }

    int32_t ULMA_CALL reportPinValue(int32_t offset, int32_t, int32_t, const void*) override {
        noteOffset(offset);
        return 0;
    }
    int32_t ULMA_CALL reportPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) override {
        noteOffset(offset);
        if (pinIndex == 3) {
            ++record.outputStreamingReports;
            // Offsets count from the start of the block, so the block's first frame is added to
            // get a position on the whole run. A later report overwrites an earlier one.
            if (!streaming) record.outputSilentAt = blockStart + offset;
        }
        return 0;
    }
    // Besides the running total, a flag is set for the current block. driveFilter reads it after
    // processBlock to end its loop.
    int32_t ULMA_CALL requestSleep() override {
        ++record.sleepRequests;
        sleptInBlock = true;
        return 0;
    }
    // A slot that filters are not expected to use. It still has to exist so that the table is
    // complete, and a call is counted and reported as a failed check at the end.
    int32_t ULMA_CALL hostServicesReserved6() override {
        ++record.unassignedCalls;
        return ulma::MP_RESULT_FAIL;
    }
    int32_t ULMA_CALL queryBlockSize(int32_t* frames) override {
        ++record.blockSizeQueries;
        *frames = msvc_host::kBlockSize;
        return 0;
    }
    int32_t ULMA_CALL querySampleRate(float* rate) override {
        ++record.rateQueries;
        *rate = msvc_host::kSampleRate;
        return 0;
    }
    int32_t ULMA_CALL hostLatencyReserved3() override {
        ++record.unassignedCalls;
        return ulma::MP_RESULT_FAIL;
    }
    int32_t ULMA_CALL hostLatencyReserved4() override {
        ++record.unassignedCalls;
        return ulma::MP_RESULT_FAIL;
    }
    int32_t ULMA_CALL reportLatency(int32_t samples) override {
        ++record.latencyReports;
        record.latency = samples;
        return 0;
    }

    // Gives the address that queryInterface answers for kIidMpUnknown, so the module sees one
    // identity for the host whichever way it got the pointer.
    ulma::IMpUnknown* unknown() { return static_cast<ulma::IAudioHostServices*>(this); }
    // To be called before each processBlock. Reports made during the block are turned into
    // absolute frames and checked against its length with the values set here, and the sleep flag
    // of the block before is cleared.
    void beginBlock(int64_t start, int32_t frames) {
        blockStart = start;
        blockFrames = frames;
        sleptInBlock = false;
    }

    int32_t references = 1;  // the host's own
    AudioHostRecord record;
    bool sleptInBlock = false;

private:
    void noteOffset(int32_t offset) {
        // In a block of 4 frames the offsets 0 to 3 are accepted. Before the first block the
        // length is still 0, and then offset 0 alone is accepted, for reports made while the
        // filter is being created or bound.
        if (offset < 0 || offset >= (blockFrames > 0 ? blockFrames : 1)) ++record.reportsOutsideTheBlock;
    }
    int64_t blockStart = 0;
    int32_t blockFrames = 0;
};

// A counted object the host hands out; it never frees itself, so a module
// that gives back one reference too many drives the count below zero, where
// the host sees it.
template <class Interface>
class HostObject : public Interface {
public:
    int32_t ULMA_CALL queryInterface(const MpGuid* iid, void** out) override {
        *out = nullptr;
        if (*iid != ulma::kIidMpUnknown) return ulma::MP_RESULT_UNSUPPORTED;
        *out = static_cast<Interface*>(this);
        ++references;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++references; }
    int32_t ULMA_CALL release() override { return --references; }
    // Hands the object out with one more reference.
    Interface* handOut() {
        // The reference added here belongs to the module, which has to release it. handedOut goes
        // on counting, so a final count of 0 can be told apart from an object that was not asked
        // for.
        ++references;
        ++handedOut;
        return this;
    }
    // Starts at 0, unlike the hosts and the drawing context, because the host's own hold is not
    // counted here. Balanced use by the module ends at 0 again.
    int32_t references = 0;
    int32_t handedOut = 0;
};

class TextFormat final : public HostObject<ulma_gui_api::ITextFormat> {};
class SolidBrush final : public HostObject<ulma_gui_api::ISolidBrush> {};

// What the view drew, as the drawing context received it.
struct DrawRecord {
    int32_t textFormats = 0;
    char family[32] = {};  // copied: the name is borrowed for the call
    bool nullCollectionAndLocale = false;
    // Start values that differ from the expected 400, 0 and 5, so a createTextFormat that was not
    // called cannot pass for a correct one. The -1 values in brushColor and options work the same
    // way.
    int32_t weight = -1, style = -1, stretch = -1;
    float size = 0;
    int32_t brushes = 0;
    Color brushColor{-1, -1, -1, -1};
    int32_t texts = 0;
    unsigned char text[256] = {};
    uint32_t textBytes = 0;
    Rect layout{0, 0, 0, 0};
    bool ownObjectsPassed = false;  // the format and brush drawn with are the host's
    int32_t options = -1;
    int32_t unassignedCalls = 0;
};

class DrawingFactory final : public HostObject<ulma_gui_api::IDrawingFactory> {
public:
    int32_t ULMA_CALL drawingFactoryDefined3() override {
        ++record->unassignedCalls;
        return ulma::MP_RESULT_FAIL;
    }
    int32_t ULMA_CALL createTextFormat(const char* familyName, void* fontCollection, int32_t weight, int32_t style,
                                     int32_t stretch, float size, const char* localeName,
                                     ulma_gui_api::ITextFormat** textFormat) override {
        ++record->textFormats;
        int i = 0;
        // Copies at most 31 characters and leaves the last place for the closing zero. A null name
        // gives an empty string, which then fails the comparison with "Arial".
        for (; familyName && familyName[i] && i < 31; ++i) record->family[i] = familyName[i];
        record->family[i] = 0;
        record->nullCollectionAndLocale = !fontCollection && !localeName;
        record->weight = weight;
        record->style = style;
        record->stretch = stretch;
        record->size = size;
        *textFormat = format->handOut();
        return ulma::MP_RESULT_OK;
    }
    DrawRecord* record = nullptr;
    TextFormat* format = nullptr;
};

// Fills a slot of the drawing context that the view has no reason to use: the call is counted and
// answered with a failure. The body relies on a member called record, so the macro fits only a
// class that has one, and the pointer must be set before the view draws.
#define UNASSIGNED_DRAWING_OPERATION(name)  \
    int32_t ULMA_CALL name() override {       \
        ++record->unassignedCalls;          \
        return ulma::MP_RESULT_FAIL;        \
    }

// The object passed to draw: it answers IDrawingContext and records the
// calls the view makes at positions 5 (createSolidBrush) and 19 (drawText).
class DrawingContext final : public ulma_gui_api::IDrawingContext {
public:
    int32_t ULMA_CALL queryInterface(const MpGuid* iid, void** out) override {
        *out = nullptr;
        if (*iid != ulma::kIidDrawingContext && *iid != ulma::kIidMpUnknown) return ulma::MP_RESULT_UNSUPPORTED;
        *out = static_cast<ulma_gui_api::IDrawingContext*>(this);
        ++references;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++references; }
    int32_t ULMA_CALL release() override { return --references; }
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined3)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined4)
    int32_t ULMA_CALL createSolidBrush(const Color* color, ulma_gui_api::ISolidBrush** brushOut) override {
        ++record->brushes;
        record->brushColor = *color;
        *brushOut = brush->handOut();
        return ulma::MP_RESULT_OK;
    }
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined6)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined7)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined8)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined9)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined10)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined11)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined12)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined13)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined14)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined15)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined16)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined17)
    UNASSIGNED_DRAWING_OPERATION(drawingContextDefined18)
    int32_t ULMA_CALL drawText(const char* text, uint32_t byteCount, ulma_gui_api::ITextFormat* textFormat,
                             const Rect* layout, ulma_gui_api::ISolidBrush* solidBrush, int32_t options) override {
        ++record->texts;
        record->textBytes = byteCount;
        // The text is copied as counted bytes, not up to a zero, because the cable text contains a
        // zero byte. At most 256 bytes are kept, while textBytes holds the full count the view
        // passed.
        for (uint32_t i = 0; i < byteCount && i < sizeof record->text; ++i)
            record->text[i] = static_cast<unsigned char>(text[i]);
        record->layout = *layout;
        // Compared by address: the view must draw with the very format and brush that this host
        // handed out.
        record->ownObjectsPassed = textFormat == format && solidBrush == brush;
        record->options = options;
        return ulma::MP_RESULT_OK;
    }

    int32_t references = 1;  // the host's own
    DrawRecord* record = nullptr;
    TextFormat* format = nullptr;
    SolidBrush* brush = nullptr;
};

// The GUI host object: three tables on one count. It logs the identifiers
// it is asked for, in order.
class GuiHost final : public ulma::IGuiHost, public ulma::IGuiHostExtra, public ulma_gui_api::IGraphicsHost {
public:
    int32_t ULMA_CALL queryInterface(const MpGuid* iid, void** out) override {
        *out = nullptr;
        int32_t which = 0;
        // The plain IMpUnknown identifier is logged as 1, the same as IGuiHost, since it gets the
        // same table.
        if (*iid == ulma::kIidGuiHost || *iid == ulma::kIidMpUnknown) {
            which = 1;
            *out = static_cast<ulma::IGuiHost*>(this);
        } else if (*iid == ulma::kIidGuiHostExtra) {
            which = 2;
            *out = static_cast<ulma::IGuiHostExtra*>(this);
        } else if (*iid == ulma::kIidGraphicsHost) {
            which = 3;
            *out = static_cast<ulma_gui_api::IGraphicsHost*>(this);
        }
        // Refused queries are logged too, as 0. The list holds the first 8, but the count goes on,
        // so extra queries still show up in the check on queryCount.
        if (queryCount < 8) queries[queryCount] = which;
        ++queryCount;
        if (!which) return ulma::MP_RESULT_UNSUPPORTED;
        ++references;
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL addRef() override { return ++references; }
    int32_t ULMA_CALL release() override { return --references; }
    int32_t ULMA_CALL setPinValue(int32_t, int32_t, int32_t, const void*) override {
        ++pinValues;
        return 0;
    }
    int32_t ULMA_CALL graphicsHostDefined3() override {
        ++unassignedCalls;
        return ulma::MP_RESULT_FAIL;
    }
    // Hands out a counted reference that the view must give back. The factory's record and format
    // pointers are null until driveView sets them, which it does before calling draw.
    int32_t ULMA_CALL getDrawingFactory(ulma_gui_api::IDrawingFactory** factoryOut) override {
        *factoryOut = factory.handOut();
        return ulma::MP_RESULT_OK;
    }
    int32_t ULMA_CALL requestRedraw(const Rect* rect) override {
        ++redraws;
        // A null rectangle asks for the whole view to be redrawn; a request with a rectangle is
        // counted separately, so the check can tell the two apart.
        if (rect) ++partialRedraws;
        return ulma::MP_RESULT_OK;
    }

    ulma::IMpUnknown* unknown() { return static_cast<ulma::IGuiHost*>(this); }

    int32_t references = 1;  // the host's own
    int32_t queries[8] = {};
    int32_t queryCount = 0;
    int32_t redraws = 0;
    int32_t partialRedraws = 0;
    int32_t pinValues = 0;
    int32_t unassignedCalls = 0;
    DrawingFactory factory;
};

// --- The document resource ---------------------------------------------------

// The document as the host application reads it: FindResourceExW for the
// named type ULMXML, identifier 1, language 1033.
Bytes documentResource(HMODULE module) {
    Bytes bytes;
    HRSRC found = FindResourceExW(module, L"ULMXML", intResource(1), kLanguageEnglishUs);
    if (!found) return bytes;
    HGLOBAL loaded = LoadResource(module, found);
    // The pointer leads into the module's own image. It needs no freeing, but it is good only
    // while the module stays loaded, so callers compare the bytes before FreeLibrary.
    bytes.data = static_cast<unsigned char*>(loaded ? LockResource(loaded) : nullptr);
    bytes.size = bytes.data ? SizeofResource(module, found) : 0;
    return bytes;
}

// Looks at the file before loadModule loads it for execution. A DLL mapped as data can be searched
// for resources while its entry point does not run, so this part shows that the document can be
// had without starting the module.
void checkDocument(const wchar_t* dll, const wchar_t* xml, const char* name) {
    put("-- ");
    put(name);
    put(": the document resource\n");
    const Bytes expected = readFile(xml);
    // Stops here without the XML: an empty expectation would match a missing resource, as both
    // have size 0.
    if (!check(expected.size > 0, "the XML file reads")) return;
    HMODULE asData = LoadLibraryExW(dll, nullptr, kLoadAsDatafile | kLoadAsImageResource);
    if (check(asData != nullptr, "LoadLibraryExW maps the DLL as data, running none of its code")) {
        const Bytes resource = documentResource(asData);
        // The size is compared first, and && then skips the byte comparison for a resource of
        // another length. The mapping is freed right after, so nothing may keep the resource
        // pointer.
        check(resource.size == expected.size && sameBytes(resource.data, expected.data, expected.size),
              "FindResourceExW(ULMXML, 1, 1033) in the mapped file holds the XML file's bytes", int64_t(resource.size));
        FreeLibrary(asData);
    }
}

// --- Tapwell -------------------------------------------------------------------

// The IMpUnknown slots every table begins with, walked on one object.
void walkUnknownSlots(ulma::IMpUnknown* table, const char* name, int32_t countBefore) {
    // Starts as a non-null value, so that the null checked below must have been written by the
    // refusal. The steps that follow take one reference and give it back, leaving the count at
    // countBefore for the next table's walk.
    void* refused = table;
    put("-- ");
    put(name);
    put("[0..2]\n");
    check(table->queryInterface(&kIidComUnknown, &refused) == ulma::MP_RESULT_UNSUPPORTED && refused == nullptr,
          "[0] queryInterface refuses the component-object identifier with -2 and null");
    check(table->addRef() == countBefore + 1, "[1] addRef answers the new count", countBefore + 1);
    check(table->release() == countBefore, "[2] release answers the new count", countBefore);
}

// Builds an event that carries a 4-byte value, an int32_t or a float, inside itself. The value is
// copied, but next is kept as an address, so the following event has to exist first and outlive
// the block it is sent with.
ulma::BlockEvent valueEvent(int32_t pin, const void* value, const ulma::BlockEvent* next) {
    ulma::BlockEvent e{};
    e.offset = 0;
    e.kind = ulma::EVENT_PIN_VALUE;
    e.pinIndex = pin;
    e.size = 4;
    memcpy(e.inlineData, value, 4);
    e.data = nullptr;
    e.next = next;
    return e;
}

// Takes one filter through its whole life: creation with a host, its tables, the impulse, the tail
// and the last release. The reference must hold at least kFrames floats. Reference counts are
// followed exactly from step to step, so a query or release added anywhere changes the numbers
// expected after it.
void driveFilter(ulma::IMpFactory2* factory, const char16_t* id, const char* name, const float* reference) {
    put("-- ");
    put(name);
    put(": created with the host, every table slot by slot\n");
    // Lives on this function's stack and must outlast the filter, which holds references to it
    // until its own last release.
    AudioHost host;
    ulma::IMpUnknown* object = nullptr;
    check(factory->createPluginWithHost(id, ulma::PLUGIN_SUBTYPE_AUDIO, host.unknown(), &object) == 0 && object,
          "IMpFactory[3] createPluginWithHost answers 0 and the object");
    if (!object) return;
    check(host.record.firstQuery == 1 && host.record.latencyQueries == 1 && host.record.servicesQueries == 1,
          "binding asked for the latency interface, then the services");
    // The host's own reference and two from the filter, one for each interface it asked for.
    check(host.references == 3, "the filter holds two references to the host", host.references);

    void* found = nullptr;
    check(object->queryInterface(&ulma::kIidMpPlugin2, &found) == 0 && found == object,
          "IMpPlugin2 is the table the factory handed out");
    auto* plugin2 = static_cast<ulma::IMpPlugin2*>(found);
    check(object->queryInterface(&ulma::kIidMpPlugin, &found) == 0 && found && found != object,
          "IMpPlugin is a table of its own");
    auto* plugin = static_cast<ulma::IMpPlugin*>(found);
    void* unknownTable = nullptr;
    check(object->queryInterface(&ulma::kIidMpUnknown, &unknownTable) == 0 && unknownTable == plugin,
          "IMpUnknown's identifier answers the IMpPlugin table");
    check(object->queryInterface(&ulma::kIidMpLegacyInitialization, &found) == 0 && found && found != plugin &&
              found != plugin2,
          "IMpLegacyInitialization is a table of its own");
    auto* legacy = static_cast<ulma::IMpLegacyInitialization*>(found);
    // 1 from creation and 4 from the queries.
    walkUnknownSlots(plugin2, "IMpPlugin2", 5);
    walkUnknownSlots(plugin, "IMpPlugin", 5);
    walkUnknownSlots(legacy, "IMpLegacyInitialization", 5);
    // Down from 5 to 4. What remains is the creation reference and those for IMpPlugin2, IMpPlugin
    // and IMpLegacyInitialization, which the end of this function gives back.
    check(static_cast<ulma::IMpUnknown*>(unknownTable)->release() == 4, "the IMpUnknown reference goes back");

    put("-- ");
    put(name);
    put(": IMpPlugin2[3..7], IMpPlugin[3..6], IMpLegacyInitialization[3]\n");
    // Binding the same host a second time must not pile up references: whatever the filter takes
    // anew it has to balance with a release, so the count stays at 3.
    check(plugin2->bindHost(host.unknown()) == 0 && host.references == 3,
          "IMpPlugin2[3] bindHost again to the same host answers 0 and keeps two references", host.references);
    check(legacy->bindHost(host.unknown()) == 0 && host.references == 3,
          "IMpLegacyInitialization[3] bindHost answers 0 and keeps two references", host.references);
    check(plugin2->activate() == 0, "IMpPlugin2[4] activate answers 0");
    check(plugin->activate() == 0, "IMpPlugin[3] activate answers 0");
    constexpr int32_t kRoom = 4;  // the three samples the document lets the filter write behind a block
    // Both buffers are allocated with the extra room behind the block. They are attached to the
    // filter by address, so they are freed only after it is destroyed.
    auto* in = static_cast<float*>(allocate(sizeof(float) * (msvc_host::kBlockSize + kRoom)));
    auto* out = static_cast<float*>(allocate(sizeof(float) * (msvc_host::kBlockSize + kRoom)));
    check(plugin2->attachBuffer(0, in) == 0, "IMpPlugin2[5] attachBuffer(0, Signal) answers 0");
    check(plugin->attachBuffer(3, out) == 0, "IMpPlugin[4] attachBuffer(3, Output) answers 0");
    check(plugin2->attachBuffer(4, out) == ulma::MP_RESULT_FAIL, "IMpPlugin2[5] attachBuffer(4) answers -1");
    check(plugin->attachBuffer(-1, out) == ulma::MP_RESULT_FAIL, "IMpPlugin[4] attachBuffer(-1) answers -1");
    check(plugin2->auxiliaryCall(1, 2, 3) == 0, "IMpPlugin2[7] auxiliaryCall answers 0");
    check(plugin->auxiliaryCall(1, 2, 3) == 0, "IMpPlugin[6] auxiliaryCall answers 0");

    // The first block: Taps, Pitch kHz and Signal streaming at offset 0.
    const int32_t taps = msvc_host::kTaps;
    const float pitch = msvc_host::kPitchKhz;
    ulma::BlockEvent streaming{};
    streaming.kind = ulma::EVENT_STREAMING_ON;
    streaming.pinIndex = 0;
    // The list is linked from its last event to its first: streaming exists before pitch points to
    // it, and pitch before taps does. The filter therefore receives taps, pitch and streaming in
    // that order, all at offset 0.
    const ulma::BlockEvent pitchEvent = valueEvent(1, &pitch, &streaming);
    const ulma::BlockEvent tapsEvent = valueEvent(2, &taps, &pitchEvent);
    ulma::BlockEvent stop{};
    stop.kind = ulma::EVENT_STREAMING_OFF;
    stop.pinIndex = 0;

    // The impulse and its silence, every block through the other table
    // (IMpPlugin2[6] and IMpPlugin[5] reach the same operation), then the
    // input's end and the tail until the filter asks to sleep.
    bool sameBits = true;
    int32_t firstDifferent = -1;
    int64_t frame = 0;
    bool slept = false;
    // The limit of 40 blocks ends the run for a filter that does not ask to sleep. The check on
    // slept then fails and the host does not hang.
    for (int block = 0; block < 40 && !slept; ++block) {
        // One sample of 1.0 at absolute frame 0 and silence everywhere else, so the output is the
        // filter's impulse response.
        for (int i = 0; i < msvc_host::kBlockSize; ++i) in[i] = frame + i == 0 ? 1.0f : 0.0f;
        // The stop event goes out in the block that starts exactly at kFrames. This relies on
        // kFrames being a multiple of kBlockSize; otherwise no block would start there and the
        // input would not be stopped.
        const ulma::BlockEvent* events = block == 0 ? &tapsEvent : frame == msvc_host::kFrames ? &stop : nullptr;
        host.beginBlock(frame, msvc_host::kBlockSize);
        // Even blocks go through one table and odd blocks through the other. Both must work on the
        // same filter state, or the response would break at a block boundary.
        if (block % 2 == 0)
            plugin2->processBlock(msvc_host::kBlockSize, events);
        else
            plugin->processBlock(msvc_host::kBlockSize, events);
        // The reference covers the first kFrames frames. The tail after them is not compared, but
        // it is judged by when the output is reported silent.
        for (int i = 0; i < msvc_host::kBlockSize && frame + i < msvc_host::kFrames; ++i) {
            uint32_t got = 0, want = 0;
            // The bit patterns are compared as integers, which is stricter than comparing floats:
            // 0.0 and -0.0 count as different here.
            memcpy(&got, &out[i], 4);
            memcpy(&want, &reference[frame + i], 4);
            // Only the first difference is kept, as later ones tend to follow from it. The value
            // -1 in the output means that there was none.
            if (got != want && sameBits) {
                sameBits = false;
                firstDifferent = static_cast<int32_t>(frame + i);
            }
        }
        // Read after the comparison, so the block in which the filter asks to sleep is still
        // checked before the loop ends.
        slept = host.sleptInBlock;
        frame += msvc_host::kBlockSize;
    }
    // The tap count is rounded up to a multiple of 4 and then halved. Any count from 169 to 172
    // gives 172, and so a latency of 86 samples.
    check(host.record.latency == (msvc_host::kTaps + 3) / 4 * 4 / 2 && host.record.latencyReports == 1,
          "IAudioHostLatency[5] reportLatency: half the kernel of 172 taps, once", host.record.latency);
    check(host.record.rateQueries >= 1 && host.record.blockSizeQueries >= 1,
          "IAudioHostServices[8] querySampleRate and [7] queryBlockSize were asked");
    check(sameBits, "the impulse response is the reference bit for bit (first difference at the frame given)",
          firstDifferent);
    // The input stops at frame kFrames. The kernel's 172 taps still have to run out, and one more
    // block passes before the output is reported as not streaming.
    check(host.record.outputSilentAt == msvc_host::kFrames + 172 + msvc_host::kBlockSize,
          "IAudioHostServices[4] reportPinStreaming: the output falls silent N + B frames after the input stopped",
          host.record.outputSilentAt);
    check(slept && host.record.sleepRequests >= 1, "IAudioHostServices[5] requestSleep: the filter asked to sleep");
    check(host.record.reportsOutsideTheBlock == 0, "every report lay inside its block");
    check(host.record.unassignedCalls == 0, "no operation the filters never call was called");

    // The operands of && run from left to right, so the count is expected to fall from 4 to 3, 2
    // and 1 in exactly this order, each time through another table.
    check(plugin->release() == 3 && legacy->release() == 2 && plugin2->release() == 1,
          "the references from the queries go back through their tables");
    check(object->release() == 0, "the last release answers 0 and destroys the filter");
    // From 3 back to the host's own 1. A higher number would mean a reference the filter kept, a
    // lower one a reference it gave back twice.
    check(host.references == 1, "the filter gave back both references to the host", host.references);
    // Freed after the filter's last release, since it was given these addresses through
    // attachBuffer.
    HeapFree(heap, 0, in);
    HeapFree(heap, 0, out);
}

// --- The factory ---------------------------------------------------------------

void walkFactory(ulma::IMpFactory2* factory, const char* name, const char16_t* plugin, int32_t subtype) {
    put("-- ");
    put(name);
    put(": IMpFactory2[0..5]\n");
    const MpGuid* const factoryIds[] = {&ulma::kIidMpUnknown, &ulma::kIidMpFactory, &ulma::kIidMpFactory2};
    for (const MpGuid* iid : factoryIds) {
        void* found = nullptr;
        check(factory->queryInterface(iid, &found) == 0 && found == factory,
              "[0] queryInterface answers the factory's one table");
    }
    void* refused = factory;
    check(factory->queryInterface(&kIidComUnknown, &refused) == ulma::MP_RESULT_UNSUPPORTED && refused == nullptr,
          "[0] queryInterface refuses the component-object identifier");
    check(factory->addRef() == 1 && factory->release() == 1, "[1] addRef and [2] release answer 1");

    // The factory's address is used as a non-null marker, so the null checked below shows that the
    // refusal wrote the pointer.
    ulma::IMpUnknown* object = reinterpret_cast<ulma::IMpUnknown*>(factory);
    check(factory->createPluginWithHost(u"No Such Plug-in", subtype, nullptr, &object) == ulma::MP_RESULT_UNSUPPORTED &&
              object == nullptr,
          "[3] createPluginWithHost answers -2 and null for an unknown identifier");

    char16_t text[64];
    // Filled with a nonzero unit, so the closing zero that length and endsWith depend on has to
    // come from the factory.
    for (char16_t& unit : text) unit = 0xAAAA;
    int32_t version = 0;
    const int32_t answer = factory->getBuildInformation(&version, 64, text);
    check(answer == 0 && version == 30800, "[4] getBuildInformation answers 0 and framework version 30800", version);
    check(startsWith(text, "GNU Compiler V") && endsWith(text, " (Release)"),
          "[4] the build text names the compiler and the configuration");
    // The length leaves out the closing zero, so passing it as the capacity makes the buffer
    // exactly one unit too short.
    const int32_t textLength = static_cast<int32_t>(length(text));
    text[0] = u'x';
    check(factory->getBuildInformation(&version, textLength, text) == 0 && text[0] == 0,
          "[4] a buffer one unit short receives an empty string");
    // The previous call has put a zero here. The mark is set again so that a capacity of 0 can be
    // seen to leave it untouched.
    text[0] = u'x';
    check(factory->getBuildInformation(&version, 0, text) == 0 && text[0] == u'x',
          "[4] a capacity of 0 leaves the buffer alone");

    object = nullptr;
    check(factory->createPlugin(plugin, subtype, &object) == 0 && object != nullptr,
          "[5] createPlugin answers 0 and a new object");
    if (object) check(object->release() == 0, "the new object had one reference");
    object = reinterpret_cast<ulma::IMpUnknown*>(factory);
    const int32_t other = subtype == ulma::PLUGIN_SUBTYPE_AUDIO ? ulma::PLUGIN_SUBTYPE_GUI : ulma::PLUGIN_SUBTYPE_AUDIO;
    check(factory->createPlugin(plugin, other, &object) == ulma::MP_RESULT_UNSUPPORTED && object == nullptr,
          "[5] createPlugin answers -2 and null under the other subtype");
}

// --- Cordwatch -----------------------------------------------------------------

void driveView(ulma::IMpFactory2* factory) {
    put("-- Orvo Cordwatch: every table slot by slot, drawn through the host's own context\n");
    GuiHost host;
    ulma::IMpUnknown* object = nullptr;
    check(factory->createPluginWithHost(u"Orvo Cordwatch", ulma::PLUGIN_SUBTYPE_GUI, host.unknown(), &object) == 0 &&
              object,
          "IMpFactory[3] createPluginWithHost answers 0 and the view");
    if (!object) return;
    // Unlike the filters, which ask for the host's interfaces during creation, the view has made
    // no query yet. It binds in the explicit bindHost call further down, and the query log starts
    // from there.
    check(host.queryCount == 0, "the factory did not bind the view");
    auto* ui = static_cast<ulma::IMpUserInterface2B*>(object);
    const MpGuid* const userInterfaceIds[] = {&ulma::kIidMpUnknown, &ulma::kIidMpUserInterface2,
                                              &ulma::kIidMpUserInterface2B};
    for (const MpGuid* iid : userInterfaceIds) {
        void* found = nullptr;
        check(ui->queryInterface(iid, &found) == 0 && found == ui,
              "IMpUserInterface2B[0] queryInterface answers the first table");
        // Gives back the reference that the query took, so the count is 1 again after the loop.
        // The graphics query below makes it 2, the number both table walks start from.
        ui->release();
    }
    void* found = nullptr;
    check(ui->queryInterface(&ulma::kIidMpGraphics4, &found) == 0 && found && found != ui,
          "IMpGraphics4 is a table of its own");
    auto* gfx = static_cast<ulma_gui_api::IMpGraphics4*>(found);
    walkUnknownSlots(ui, "IMpUserInterface2B", 2);
    walkUnknownSlots(gfx, "IMpGraphics4", 2);

    put("-- Orvo Cordwatch: IMpUserInterface2B[3..10]\n");
    check(ui->bindHost(host.unknown()) == 0, "[3] bindHost answers 0");
    // The log uses 1 for IGuiHost, 2 for IGuiHostExtra and 3 for IGraphicsHost, so the expected
    // order reads 3, 1, 2, 1.
    check(host.queryCount == 4 && host.queries[0] == 3 && host.queries[1] == 1 && host.queries[2] == 2 &&
              host.queries[3] == 1,
          "binding asked for IGraphicsHost, IGuiHost, IGuiHostExtra and IGuiHost again");
    // The host's own reference and one for each of the four queries.
    check(host.references == 5, "the view holds four references to the host", host.references);
    check(ui->uiHostDefined4() == 0, "[4] answers 0");
    static const char cables[] = "module 1 \"Orvo Cordwatch\"\0cable 1 host -> module 1 pin 0";
    // sizeof counts the zero inside the text and the one the compiler adds at the end. Taking 1
    // off removes the latter, so the view receives both cable lines with the zero between them.
    constexpr int32_t kCableBytes = sizeof cables - 1;
    check(ui->receivePinValue(0, 0, kCableBytes, cables) == 0, "[5] receivePinValue(0) answers 0");
    check(ui->receivePinValue(1, 0, kCableBytes, cables) == ulma::MP_RESULT_FAIL,
          "[5] receivePinValue(1) answers -1: no such pin");
    check(ui->receivePinValue(0, 0, -1, cables) == ulma::MP_RESULT_FAIL, "[5] a negative size answers -1");
    check(ui->uiHostDefined6() == -1 && ui->uiHostDefined7() == -1 && ui->uiHostDefined8() == -1 &&
              ui->uiHostDefined9() == -1,
          "[6..9] answer -1");
    // Called ahead of the check and not inside it, because C++ does not fix the order in which
    // arguments are evaluated and the redraw count passed for printing must be read after the
    // call.
    const int32_t announced = ui->announcePinChange(0, 0);
    check(announced == 0 && host.redraws == 1 && host.partialRedraws == 0,
          "[10] announcePinChange answers 0 and the view asks for a redraw of the whole view", host.redraws);
    check(ui->announcePinChange(3, 0) == ulma::MP_RESULT_FAIL, "[10] announcePinChange(3) answers -1");

    put("-- Orvo Cordwatch: IMpGraphics4[3..14]\n");
    Size desired{0, 0};
    // The width 0.5 is raised to 1, while the height 300 passes through unchanged, so one call
    // shows both the lower limit and the normal case.
    check(gfx->desiredSize(Size{0.5f, 300.0f}, &desired) == 0 && desired.width == 1.0f && desired.height == 300.0f,
          "[3] desiredSize, a struct passed by value: at least 1 in each dimension");
    const Rect rect{0.0f, 0.0f, 400.0f, 300.0f};
    // The second redraw in total: the first came from announcePinChange. The refused announcement
    // of pin 3 in between must not have added one.
    check(gfx->setLayoutRect(&rect) == 0 && host.redraws == 2, "[4] setLayoutRect answers 0 and asks for a redraw");
    check(gfx->gfxHostDefined6(1, 2) == 0 && gfx->gfxHostDefined7(1, 2) == 0 && gfx->gfxHostDefined8(1, 2) == 0 &&
              gfx->gfxHostDefined9(2) == 0,
          "[6..9] answer 0");
    check(gfx->gfxHostDefined10() == -1 && gfx->gfxHostDefined11(1, 2) == 0 && gfx->gfxHostDefined12() == -1 &&
              gfx->gfxHostDefined13() == -1,
          "[10..13] answer -1, 0, -1, -1");
    // Filled with values other than those of rect, so a getLayoutRect that answers 0 without
    // writing would fail.
    Rect kept{-1, -1, -1, -1};
    check(gfx->getLayoutRect(&kept) == 0 && sameBytes(&kept, &rect, sizeof rect),
          "[14] getLayoutRect gives back the rectangle");

    DrawRecord record;
    TextFormat format;
    SolidBrush brush;
    // The factory and the context share one record and one format. This wiring has to be finished
    // before draw, as both write through these pointers as soon as the view calls them. All the
    // objects stay on this stack beyond the call.
    host.factory.record = &record;
    host.factory.format = &format;
    DrawingContext context;
    context.record = &record;
    context.format = &format;
    context.brush = &brush;
    check(gfx->draw(static_cast<ulma_gui_api::IDrawingContext*>(&context)) == 0, "[5] draw answers 0");
    check(record.textFormats == 1 && record.nullCollectionAndLocale && record.weight == 400 && record.style == 0 &&
              record.stretch == 5 && record.size == 12.0f,
          "IDrawingFactory[4] createTextFormat: weight 400, style 0, stretch 5, 12, no collection or locale");
    // Six bytes take in the closing zero, so a longer name that begins with Arial does not pass.
    check(sameBytes(record.family, "Arial", 6), "the text format's family is Arial");
    check(record.brushes == 1 && record.brushColor.r == 0.0f && record.brushColor.g == 0.0f &&
              record.brushColor.b == 0.0f && record.brushColor.a == 1.0f,
          "IDrawingContext[5] createSolidBrush: opaque black");
    check(record.texts == 1 && record.textBytes == kCableBytes && sameBytes(record.text, cables, kCableBytes),
          "IDrawingContext[19] drawText: the cables' bytes, the zero byte among them", record.textBytes);
    check(sameBytes(&record.layout, &rect, sizeof rect) && record.ownObjectsPassed && record.options == 0,
          "IDrawingContext[19] drawText: into the layout rectangle, with the host's format and brush, options 0");
    check(record.unassignedCalls == 0 && host.unassignedCalls == 0, "no host-defined drawing operation was called");
    // The counts of 0 alone would also fit objects that were not used, so handedOut must be 1 as
    // well: the format and the brush were each given out once and came back.
    check(context.references == 1 && format.references == 0 && brush.references == 0 &&
              host.factory.references == 0 && format.handedOut == 1 && brush.handedOut == 1,
          "the view gave back the context, the factory, the format and the brush before draw returned");

    // Two references are left at this point, one from the graphics query and one from creation.
    // They go back through the two tables, and the second release ends the view.
    check(gfx->release() == 1, "the graphics reference goes back");
    check(ui->release() == 0, "the last release answers 0 and destroys the view");
    check(host.references == 1, "the view gave back its four references to the host", host.references);
}

// --- A module ----------------------------------------------------------------

ulma::IMpFactory2* loadFactory(HMODULE module, const char* name) {
    put("-- ");
    put(name);
    put(": MP_GetFactory\n");
    auto entry = reinterpret_cast<ulma::MpGetFactoryFunction>(GetProcAddress(module, ulma::kGetFactorySymbol));
    // The check that ends the function early: without the entry point there is nothing to call,
    // and hostMain skips the module's remaining tests on null.
    if (!check(entry != nullptr, "GetProcAddress finds MP_GetFactory, undecorated")) return nullptr;
    void* first = nullptr;
    void* second = nullptr;
    check(entry(&first) == 0 && first != nullptr, "MP_GetFactory answers 0 and the factory");
    check(entry(&second) == 0 && second == first, "a second call hands out the same factory");
    check(entry(nullptr) == ulma::MP_RESULT_FAIL, "a null argument answers -1");
    // The entry point hands out an untyped pointer. The cast is right because the address is that
    // of the IMpFactory2 table, which walkFactory confirms through queryInterface.
    return static_cast<ulma::IMpFactory2*>(first);
}

// First checks the document in the file mapped as data, then loads the DLL for real and compares
// the resource once more. Answers the loaded module, which the caller must free, or null when
// loading fails. A wrong document is recorded as a failed check but does not stop the module's
// tests.
HMODULE loadModule(const wchar_t* dll, const wchar_t* xml, const char* name) {
    checkDocument(dll, xml, name);
    HMODULE module = LoadLibraryW(dll);
    // The error code is asked for only when loading failed; a successful load prints 0.
    if (!check(module != nullptr, "LoadLibraryW loads the DLL", module ? 0 : int64_t(GetLastError()))) return nullptr;
    const Bytes expected = readFile(xml);
    const Bytes resource = documentResource(module);
    check(resource.size == expected.size && sameBytes(resource.data, expected.data, expected.size),
          "FindResourceExW(ULMXML, 1, 1033) in the loaded module holds the XML file's bytes");
    return module;
}

}  // namespace

// The process starts here, with no runtime before it and nothing to return to, so every path ends
// in ExitProcess. The heap comes first because splitting the command line already allocates from
// it. The two modules are tested one after the other, and a failure in Tapwell does not keep
// Cordwatch from being tested.
extern "C" void __cdecl hostMain() {
    heap = HeapCreate(0, 0, 0);
    splitCommandLine();
    if (argumentCount != 5) {
        put("usage: msvc_test_host TAPWELL.ovm TAPWELL.xml CORDWATCH.ovm CORDWATCH.xml REFERENCE\n");
        // ExitProcess does not know about the host's own buffer, so the usage line has to be
        // written out before it.
        flush();
        ExitProcess(2);
    }
    const Bytes reference = readFile(arguments[4]);
    check(reference.size == sizeof(float) * msvc_host::kReferenceFloats, "the reference responses read",
          int64_t(reference.size));

    if (HMODULE tapwell = loadModule(arguments[0], arguments[1], "Tapwell.ovm")) {
        if (ulma::IMpFactory2* factory = loadFactory(tapwell, "Tapwell.ovm")) {
            walkFactory(factory, "Tapwell.ovm", u"Orvo Sinc Lowpass Filter", ulma::PLUGIN_SUBTYPE_AUDIO);
            // The filters are driven only with a reference of the full size, because driveFilter
            // reads it by frame number without a bounds check. A wrong size has already been
            // counted as a failure above.
            if (reference.size == sizeof(float) * msvc_host::kReferenceFloats) {
                const auto* floats = reinterpret_cast<const float*>(reference.data);
                driveFilter(factory, u"Orvo Sinc Lowpass Filter", "Orvo Sinc Lowpass Filter", floats);
                // The file holds the two responses one behind the other, kFrames floats for the
                // lowpass and then those for the highpass.
                driveFilter(factory, u"Orvo Sinc Highpass Filter", "Orvo Sinc Highpass Filter",
                            floats + msvc_host::kFrames);
            }
        }
        // By now the filters are released and the host uses no pointer into the module any more.
        // The factory pointer is invalid after this call.
        check(FreeLibrary(tapwell) != 0, "FreeLibrary unloads Tapwell.ovm");
    }
    if (HMODULE cordwatch = loadModule(arguments[2], arguments[3], "Cordwatch.ovm")) {
        if (ulma::IMpFactory2* factory = loadFactory(cordwatch, "Cordwatch.ovm")) {
            walkFactory(factory, "Cordwatch.ovm", u"Orvo Cordwatch", ulma::PLUGIN_SUBTYPE_GUI);
            driveView(factory);
        }
        check(FreeLibrary(cordwatch) != 0, "FreeLibrary unloads Cordwatch.ovm");
    }

    put("msvc_test_host: ");
    put(int64_t(checks));
    put(" checks, ");
    put(int64_t(failures));
    put(" failed\n");
    // Comes before the process ends, so that the summary and whatever else is still buffered
    // appear.
    flush();
    // Gives back in one go what was not freed singly: the file contents and the command line's
    // words.
    HeapDestroy(heap);
    // The status is 0 when all checks passed and 1 when at least one failed; the number of
    // failures is in the line printed above. A wrong command line ends with 2 instead.
    ExitProcess(failures == 0 ? 0 : 1);
}
