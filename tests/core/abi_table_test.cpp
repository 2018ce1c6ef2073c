// Table positions of the interfaces a module calls on its host: a fake
// implements each interface through the headers, and the operations are
// called by raw position, as a module built by any compiler calls them.
#include <gtest/gtest.h>

#include <string>

#include "raw_table.h"
#include "ulma/audio_host.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"

namespace {

using ulma_test::callSlot;
namespace gfx = ulma_gui_api;

// Every operation appends "<name>(<arguments>)" to `calls`.
struct CallLog {
    std::string calls;
    // Returning 0 lets an operation log itself and report success in one statement. The semicolon
    // closes each entry, so one string comparison checks the names, the arguments and the order of
    // several calls.
    int32_t log(const std::string& call) {
        calls += call + ";";
        return 0;
    }
};

// Each fake needs its own overrides of the three base operations, and the macro supplies them. The
// results of addRef and release are the log's 0, not a count, because the fakes live on the stack
// or inside another fake and are never freed by reference.
#define FAKE_UNKNOWN_OPERATIONS                                                                                  \
    int32_t ULMA_CALL queryInterface(const ulma::MpGuid*, void** out) override {                          \
        *out = nullptr;                                                                                    \
        return log("queryInterface");                                                                      \
    }                                                                                                      \
    int32_t ULMA_CALL addRef() override { return log("addRef"); }                                          \
    int32_t ULMA_CALL release() override { return log("release"); }

// The name is turned into text, so a call that lands on a neighbouring position logs that
// neighbour's name and the comparison fails.
#define FAKE_OPERATION(name) \
    int32_t ULMA_CALL name() override { return log(#name); }

// The interface in the header fixes the table positions; the order of the overrides here has no
// effect on them. Positions 0 to 2 are the base operations, so reportPinValue is at 3 and
// querySampleRate at 8.
class FakeAudioHostServices final : public ulma::IAudioHostServices, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
    int32_t ULMA_CALL reportPinValue(int32_t offset, int32_t pinIndex, int32_t size, const void* data) override {
        // The data is read as zero-terminated text and the size is only logged, so a caller must
        // pass a terminated string.
        return log("reportPinValue(" + std::to_string(offset) + "," + std::to_string(pinIndex) + "," +
                   std::to_string(size) + "," + static_cast<const char*>(data) + ")");
    }
    int32_t ULMA_CALL reportPinStreaming(int32_t offset, int32_t pinIndex, bool streaming) override {
        return log("reportPinStreaming(" + std::to_string(offset) + "," + std::to_string(pinIndex) + "," +
                   (streaming ? "true" : "false") + ")");
    }
    FAKE_OPERATION(requestSleep)
    FAKE_OPERATION(hostServicesReserved6)
    int32_t ULMA_CALL queryBlockSize(int32_t* frames) override {
        *frames = 512;
        return log("queryBlockSize");
    }
    int32_t ULMA_CALL querySampleRate(float* rate) override {
        *rate = 48000.0f;
        return log("querySampleRate");
    }
};

// Two reserved operations take positions 3 and 4, which puts reportLatency at 5.
class FakeAudioHostLatency final : public ulma::IAudioHostLatency, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
    FAKE_OPERATION(hostLatencyReserved3)
    FAKE_OPERATION(hostLatencyReserved4)
    int32_t ULMA_CALL reportLatency(int32_t samples) override {
        return log("reportLatency(" + std::to_string(samples) + ")");
    }
};

class FakeGuiHost final : public ulma::IGuiHost, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
    int32_t ULMA_CALL setPinValue(int32_t pinIndex, int32_t voice, int32_t size, const void*) override {
        // The data pointer is left out of the log; only the pin, voice and size are checked.
        return log("setPinValue(" + std::to_string(pinIndex) + "," + std::to_string(voice) + "," +
                   std::to_string(size) + ")");
    }
};

// Nothing calls this fake in the tests. It serves as an address to hand out and to compare.
class FakeTextFormat final : public gfx::ITextFormat, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
};

class FakeBrush final : public gfx::ISolidBrush, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
};

