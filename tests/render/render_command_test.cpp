// `ovmhost render` as a user runs it, on the shipped modules: the image it
// writes, read back with cairo, and every way it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_pixels.h"
#include "run_ovmhost.h"

namespace {

namespace fs = std::filesystem;
using render_test::Box;
using render_test::countDark;
using render_test::readPng;
using render_test::RunResult;

// MODULE_DIR has to be a string literal, because it is joined to the file name at compile time.
const std::string kCordwatch = MODULE_DIR "/Cordwatch.ovm";
const std::string kTapwell = MODULE_DIR "/Tapwell.ovm";
const std::string kPlugin = "Orvo Cordwatch";

// What the host tells the view about the patch it shows, as documented.
const std::string kDocumentedPatch =
    "ovmhost patch: 1 module, 1 cable\n"
    "module 1 \"Orvo Cordwatch\" from Cordwatch.ovm\n"
    "cable 1 host \"PatchCables\" -> module 1 \"Orvo Cordwatch\" pin 0 (blob)";

// Each test works in a folder of its own, which holds nothing else at the end.
class RenderCommand : public testing::Test {
protected:
    // The process id keeps test programs running at the same time apart, and the test name keeps
    // the tests of one program apart. The folder is cleared first, in case an earlier run with the
    // same id left files that filesLeft would report.
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        // Parameterized tests have slashes in their names, which would make nested folders: suite
        // "Cases/RenderSize" becomes "Cases_RenderSize".
        for (char& c : name)
            if (c == '/') c = '_';
        scratch = fs::path(testing::TempDir()) / ("ovmhost-render-" + std::to_string(getpid())) / name;
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        output = scratch / "view.png";
    }
    void TearDown() override { fs::remove_all(scratch); }

    // Binary mode lets zero bytes and line ends through unchanged. The temporary stream closes at
    // the end of its statement, so the file is complete before a command reads it.
    fs::path writeFile(const std::string& name, const std::string& bytes) {
        const fs::path file = scratch / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    // The arguments are those after the subcommand; the vector is taken by value so that "render"
    // can be put in front of it.
    RunResult render(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "render");
        return render_test::runOvmhost(arguments, scratch);
    }
    // Renders `cables` (bytes of a file) at `size` and answers the image.
    render_test::Surface renderCables(const std::string& cables, const std::string& size = "300x120") {
        // Both the cables file and the image are removed again, so a test can call this twice and
        // an image found belongs to the latest run. The pixels are already in memory by then. The
        // checks are EXPECT because ASSERT needs a function returning void; after a failed run the
        // result may be null, which callers must check before using it.
        const fs::path file = writeFile("cables.bin", cables);
        const RunResult result =
            render({kCordwatch, "--plugin", kPlugin, "--cables", file.string(), "--size", size, "-o", output});
        EXPECT_TRUE(result.exited) << "crashed";
        EXPECT_EQ(result.status, 0) << result.err;
        fs::remove(file);
        auto image = readPng(output);
        fs::remove(output);
        return image;
    }
    // Lists files and folders directly in scratch, without descending. The directory order is
    // unspecified, so compare the whole list only when at most one name is expected.
    std::vector<std::string> filesLeft() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path scratch;
    fs::path output;
};

TEST_F(RenderCommand, DrawsTheHostsPatchDescriptionByDefault) {
    const RunResult result = render({kCordwatch, "--plugin", kPlugin, "--size", "320x200", "-o", output});
    ASSERT_TRUE(result.exited) << "crashed";
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the output open.
    EXPECT_EQ(result.out.rfind("wrote " + output.string() + ": 320x200 pixels, \"Orvo Cordwatch\"", 0), 0u)
        << result.out;

    const auto image = readPng(output);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), 320);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), 200);
    // The box is the whole image, so every dark pixel counts as inside. On a blank image the
    // bounds stay all zero, which would pass the left and top checks below; the checks on the
    // count and on the bottom edge are the ones that fail then.
    const auto dark = countDark(image.get(), Box{0, 0, 320, 200});
    EXPECT_GT(dark.inside, 300) << "three lines of text";
    EXPECT_LT(dark.bounds.left, 4) << "text starts at the view's left edge";
    EXPECT_LT(dark.bounds.top, 6) << "and at its top";
    EXPECT_GT(dark.bounds.bottom, 3 * 12) << "three lines";
    EXPECT_LT(dark.bounds.bottom, 200 / 2) << "and no more";
    EXPECT_EQ(filesLeft(), std::vector<std::string>{"view.png"}) << "no partial file left behind";
}

