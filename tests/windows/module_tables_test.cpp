// Both DLLs as the host application loads them on Windows: the document
// resource, the entry, the factory and the interface model of every object,
// each through its tables.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "module_library.h"
#include "ulma/audio_plugin.h"
#include "ulma/factory.h"
#include "ulma/graphics.h"
#include "ulma/gui_plugin.h"
#include "ulma/identifiers.h"

namespace {

// The platform's component-object identifier, which no object answers.
constexpr ulma::MpGuid kIidComUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What differs between the two DLLs, so that one set of tests can run over both. The file and
// document paths come from macros set outside this source.
struct Module {
    const char* name;
    const char* file;
    const char* document;
    std::vector<const char16_t*> plugins;  // in the document's order
    int32_t subtype;                       // the one their objects are registered under
};

// GoogleTest finds this function through the argument's type and prints the module's name for a
// parameter, where it would otherwise dump the struct's bytes.
void PrintTo(const Module& module, std::ostream* out) { *out << module.name; }

const Module kTapwell{"Tapwell", TAPWELL_DLL, TAPWELL_DOCUMENT,
                      {u"Orvo Sinc Lowpass Filter", u"Orvo Sinc Highpass Filter"}, ulma::PLUGIN_SUBTYPE_AUDIO};
const Module kCordwatch{"Cordwatch", CORDWATCH_DLL, CORDWATCH_DOCUMENT, {u"Orvo Cordwatch"}, ulma::PLUGIN_SUBTYPE_GUI};

// Every test loads the DLL anew through its own fixture object. The library must stay declared
// before factory, because members are initialised in that order and the reference is taken from
// the loaded library.
class EachModule : public testing::TestWithParam<Module> {
protected:
    ulma_test::ModuleLibrary library{GetParam().file};
    ulma::IMpFactory2& factory = library.factory();
};

TEST_P(EachModule, CarriesItsDocumentAsTheResourceByteForByte) {
    const std::string document = ulma_test::fileBytes(GetParam().document);
    // Makes sure that the file being compared still has its CR LF line ends. Had a checkout or a
    // tool converted them, the comparison below would be made against other bytes than intended.
    ASSERT_NE(document.find("\r\n"), std::string::npos) << "the document's lines end in CR LF";
    EXPECT_EQ(library.documentResource(), document);
}

TEST_P(EachModule, EntryHandsOutTheSameFactoryEveryTime) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(library.entry()(&first), ulma::MP_RESULT_OK);
    ASSERT_EQ(library.entry()(&second), ulma::MP_RESULT_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, static_cast<void*>(&factory));
    EXPECT_EQ(library.entry()(nullptr), ulma::MP_RESULT_FAIL);
}