class FakeDrawingFactory final : public gfx::IDrawingFactory, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
    FAKE_OPERATION(drawingFactoryDefined3)
    int32_t ULMA_CALL createTextFormat(const char* familyName, void* fontCollection, int32_t weight, int32_t style,
                                       int32_t stretch, float size, const char* localeName,
                                       gfx::ITextFormat** textFormat) override {
        *textFormat = &format;
        // Pointers are logged as set or null because their addresses change from run to run. The
        // size is cut to an integer so that 12.0f appears as "12" and not as "12.000000".
        return log(std::string("createTextFormat(") + familyName + "," + (fontCollection ? "set" : "null") + "," +
                   std::to_string(weight) + "," + std::to_string(style) + "," + std::to_string(stretch) + "," +
                   std::to_string(static_cast<int>(size)) + "," + (localeName ? "set" : "null") + ")");
    }
    // The format handed out is a member, so the pointer is valid only as long as the factory fake
    // lives, and no reference is added for the caller.
    FakeTextFormat format;
};

class FakeGraphicsHost final : public gfx::IGraphicsHost, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
    FAKE_OPERATION(graphicsHostDefined3)
    int32_t ULMA_CALL getDrawingFactory(gfx::IDrawingFactory** factory) override {
        *factory = &drawingFactory;
        return log("getDrawingFactory");
    }
    int32_t ULMA_CALL requestRedraw(const gfx::Rect* rect) override {
        // Only the right edge is logged, which is enough to tell a rectangle from null and to show
        // that the pointer arrived intact.
        return log(rect ? "requestRedraw(" + std::to_string(static_cast<int>(rect->right)) + ")"
                        : std::string("requestRedraw(null)"));
    }
    FakeDrawingFactory drawingFactory;
};

// The numbered operations hold the positions in between. Two follow the three base operations, so
// createSolidBrush is at 5; thirteen more, 6 to 18, put drawText at 19.
class FakeDrawingContext final : public gfx::IDrawingContext, public CallLog {
public:
    FAKE_UNKNOWN_OPERATIONS
    FAKE_OPERATION(drawingContextDefined3)
    FAKE_OPERATION(drawingContextDefined4)
    int32_t ULMA_CALL createSolidBrush(const gfx::Color* color, gfx::ISolidBrush** brush) override {
        *brush = &solidBrush;
        // Only alpha is logged, the last field set in the test's colour, so the colour must be
        // passed by a valid pointer.
        return log("createSolidBrush(" + std::to_string(static_cast<int>(color->a)) + ")");
    }
    FAKE_OPERATION(drawingContextDefined6)
    FAKE_OPERATION(drawingContextDefined7)
    FAKE_OPERATION(drawingContextDefined8)
    FAKE_OPERATION(drawingContextDefined9)
    FAKE_OPERATION(drawingContextDefined10)
    FAKE_OPERATION(drawingContextDefined11)
    FAKE_OPERATION(drawingContextDefined12)
    FAKE_OPERATION(drawingContextDefined13)
    FAKE_OPERATION(drawingContextDefined14)
    FAKE_OPERATION(drawingContextDefined15)
    FAKE_OPERATION(drawingContextDefined16)
    FAKE_OPERATION(drawingContextDefined17)
    FAKE_OPERATION(drawingContextDefined18)
    int32_t ULMA_CALL drawText(const char* text, uint32_t byteCount, gfx::ITextFormat* format,
                               const gfx::Rect* layout, gfx::ISolidBrush* brush, int32_t options) override {
        // Exactly byteCount bytes are taken, so the text needs no terminator and may contain zero
        // bytes. The layout is read without a null check and must be given.
        return log("drawText(" + std::string(text, byteCount) + "," + (format ? "format" : "null") + "," +
                   std::to_string(static_cast<int>(layout->bottom)) + "," + (brush ? "brush" : "null") + "," +
                   std::to_string(options) + ")");
    }
    FakeBrush solidBrush;
};

TEST(HostTables, UnknownOperationsComeFirst) {
    FakeGuiHost host;
    // The cast to the interface comes before the conversion to void*, because a raw call needs the
    // address of the object whose table is meant, and void* allows no later adjustment.
    void* object = static_cast<ulma::IGuiHost*>(&host);
    void* out = &host;
    // The template arguments spell out the result and parameter types. They must match the
    // operation exactly, since the compiler cannot check a call made by position.
    callSlot<int32_t, const ulma::MpGuid*, void**>(object, 0, &ulma::kIidMpUnknown, &out);
    callSlot<int32_t>(object, 1);
    callSlot<int32_t>(object, 2);
    EXPECT_EQ(host.calls, "queryInterface;addRef;release;");
    EXPECT_EQ(out, nullptr);
}