// Renders once without --cables and once with the documented text as the cables file, then
// compares the two images. The first image must be loaded before renderCables runs, because that
// call writes to the same output path and deletes it afterwards.
TEST_F(RenderCommand, TheDefaultIsTheDocumentedPatchDescription) {
    const RunResult result = render({kCordwatch, "--plugin", kPlugin, "-o", output});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto byDefault = readPng(output);
    ASSERT_NE(byDefault, nullptr);
    // The size has to be the one used when --size is absent, 400x300, which the first RenderSize
    // case checks. The loops below read exactly that area from both images.
    const auto documented = renderCables(kDocumentedPatch, "400x300");
    ASSERT_NE(documented, nullptr);
    int differing = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            // Only the colours are compared, so a difference in alpha alone does not count.
            const auto a = render_test::pixelAt(byDefault.get(), x, y);
            const auto b = render_test::pixelAt(documented.get(), x, y);
            differing += (a.r != b.r || a.g != b.g || a.b != b.b) ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
}

// The arguments are a list so that a case can leave the option out, give it as two arguments, or
// join it with an equals sign.
struct SizeCase {
    std::vector<std::string> sizeArguments;
    int width;
    int height;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; it makes a failing case print as, say, 64x480.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class RenderSize : public RenderCommand, public testing::WithParamInterface<SizeCase> {};

TEST_P(RenderSize, GivesAnImageOfThatSize) {
    std::vector<std::string> arguments{kCordwatch, "--plugin", kPlugin, "-o", output};
    arguments.insert(arguments.end(), GetParam().sizeArguments.begin(), GetParam().sizeArguments.end());
    const RunResult result = render(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto image = readPng(output);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), GetParam().width);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), GetParam().height);
}

// The empty list checks the default size. "0123X045" must give 123 by 45, so leading zeros do not
// mean octal (that would be 83 by 37) and a capital X separates too. 1 and 8192 are the ends of
// the accepted range.
INSTANTIATE_TEST_SUITE_P(Cases, RenderSize,
                         testing::Values(SizeCase{{}, 400, 300}, SizeCase{{"--size", "1x1"}, 1, 1},
                                         SizeCase{{"--size", "64x480"}, 64, 480},
                                         SizeCase{{"--size=0123X045"}, 123, 45},
                                         SizeCase{{"--size", "8192x2"}, 8192, 2}));

TEST_F(RenderCommand, DrawsTheCablesFileInsideTheView) {
    // The image is narrow enough that the third line should wrap, so the test sets only a lower
    // limit on the height of the text.
    const auto image =
        renderCables("1:0 -> 2:1\n2:0 -> 3:0\nlong enough to wrap over the width of the view", "140x100");
    ASSERT_NE(image, nullptr);
    const auto dark = countDark(image.get(), Box{0, 0, 140, 100});
    EXPECT_GT(dark.inside, 200);
    EXPECT_GT(dark.bounds.bottom, 3 * 12) << "three lines, or more with wrapping";
    EXPECT_LT(dark.bounds.top, 6);
}

// An empty file is not the same as no --cables option: falling back to the default description
// would draw text and fail here. Only pure opaque white passes, so even a faint antialiased edge
// would be counted.
TEST_F(RenderCommand, AnEmptyCablesFileGivesABlankImage) {
    const auto image = renderCables("", "90x60");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), 90);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), 60);
    EXPECT_EQ(render_test::countNotWhite(image.get()), 0);
}

// The bytes are held in a std::string because a plain C string would end at the first zero byte.
struct VisibleBytesCase {
    const char* name;
    std::string cables;
};
void PrintTo(const VisibleBytesCase& c, std::ostream* out) { *out << c.name; }

class RenderVisibleBytes : public RenderCommand, public testing::WithParamInterface<VisibleBytesCase> {};

// The plain text is the baseline, and both images have the same size. If the odd bytes were
// silently dropped, the two would look alike and both limits would fail; if the text stopped at
// them, the marked line would end further left than the plain one. Passing takes at least 21 more
// dark pixels and a right edge at least 11 pixels further on.
TEST_P(RenderVisibleBytes, ShowsThemAndTheTextAfterThem) {
    const auto plain = renderCables("cable 1 -> 2");
    const auto marked = renderCables(GetParam().cables);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(marked, nullptr);
    const auto plainDark = countDark(plain.get(), Box{0, 0, 300, 120});
    const auto markedDark = countDark(marked.get(), Box{0, 0, 300, 120});
    EXPECT_GT(markedDark.inside, plainDark.inside + 20);
    EXPECT_GT(markedDark.bounds.right, plainDark.bounds.right + 10) << "the text goes on after the marks";
}