// All three identifiers lead to one address, and the count stays at 1 whatever is called. That is
// why the queries in this loop are not paired with releases.
TEST_P(EachModule, FactoryAnswersItsIdentifiersWithOneTableAndKeepsNoCount) {
    for (const ulma::MpGuid* iid : {&ulma::kIidMpUnknown, &ulma::kIidMpFactory, &ulma::kIidMpFactory2}) {
        void* found = nullptr;
        EXPECT_EQ(factory.queryInterface(iid, &found), ulma::MP_RESULT_OK);
        EXPECT_EQ(found, static_cast<void*>(&factory));
    }
    // The pointer starts out non-null, so finding null afterwards proves that the refusal wrote
    // it.
    void* found = &factory;
    EXPECT_EQ(factory.queryInterface(&kIidComUnknown, &found), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(found, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(factory.addRef(), 1);
        EXPECT_EQ(factory.release(), 1);
    }
}

TEST_P(EachModule, FactoryCreatesEveryDocumentedPluginUnderItsSubtypeOnly) {
    for (const char16_t* id : GetParam().plugins) {
        ulma::IMpUnknown* object = nullptr;
        ASSERT_EQ(factory.createPlugin(id, GetParam().subtype, &object), ulma::MP_RESULT_OK);
        ASSERT_NE(object, nullptr);
        // An answer of 0 shows that a new object comes with exactly one reference, which belongs
        // to the caller.
        EXPECT_EQ(object->release(), 0);
        const int32_t other =
            GetParam().subtype == ulma::PLUGIN_SUBTYPE_AUDIO ? ulma::PLUGIN_SUBTYPE_GUI : ulma::PLUGIN_SUBTYPE_AUDIO;
        // The factory's address serves as a non-null marker and is not called through. The refused
        // creation has to replace it with null.
        object = reinterpret_cast<ulma::IMpUnknown*>(&factory);
        EXPECT_EQ(factory.createPlugin(id, other, &object), ulma::MP_RESULT_UNSUPPORTED);
        EXPECT_EQ(object, nullptr);
    }
}

TEST_P(EachModule, FactoryRefusesIdentifiersThatAreNotRegistered) {
    // Differs from a registered identifier in case alone, so for Tapwell it shows that the
    // comparison is case-sensitive. "Orvo" below does the same for a mere prefix.
    const std::u16string lowered = u"orvo sinc lowpass filter";
    for (const char16_t* id : {u"", lowered.c_str(), u"Orvo", static_cast<const char16_t*>(nullptr)}) {
        ulma::IMpUnknown* object = reinterpret_cast<ulma::IMpUnknown*>(&factory);
        EXPECT_EQ(factory.createPlugin(id, GetParam().subtype, &object), ulma::MP_RESULT_UNSUPPORTED);
        EXPECT_EQ(object, nullptr);
        // Set again, because the first call has already made the pointer null and the second could
        // otherwise pass without writing anything.
        object = reinterpret_cast<ulma::IMpUnknown*>(&factory);
        EXPECT_EQ(factory.createPluginWithHost(id, GetParam().subtype, nullptr, &object),
                  ulma::MP_RESULT_UNSUPPORTED);
        EXPECT_EQ(object, nullptr);
    }
    // With a valid identifier but nowhere to put the object, the answer is the general failure and
    // not "unsupported".
    EXPECT_EQ(factory.createPlugin(GetParam().plugins[0], GetParam().subtype, nullptr), ulma::MP_RESULT_FAIL);
}

TEST_P(EachModule, BuildInformationNamesMingwGccAndTheRelease) {
    // Filled with a nonzero unit, so the zero that ends the text must have been written by the
    // call.
    std::vector<char16_t> buffer(64, u'\xAAAA');
    int32_t version = 0;
    ASSERT_EQ(factory.getBuildInformation(&version, static_cast<int32_t>(buffer.size()), buffer.data()), 0);
    EXPECT_EQ(version, 30800);
    const std::u16string text16(buffer.data());
    const std::string text(text16.begin(), text16.end());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(GNU Compiler V1[0-9]{5} \(Release\))"))) << text;

    // Whole or nothing: one unit short gives an empty string, 0 leaves the
    // buffer alone.
    std::vector<char16_t> shorter(text16.size(), u'x');
    // The buffer has text16.size() units, room for the text but not for its closing zero. The call
    // still answers 0, and the caller can tell from the empty string.
    EXPECT_EQ(factory.getBuildInformation(&version, static_cast<int32_t>(shorter.size()), shorter.data()), 0);
    EXPECT_EQ(shorter[0], u'\0');
    shorter[0] = u'x';
    EXPECT_EQ(factory.getBuildInformation(&version, 0, shorter.data()), 0);
    EXPECT_EQ(shorter[0], u'x');
}

// The generator gives readable test names. It returns the module's plain name, as GoogleTest
// accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Dlls, EachModule, testing::Values(kTapwell, kCordwatch),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The audio plug-ins' tables ---------------------------------------------

class AudioPlugin : public testing::TestWithParam<const char16_t*> {
protected:
    ulma_test::ModuleLibrary library{TAPWELL_DLL};
};

TEST_P(AudioPlugin, HandsOutFourTablesOnOneCount) {
    ulma::IMpUnknown* object = nullptr;
    ASSERT_EQ(library.factory().createPlugin(GetParam(), ulma::PLUGIN_SUBTYPE_AUDIO, &object), 0);
    ASSERT_NE(object, nullptr);
    void* plugin2 = nullptr;
    void* plugin = nullptr;
    void* unknown = nullptr;
    void* legacy = nullptr;
    ASSERT_EQ(object->queryInterface(&ulma::kIidMpPlugin2, &plugin2), 0);
    EXPECT_EQ(plugin2, static_cast<void*>(object)) << "the creation function hands out the IMpPlugin2 table";
    ASSERT_EQ(object->queryInterface(&ulma::kIidMpPlugin, &plugin), 0);
    ASSERT_EQ(object->queryInterface(&ulma::kIidMpUnknown, &unknown), 0);
    ASSERT_EQ(object->queryInterface(&ulma::kIidMpLegacyInitialization, &legacy), 0);
    // The plain IMpUnknown identifier answers the IMpPlugin table, not the IMpPlugin2 table that
    // creation handed out. Three distinct addresses therefore stand behind the four identifiers.
    EXPECT_EQ(plugin, unknown);
    EXPECT_NE(plugin, plugin2);
    EXPECT_NE(legacy, plugin);
    EXPECT_NE(legacy, plugin2);
    void* refused = object;
    EXPECT_EQ(object->queryInterface(&kIidComUnknown, &refused), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(refused, nullptr);

    // One count behind every table: 1 from creation and 4 from the queries.
    auto* first = static_cast<ulma::IMpPlugin*>(plugin);
    // Five references become six here, and the six releases that follow count 5, 4, 3, 2, 1, 0.
    // The legacy table is released twice though it was queried once, which works only because the
    // tables share one count. No pointer may be used after the last release.
    EXPECT_EQ(first->addRef(), 6);
    EXPECT_EQ(static_cast<ulma::IMpLegacyInitialization*>(legacy)->release(), 5);
    EXPECT_EQ(first->release(), 4);
    EXPECT_EQ(static_cast<ulma::IMpUnknown*>(unknown)->release(), 3);
    EXPECT_EQ(static_cast<ulma::IMpLegacyInitialization*>(legacy)->release(), 2);
    EXPECT_EQ(static_cast<ulma::IMpPlugin2*>(plugin2)->release(), 1);
    EXPECT_EQ(object->release(), 0);
}

TEST_P(AudioPlugin, AnswersItsPlainOperationsThroughBothPluginTables) {
    ulma::IMpUnknown* object = nullptr;
    ASSERT_EQ(library.factory().createPlugin(GetParam(), ulma::PLUGIN_SUBTYPE_AUDIO, &object), 0);
    // A plain cast is enough, since the creation function hands out the IMpPlugin2 table, as the
    // test above checks.
    auto* plugin2 = static_cast<ulma::IMpPlugin2*>(object);
    void* found = nullptr;
    ASSERT_EQ(object->queryInterface(&ulma::kIidMpPlugin, &found), 0);
    auto* plugin = static_cast<ulma::IMpPlugin*>(found);
    std::vector<float> buffer(64);
    EXPECT_EQ(plugin->activate(), 0);
    EXPECT_EQ(plugin2->activate(), 0);
    EXPECT_EQ(plugin->attachBuffer(0, buffer.data()), 0);
    // Pins 0 to 3 exist, so 4 and -1 below are the nearest indices outside on either side. The
    // same memory serves as pin 0 and pin 3, so the later look at buffer[0] covers the output.
    EXPECT_EQ(plugin2->attachBuffer(3, buffer.data()), 0);
    EXPECT_EQ(plugin->attachBuffer(4, buffer.data()), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(plugin2->attachBuffer(-1, buffer.data()), ulma::MP_RESULT_FAIL);
    EXPECT_EQ(plugin->auxiliaryCall(1, 2, 3), 0);
    EXPECT_EQ(plugin2->auxiliaryCall(1, 2, 3), 0);
    EXPECT_EQ(plugin2->bindHost(nullptr), ulma::MP_RESULT_UNSUPPORTED);
    // Without events a new plug-in asks to sleep and leaves its output alone.
    std::fill(buffer.begin(), buffer.end(), 0.5f);
    plugin->processBlock(16, nullptr);
    plugin2->processBlock(0, nullptr);
    EXPECT_EQ(buffer[0], 0.5f);
    EXPECT_EQ(plugin->release(), 1);
    EXPECT_EQ(object->release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Filters, AudioPlugin,
                         testing::Values(u"Orvo Sinc Lowpass Filter", u"Orvo Sinc Highpass Filter"),
                         [](const auto& info) {
                             // Index 10 is the first letter after "Orvo Sinc ", so L or H tells
                             // the two apart. The identifiers themselves contain blanks, which a
                             // test name may not.
                             return std::string(info.param[10] == u'L' ? "Lowpass" : "Highpass");
                         });

// --- The view's tables --------------------------------------------------------

TEST(View, HandsOutTheUserInterfaceAndTheGraphicsTableOnOneCount) {
    ulma_test::ModuleLibrary library{CORDWATCH_DLL};
    ulma::IMpUnknown* object = nullptr;
    ASSERT_EQ(library.factory().createPlugin(u"Orvo Cordwatch", ulma::PLUGIN_SUBTYPE_GUI, &object), 0);
    ASSERT_NE(object, nullptr);
    for (const ulma::MpGuid* iid : {&ulma::kIidMpUnknown, &ulma::kIidMpUserInterface2, &ulma::kIidMpUserInterface2B}) {
        void* found = nullptr;
        ASSERT_EQ(object->queryInterface(iid, &found), 0);
        EXPECT_EQ(found, static_cast<void*>(object));
    }
    void* graphics = nullptr;
    for (const ulma::MpGuid* iid :
         {&ulma::kIidMpGraphics, &ulma::kIidMpGraphics2, &ulma::kIidMpGraphics3, &ulma::kIidMpGraphics4}) {
        void* found = nullptr;
        ASSERT_EQ(object->queryInterface(iid, &found), 0);
        EXPECT_NE(found, static_cast<void*>(object));
        // From the second round on, the table must be the one found before: all four graphics
        // identifiers share one address, which differs from the user interface's.
        if (graphics) {
            EXPECT_EQ(found, graphics);
        }
        graphics = found;
    }
    void* refused = object;
    EXPECT_EQ(object->queryInterface(&kIidComUnknown, &refused), ulma::MP_RESULT_UNSUPPORTED);
    EXPECT_EQ(refused, nullptr);
    // 1 from creation and 7 from the queries, through either table.
    auto* gfx = static_cast<ulma_gui_api::IMpGraphics4*>(graphics);
    // One from creation, three from the first loop and four from the second make 8, so this
    // answers 9. The releases then count 8 to 5 through the graphics table, 4 to 1 through the
    // object, and the last one goes through the graphics table again.
    EXPECT_EQ(gfx->addRef(), 9);
    for (int32_t count = 8; count > 4; --count) EXPECT_EQ(gfx->release(), count);
    for (int32_t count = 4; count > 0; --count) EXPECT_EQ(object->release(), count);
    EXPECT_EQ(gfx->release(), 0);
}

}  // namespace