TEST(HostTables, AudioHostServices) {
    FakeAudioHostServices host;
    void* object = static_cast<ulma::IAudioHostServices*>(&host);
    // The values 7, 1 and 2 differ, so exchanged arguments would change the log.
    callSlot<int32_t, int32_t, int32_t, int32_t, const void*>(object, 3, 7, 1, 2, "ab");
    callSlot<int32_t, int32_t, int32_t, bool>(object, 4, 9, 3, true);
    callSlot<int32_t>(object, 5);
    int32_t frames = 0;
    // Position 6 is reserved and skipped. If the table were shifted by one, the log would name
    // another operation here.
    callSlot<int32_t, int32_t*>(object, 7, &frames);
    float rate = 0;
    callSlot<int32_t, float*>(object, 8, &rate);
    EXPECT_EQ(host.calls, "reportPinValue(7,1,2,ab);reportPinStreaming(9,3,true);requestSleep;queryBlockSize;"
                          "querySampleRate;");
    // The log only shows that the calls arrived; these values show that the output pointers
    // reached the fake as well.
    EXPECT_EQ(frames, 512);
    EXPECT_EQ(rate, 48000.0f);
}

TEST(HostTables, AudioHostLatency) {
    FakeAudioHostLatency host;
    callSlot<int32_t, int32_t>(static_cast<ulma::IAudioHostLatency*>(&host), 5, 85);
    EXPECT_EQ(host.calls, "reportLatency(85);");
}

TEST(HostTables, GuiHost) {
    FakeGuiHost host;
    // Position 3 is the first one after the base operations.
    callSlot<int32_t, int32_t, int32_t, int32_t, const void*>(static_cast<ulma::IGuiHost*>(&host), 3, 0, 1, 4,
                                                              "data");
    EXPECT_EQ(host.calls, "setPinValue(0,1,4);");
}

TEST(HostTables, GraphicsHostAndDrawingFactory) {
    FakeGraphicsHost host;
    void* object = static_cast<gfx::IGraphicsHost*>(&host);
    gfx::IDrawingFactory* factory = nullptr;
    callSlot<int32_t, gfx::IDrawingFactory**>(object, 4, &factory);
    const gfx::Rect rect{0, 0, 30, 40};
    callSlot<int32_t, const gfx::Rect*>(object, 5, &rect);
    // A null rectangle is a valid argument and must reach the host as null.
    callSlot<int32_t, const gfx::Rect*>(object, 5, nullptr);
    EXPECT_EQ(host.calls, "getDrawingFactory;requestRedraw(30);requestRedraw(null);");
    // This check is fatal because the next call goes through the returned pointer, and reading a
    // table from a wrong address could crash the test.
    ASSERT_EQ(factory, &host.drawingFactory);

    gfx::ITextFormat* format = nullptr;
    // Eight parameters of mixed kinds, with a float between integers and pointers, check that each
    // one arrives in its place under the calling convention.
    callSlot<int32_t, const char*, void*, int32_t, int32_t, int32_t, float, const char*, gfx::ITextFormat**>(
        factory, 4, "Arial", nullptr, 400, 0, 5, 12.0f, nullptr, &format);
    EXPECT_EQ(host.drawingFactory.calls, "createTextFormat(Arial,null,400,0,5,12,null);");
    EXPECT_EQ(format, &host.drawingFactory.format);
}

TEST(HostTables, DrawingContext) {
    FakeDrawingContext context;
    void* object = static_cast<gfx::IDrawingContext*>(&context);
    const gfx::Color black{0, 0, 0, 1};
    gfx::ISolidBrush* brush = nullptr;
    callSlot<int32_t, const gfx::Color*, gfx::ISolidBrush**>(object, 5, &black, &brush);
    FakeTextFormat format;
    const gfx::Rect layout{0, 0, 100, 20};
    // The brush returned by position 5 is passed on to position 19, as in a real draw. The count
    // 6u covers the six letters of "cables", and 20 in the log is the bottom edge of the layout.
    callSlot<int32_t, const char*, uint32_t, gfx::ITextFormat*, const gfx::Rect*, gfx::ISolidBrush*, int32_t>(
        object, 19, "cables", 6u, &format, &layout, brush, 0);
    EXPECT_EQ(context.calls, "createSolidBrush(1);drawText(cables,format,20,brush,0);");
    EXPECT_EQ(brush, &context.solidBrush);
}

}  // namespace