// The explicit lengths keep the zero bytes: 7 + 3 + 5 = 15 for the first case and 1 + 12 = 13 for
// the second. A wrong length would cut the text or read past the literal. E2 82 and F0 9F start
// sequences of three and four bytes that never finish, and ED A0 80 would encode the surrogate
// U+D800. The case names become part of the test names, so they must be unique and contain only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderVisibleBytes,
    testing::Values(VisibleBytesCase{"ZeroBytes", std::string("cable 1\0\0\0 -> 2", 15)},
                    VisibleBytesCase{"ZeroByteFirst", std::string("\0cable 1 -> 2", 13)},
                    VisibleBytesCase{"InvalidUtf8", "cable 1\xFF\xFE\xC0 -> 2"},
                    VisibleBytesCase{"TruncatedSequences", "cable 1\xE2\x82 \xF0\x9F -> 2"},
                    VisibleBytesCase{"EncodedSurrogate", "cable 1\xED\xA0\x80 -> 2"}),
    [](const auto& info) { return info.param.name; });

// The message goes through the same expansion as the arguments and may be just a part of the
// expected line. Cases that end without a status expect 1.
struct ErrorCase {
    const char* name;
    // {module}, {out} and {scratch} stand for those paths.
    std::vector<std::string> arguments;
    std::string message;  // found in the one line on stderr
    int status = 1;       // 2 for a value its option does not take
};
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class RenderRefuses : public RenderCommand, public testing::WithParamInterface<ErrorCase> {
protected:
    // The base class must run first, as it creates the scratch folder these are written to.
    // big.txt holds 1048577 bytes, one more than the limit named in the error message. Anything
    // added here must also be added to the names the test below accepts as left over.
    void SetUp() override {
        RenderCommand::SetUp();
        writeFile("text.txt", "not a module");
        writeFile("big.txt", std::string((1 << 20) + 1, 'x'));
        fs::create_directory(scratch / "folder");
    }
    // Replaces every occurrence of each key; the message for a missing output folder, for example,
    // holds {scratch} twice. The search starts from the beginning after each replacement, so a
    // value must not contain its own key or the loop would never end.
    std::string expand(std::string text) const {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{cordwatch}", kCordwatch}, {"{tapwell}", kTapwell},
              {"{out}", output.string()}, {"{scratch}", scratch.string()}}) {
            for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        }
        return text;
    }
};

TEST_P(RenderRefuses, WithOneMessageAFailureStatusAndNoImage) {
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) arguments.push_back(expand(argument));
    const RunResult result = render(arguments);
    ASSERT_TRUE(result.exited) << "crashed";
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_NE(result.err.find(expand(GetParam().message)), std::string::npos) << result.err;
    // Exactly one line end means one complete line: a second message or a missing final newline
    // both fail.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(output));
    // Looks beyond the output path for partial files, and for a "nowhere" folder created by the
    // case that writes into a missing one. Only what SetUp placed here may remain.
    for (const std::string& name : filesLeft())
        EXPECT_TRUE(name == "text.txt" || name == "big.txt" || name == "folder") << "left behind: " << name;
}

