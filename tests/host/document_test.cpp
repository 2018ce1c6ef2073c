// The description document parser: the model it builds from the shipped and
// fixture documents, and its refusal of documents that are not plug-in lists.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "ovmhost/module_document.h"
#include "ovmhost/module_error.h"
#include "ulma_test/fixture_paths.h"

namespace {

using namespace ovmhost;

// Runs parseModuleDocument over documents read from disk and over inline XML, and compares the
// resulting model with expected values. File-based tests go through parseFile, then check plug-ins
// and objects, with expectPins comparing the pins one by one. Inline tests cover what the parser
// keeps of unknown content and, in a table of malformed texts, which error it raises. The last
// tests fill in a PinInfo by hand, because range() and defaultNumber() work from the pin's stored
// text and need no parser.
std::string readFile(const std::string& path) {
    // Binary mode hands the parser the bytes as stored; text mode would turn \r\n into \n on
    // Windows.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path serves twice: to open the file, and as the name that the parser stores in the document
// and puts into its errors.
ModuleDocument parseFile(const char* path) { return parseModuleDocument(readFile(path), path); }

struct ExpectedPin {
    std::string name;
    PinDirection direction;
    PinDataType type;
    bool audio;
    std::optional<std::string> defaultValue;
    std::optional<std::string> metadata;
    // In the tables here an audio-rate float expects 5, another float 6, an int 8 and a blob 10,
    // so the code depends on the rate as well as on the data type.
    int32_t typeCode;
};

void expectPins(const ObjectInfo& object, const std::vector<ExpectedPin>& expected) {
    // Stops the helper before the loop could index past the shorter list. A fatal failure returns
    // only from this function, so the calling test carries on with its next statement.
    ASSERT_EQ(object.pins.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PinInfo& pin = object.pins[i];
        // Adds the pin number to any failure in this pass, since the checks below share the same
        // source lines for each pin.
        SCOPED_TRACE("pin " + std::to_string(i));
        // Pins are numbered by their position in the document, starting from 0.
        EXPECT_EQ(pin.pinIndex, static_cast<int32_t>(i));
        EXPECT_EQ(pin.name, expected[i].name);
        EXPECT_EQ(pin.direction, expected[i].direction);
        EXPECT_EQ(pin.dataType, expected[i].type);
        EXPECT_EQ(pin.isAudio(), expected[i].audio);
        EXPECT_EQ(pin.defaultValue, expected[i].defaultValue);
        EXPECT_EQ(pin.metadata, expected[i].metadata);
        EXPECT_EQ(pin.typeCode(), expected[i].typeCode);
    }
}

// Both filters are held to this one table. The two metadata spellings, a bare pair and one led by
// the word range, are stored unchanged here and only interpreted by range().
const std::vector<ExpectedPin> kFilterPins{
    {"Signal", PinDirection::In, PinDataType::Float, true, std::nullopt, std::nullopt, 5},
    {"Pitch kHz", PinDirection::In, PinDataType::Float, false, "1", "1,20", 6},
    {"Taps", PinDirection::In, PinDataType::Int, false, "171", "range 7, 171", 8},
    {"Output", PinDirection::Out, PinDataType::Float, true, std::nullopt, std::nullopt, 5},
};

TEST(TapwellDocument, DescribesBothFiltersWithTheirFourPins) {
    const ModuleDocument document = parseFile(ulma_test::kTapwellDocument);
    ASSERT_EQ(document.plugins.size(), 2u);
    const char* ids[] = {"Orvo Sinc Lowpass Filter", "Orvo Sinc Highpass Filter"};
    const char* names[] = {"Sinc Lowpass Filter", "Sinc Highpass Filter"};
    for (int i = 0; i < 2; ++i) {
        const PluginInfo& plugin = document.plugins[i];
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(plugin.id, ids[i]);
        // Widens the id one char at a time, which equals a real UTF-8 to UTF-16 conversion only
        // for ASCII ids such as these two.
        EXPECT_EQ(plugin.id16, std::u16string(plugin.id.begin(), plugin.id.end()));
        EXPECT_EQ(plugin.name, names[i]);
        EXPECT_EQ(plugin.category, "Filters");
        EXPECT_TRUE(plugin.simdOverwritesBufferEnd);
        EXPECT_TRUE(plugin.otherAttributes.empty());
        // A section that is neither Audio nor GUI is kept by name only and does not count as an
        // object, so objects still has size 1.
        EXPECT_EQ(plugin.otherSections, std::vector<std::string>{"Controller"});
        ASSERT_EQ(plugin.objects.size(), 1u);
        ASSERT_NE(plugin.audio(), nullptr);
        EXPECT_EQ(plugin.gui(), nullptr);
        EXPECT_EQ(plugin.audio()->subtype(), 0);
        expectPins(*plugin.audio(), kFilterPins);
        // Compares addresses, not contents: findPlugin points into the document's own list, so the
        // result may not outlive the document.
        EXPECT_EQ(&document.plugins[i], document.findPlugin(ids[i]));
    }

    const PinInfo* taps = document.findPlugin("Orvo Sinc Highpass Filter")->audio()->findPin("Taps");
    ASSERT_NE(taps, nullptr);
    EXPECT_EQ(taps->pinIndex, 2);
    // The metadata "range 7, 171" yields the bounds 7 and 171, and the separate default text "171"
    // yields the number 171, here equal to the upper bound.
    ASSERT_TRUE(taps->range());
    EXPECT_EQ(taps->range()->low, 7);
    EXPECT_EQ(taps->range()->high, 171);
    EXPECT_EQ(taps->defaultNumber(), 171);
    const PinInfo* pitch = document.plugins[0].audio()->findPin("Pitch kHz");
    ASSERT_NE(pitch, nullptr);
    ASSERT_TRUE(pitch->range());
    EXPECT_EQ(pitch->range()->low, 1);
    EXPECT_EQ(pitch->range()->high, 20);
    EXPECT_EQ(pitch->defaultNumber(), 1);
    // The Signal pin has no metadata, so it has no range at all rather than one from 0 to 0.
    EXPECT_EQ(document.plugins[0].audio()->findPin("Signal")->range(), std::nullopt);
    // Lookups by pin name and plug-in id are case-sensitive, and a miss gives null, which callers
    // must check before using the result.
    EXPECT_EQ(document.plugins[0].audio()->findPin("pitch khz"), nullptr);
    EXPECT_EQ(document.findPlugin("orvo sinc lowpass filter"), nullptr);
}

TEST(CordwatchDocument, DescribesOneGuiObjectWithItsPrivateBlobPin) {
    const ModuleDocument document = parseFile(ulma_test::kCordwatchDocument);
    ASSERT_EQ(document.plugins.size(), 1u);
    const PluginInfo& plugin = document.plugins[0];
    EXPECT_EQ(plugin.id, "Orvo Cordwatch");
    EXPECT_EQ(plugin.name, "Cordwatch");
    EXPECT_EQ(plugin.category, "Diagnostic");
    EXPECT_FALSE(plugin.simdOverwritesBufferEnd);
    EXPECT_TRUE(plugin.otherSections.empty());
    // A plug-in with only a GUI section answers null for audio(), the reverse of the filters
    // above.
    EXPECT_EQ(plugin.audio(), nullptr);
    ASSERT_NE(plugin.gui(), nullptr);
    EXPECT_EQ(plugin.gui()->subtype(), 2);
    EXPECT_EQ(plugin.gui()->attribute("graphicsApi"), "UlmaGui");
    expectPins(*plugin.gui(), {{"", PinDirection::In, PinDataType::Blob, false, std::nullopt, std::nullopt, 10}});
    const PinInfo& pin = plugin.gui()->pins[0];
    EXPECT_EQ(pin.attribute("private"), "true");
    EXPECT_EQ(pin.attribute("hostConnect"), "PatchCables");
    // attribute() finds these by name, while the list also fixes their document order. The data
    // type is absent from it because it has its own field. The extra parentheses keep the macro
    // from splitting the braces at their commas.
    EXPECT_EQ(pin.otherAttributes, (AttributeList{{"private", "true"}, {"hostConnect", "PatchCables"}}));
}

TEST(ProbeDocument, ParsesAsWritten) {
    const ModuleDocument document = parseFile(ulma_test::kProbeGoodDocument);
    // The name passed to the parser is kept as given, with its directory.
    EXPECT_EQ(document.file, ulma_test::kProbeGoodDocument);
    ASSERT_EQ(document.plugins.size(), 2u);
    ASSERT_NE(document.plugins[0].audio(), nullptr);
    expectPins(*document.plugins[0].audio(),
               {{"In", PinDirection::In, PinDataType::Float, true, std::nullopt, std::nullopt, 5},
                {"Gain", PinDirection::In, PinDataType::Float, false, "0.5", "0,2", 6},
                {"Steps", PinDirection::In, PinDataType::Int, false, "3", "range 1, 8", 8},
                {"Out", PinDirection::Out, PinDataType::Float, true, std::nullopt, std::nullopt, 5}});
    ASSERT_NE(document.plugins[1].gui(), nullptr);
    EXPECT_EQ(document.plugins[1].gui()->pins.size(), 1u);
}

TEST(Document, KeepsUnknownAttributesAndSectionsInOrder) {
    // The GUI section is placed before the Audio section on purpose: objects must come out in
    // document order, not in a fixed order of kinds.
    const ModuleDocument document = parseModuleDocument(
        "<PluginList><Plugin id='P' vendor='V' help='H'><Extra/><GUI a='1' b='2'/><Audio>"
        "<Pin datatype='int' direction='in' name='n' x='y'/></Audio></Plugin></PluginList>",
        "inline.xml");
    const PluginInfo& plugin = document.plugins.at(0);
    // Only attributes without a field of their own land here, so id is left out while vendor and
    // help stay in the order written.
    EXPECT_EQ(plugin.otherAttributes, (AttributeList{{"vendor", "V"}, {"help", "H"}}));
    EXPECT_EQ(plugin.otherSections, std::vector<std::string>{"Extra"});
    ASSERT_EQ(plugin.objects.size(), 2u);
    EXPECT_EQ(plugin.objects[0].kind, ObjectKind::Gui);
    // The section's attributes are all kept on the object, a='1' before b='2'.
    EXPECT_EQ(plugin.objects[0].attributes, (AttributeList{{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(plugin.objects[0].pins.empty());
    // Of the pin's four attributes, datatype, direction and name are read into fields, which
    // leaves x alone.
    EXPECT_EQ(plugin.objects[1].pins.at(0).otherAttributes, (AttributeList{{"x", "y"}}));
    EXPECT_EQ(plugin.objects[1].pins.at(0).direction, PinDirection::In);
}

// A list without plug-ins is a valid document, and the XML declaration and the line ends around
// the root do not disturb it.
TEST(Document, EmptyPluginListHasNoPlugins) {
    EXPECT_TRUE(parseModuleDocument("<?xml version=\"1.0\" ?>\r\n<PluginList/>\r\n", "x").plugins.empty());
}

struct MalformedCase {
    const char* name;
    const char* text;
    const char* detail;  // part of the message naming the fault
};

// gtest finds this by argument-dependent lookup and uses it to print the parameter; otherwise it
// would fall back to dumping the struct's bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedDocument : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDocument, IsRefusedNamingFileAndFault) {
    const MalformedCase& c = GetParam();
    try {
        parseModuleDocument(c.text, "dir/Broken.ovm");
        // Reached only if the parser returns normally. An exception of another type is not caught
        // below and fails the test as well.
        FAIL() << "accepted";
    } catch (const ModuleError& error) {
        EXPECT_EQ(error.fault(), ModuleFault::MalformedDocument);
        EXPECT_EQ(error.file(), "dir/Broken.ovm");
        const std::string message = error.what();
        // Searching backwards from position 0 can match only at position 0, so this is a
        // starts-with test. It fixes the file name and the fault text, while the case's detail may
        // stand anywhere in the message.
        EXPECT_EQ(message.rfind("dir/Broken.ovm: malformed description document: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDocument,
    testing::Values(
        MalformedCase{"Empty", "", "No document element found"},
        MalformedCase{"Text", "just some text", "No document element found"},
        MalformedCase{"MismatchedTags", "<PluginList>\r\n<Plugin id='a'>\r\n</PluginList>", "line 3"},
        MalformedCase{"Unclosed", "<PluginList><Plugin id='a'>", "line 1"},
        MalformedCase{"BadAttributeSyntax", "<PluginList><Plugin id=a/></PluginList>", "line 1"},
        MalformedCase{"WrongRoot", "<Plugins/>", "<Plugins>"},
        MalformedCase{"TwoRoots", "<PluginList/><PluginList/>", "more than one root"},
        MalformedCase{"UnexpectedElement", "<PluginList><Module/></PluginList>", "<Module>"},
        MalformedCase{"NoId", "<PluginList><Plugin name='x'/></PluginList>", "no id"},
        MalformedCase{"EmptyId", "<PluginList><Plugin id=''/></PluginList>", "no id"},
        MalformedCase{"DuplicateId", "<PluginList><Plugin id='a'/>\n<Plugin id='a'/></PluginList>",
                      "line 2: plug-in id \"a\" is used twice"},
        MalformedCase{"TwoAudioSections", "<PluginList><Plugin id='a'><Audio/><Audio/></Plugin></PluginList>",
                      "two <Audio>"},
        MalformedCase{"TwoGuiSections", "<PluginList><Plugin id='a'><GUI/><GUI/></Plugin></PluginList>",
                      "two <GUI>"},
        MalformedCase{"NotAPin", "<PluginList><Plugin id='a'><Audio><Wire/></Audio></Plugin></PluginList>",
                      "<Wire>"},
        MalformedCase{"PinWithoutType", "<PluginList><Plugin id='a'><Audio><Pin/></Audio></Plugin></PluginList>",
                      "pin 0: no datatype"},
        MalformedCase{"UnknownType",
                      "<PluginList><Plugin id='a'><Audio><Pin datatype='float'/><Pin datatype='double'/>"
                      "</Audio></Plugin></PluginList>",
                      "pin 1: unknown datatype \"double\""},
        MalformedCase{"PinFaultOnALaterLine",
                      "<PluginList>\n<Plugin id='a'>\n<Audio>\n<Pin datatype='float'/>\n"
                      "<Pin datatype='float'\n rate='video'/>\n</Audio></Plugin></PluginList>",
                      "line 5: pin 1: unknown rate \"video\""},
        MalformedCase{"UnknownDirection",
                      "<PluginList><Plugin id='a'><Audio><Pin datatype='float' direction='up'/></Audio>"
                      "</Plugin></PluginList>",
                      "unknown direction \"up\""},
        MalformedCase{"UnknownRate",
                      "<PluginList><Plugin id='a'><Audio><Pin datatype='float' rate='video'/></Audio>"
                      "</Plugin></PluginList>",
                      "unknown rate \"video\""},
        MalformedCase{"AudioRateInt",
                      "<PluginList><Plugin id='a'><Audio><Pin datatype='int' rate='audio'/></Audio>"
                      "</Plugin></PluginList>",
                      "only float pins carry audio"},
        MalformedCase{"FlagNotBoolean", "<PluginList><Plugin id='a' simdOverwritesBufferEnd='yes'/></PluginList>",
                      "simdOverwritesBufferEnd is \"yes\""},
        MalformedCase{"IdNotUtf8", "<PluginList><Plugin id='\xC3('/></PluginList>", "not UTF-8"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

struct RangeCase {
    const char* name;
    std::optional<std::string> metadata;
    std::optional<PinRange> expected;
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class PinMetadataRange : public testing::TestWithParam<RangeCase> {};

TEST_P(PinMetadataRange, GivesTwoBoundsOrNothing) {
    // Only the metadata is set, so the outcome cannot depend on a name or default value.
    PinInfo pin;
    pin.metadata = GetParam().metadata;
    const std::optional<PinRange> range = pin.range();
    // Fatal, because the body below reads the expected bounds whenever a range was found; past
    // this point both sides have one or neither does.
    ASSERT_EQ(range.has_value(), GetParam().expected.has_value());
    if (range) {
        EXPECT_EQ(range->low, GetParam().expected->low);
        EXPECT_EQ(range->high, GetParam().expected->high);
    }
}

// A range needs exactly two numbers with a comma between them; spaces and a leading word range are
// allowed. "-1.5,2e3" gives -1.5 and 2000, so signs, fractions and exponents count as numbers. A
// third number or a unit after the second, as in "1,20 kHz", voids the whole range instead of
// being cut off.
INSTANTIATE_TEST_SUITE_P(Cases, PinMetadataRange,
                         testing::Values(RangeCase{"Pair", "1,20", PinRange{1, 20}},
                                         RangeCase{"RangeWord", "range 7, 171", PinRange{7, 171}},
                                         RangeCase{"Spaces", " 0 , 1 ", PinRange{0, 1}},
                                         RangeCase{"Fractions", "-1.5,2e3", PinRange{-1.5, 2000}},
                                         RangeCase{"Absent", std::nullopt, std::nullopt},
                                         RangeCase{"Empty", "", std::nullopt},
                                         RangeCase{"OneNumber", "20", std::nullopt},
                                         RangeCase{"WordOnly", "range", std::nullopt},
                                         RangeCase{"Words", "low,high", std::nullopt},
                                         RangeCase{"ThreeNumbers", "1,2,3", std::nullopt},
                                         RangeCase{"TrailingText", "1,20 kHz", std::nullopt}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(PinDefault, IsANumberOnlyWhenItIsOne) {
    PinInfo pin;
    EXPECT_EQ(pin.defaultNumber(), std::nullopt);
    pin.defaultValue = "0.25";
    // Exact comparison works because 0.25 has an exact binary representation.
    EXPECT_EQ(pin.defaultNumber(), 0.25);
    // The whole text has to be a number: the leading 1 is not accepted on its own when an x
    // follows.
    pin.defaultValue = "1x";
    EXPECT_EQ(pin.defaultNumber(), std::nullopt);
    pin.defaultValue = "";
    EXPECT_EQ(pin.defaultNumber(), std::nullopt);
}

}  // namespace