// Messages are matched as substrings, so NotAModule, which stops after the colon, accepts whatever
// reason follows. SizeTooLarge is one above the limit, and SizeHuge does not even fit in 64 bits
// yet must get the same range message rather than wrap round to a valid width. A malformed size
// gets the other message, and both kinds end with status 2. /dev/zero never reaches an end, so
// that case can finish only if reading stops once the limit is passed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderRefuses,
    testing::Values(
        ErrorCase{"UnknownPlugin",
                  {"{cordwatch}", "--plugin", "Orvo Nothing", "-o", "{out}"},
                  "ovmhost render: {cordwatch}: no plug-in \"Orvo Nothing\"; its plug-ins: \"Orvo Cordwatch\""},
        ErrorCase{"PluginWithoutGuiSection",
                  {"{tapwell}", "--plugin", "Orvo Sinc Lowpass Filter", "-o", "{out}"},
                  "{tapwell}: plug-in \"Orvo Sinc Lowpass Filter\" has no GUI section; plug-ins with one: none "
                  "(all plug-ins: \"Orvo Sinc Lowpass Filter\" and \"Orvo Sinc Highpass Filter\")"},
        ErrorCase{"SizeZero",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size", "0x300", "-o", "{out}"},
                  "--size 0x300: width and height must be 1 to 8192 pixels", 2},
        ErrorCase{"SizeTooLarge",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size", "400x8193", "-o", "{out}"},
                  "--size 400x8193: width and height must be 1 to 8192 pixels", 2},
        ErrorCase{"SizeHuge",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size", "99999999999999999999x1", "-o", "{out}"},
                  "width and height must be 1 to 8192 pixels", 2},
        ErrorCase{"SizeOneNumber",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size", "400", "-o", "{out}"},
                  "--size \"400\" is not WIDTHxHEIGHT in pixels, such as 400x300", 2},
        ErrorCase{"SizeNegative",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size=-400x300", "-o", "{out}"},
                  "is not WIDTHxHEIGHT", 2},
        ErrorCase{"SizeFraction",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size", "400.5x300", "-o", "{out}"},
                  "is not WIDTHxHEIGHT", 2},
        ErrorCase{"SizeThreeParts",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size", "4x3x2", "-o", "{out}"},
                  "is not WIDTHxHEIGHT", 2},
        ErrorCase{"SizeMissingHeight",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--size", "400x", "-o", "{out}"},
                  "is not WIDTHxHEIGHT", 2},
        ErrorCase{"MissingCablesFile",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--cables", "{scratch}/none.txt", "-o", "{out}"},
                  "cannot read --cables file \"{scratch}/none.txt\": No such file or directory"},
        ErrorCase{"CablesFolder",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--cables", "{scratch}/folder", "-o", "{out}"},
                  "cannot read --cables file \"{scratch}/folder\": it is a directory"},
        ErrorCase{"CablesTooLarge",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--cables", "{scratch}/big.txt", "-o", "{out}"},
                  "it holds more than the 1048576 bytes a view is given"},
        ErrorCase{"CablesFromAnEndlessDevice",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "--cables", "/dev/zero", "-o", "{out}"},
                  "cannot read --cables file \"/dev/zero\": it holds more than the 1048576 bytes a view is given"},
        ErrorCase{"MissingModule",
                  {"{scratch}/NoSuch.ovm", "--plugin", "Orvo Cordwatch", "-o", "{out}"},
                  "ovmhost render: {scratch}/NoSuch.ovm: no such file"},
        ErrorCase{"NotAModule",
                  {"{scratch}/text.txt", "--plugin", "Orvo Cordwatch", "-o", "{out}"},
                  "ovmhost render: {scratch}/text.txt: "},
        // A test module whose object under subtype 2 is no view at all.
        ErrorCase{"NotAView",
                  {PROBE_MODULE, "--plugin", "Ulma Test Panel", "-o", "{out}"},
                  "the GUI object of \"Ulma Test Panel\" does not answer IMpUserInterface2B"},
        ErrorCase{"OutputFolderMissing",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "-o", "{scratch}/nowhere/view.png"},
                  "cannot write \"{scratch}/nowhere/view.png\": no folder \"{scratch}/nowhere\""},
        ErrorCase{"OutputIsAFolder",
                  {"{cordwatch}", "--plugin", "Orvo Cordwatch", "-o", "{scratch}/folder"},
                  "cannot write \"{scratch}/folder\": it is a directory"}),
    [](const auto& info) { return info.param.name; });

// RenderRefuses starts without an image, so it cannot show whether a failed run touches an
// existing one. Here the old file is in place first, and its bytes must be unchanged afterwards.
TEST_F(RenderCommand, AFailureLeavesAnEarlierImageAsItWas) {
    writeFile("view.png", "the image from before");
    const RunResult result = render({kCordwatch, "--plugin", "Orvo Nothing", "-o", output});
    EXPECT_EQ(result.status, 1);
    std::ifstream in(output, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "the image from before");
}

TEST_F(RenderCommand, ASuccessReplacesAnEarlierImage) {
    // This text is no PNG, so readPng would answer null if the old file were still there.
    writeFile("view.png", "the image from before");
    const RunResult result = render({kCordwatch, "--plugin", kPlugin, "--size", "20x10", "-o", output});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto image = readPng(output);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), 20);
    // The new image must be the only entry, so no temporary file or backup of the old one may
    // remain.
    EXPECT_EQ(filesLeft(), std::vector<std::string>{"view.png"});
}

}  // namespace
