/*
 * Draws magnitude and group delay of one or several frequency responses over a logarithmic
 * frequency axis and hands the finished image to writePng. Both public functions check their
 * input, build a Canvas, let startPlot bind PLplot to it, draw the magnitude panel and then the
 * delay panel, and call plend before the PNG is written. Frequencies are passed to PLplot as log10
 * values, so whatever is placed on the x axis has to be converted first. PLplot keeps its pen
 * colour, width, line style and character size as global state: the helpers leave some of it
 * changed, callers set what they need before drawing, and two plots must not be drawn at once.
 */
#include "ovmhost/response_plot.h"

#include <cairo.h>
#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ovmhost/output_file.h"
#include "ovmhost/png_file.h"
#include "ovmhost/process_error.h"

namespace ovmhost {

namespace {

// PLplot draws into a cairo image of ours, so that the PNG is written, and
// every write checked, here.
constexpr const char* kDevice = "extcairo";

// Colour map entries.
enum Colour : PLINT { kBackground = 0, kInk = 1, kCurve = 2, kCutoff = 3, kHalf = 4, kLatency = 5, kGrid = 6 };

// Line styles: PLplot's 1 is solid, 2 short dashes, 3 long dashes.
enum Style : PLINT { kSolid = 1, kDashed = 2, kLongDashed = 3 };

// The pattern must take exactly one double. Text beyond 95 characters is cut off, since snprintf
// keeps to the buffer and ends it with a null.
std::string format(const char* pattern, double value) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Four significant digits: 440 gives "440 Hz" and 1500 gives "1.5 kHz". The unit is chosen before
// rounding, so 999.96 becomes "1000 Hz".
std::string hertzText(double hertz) {
    return hertz >= 1000.0 ? format("%.4g kHz", hertz / 1000.0) : format("%.4g Hz", hertz);
}

bool driverAvailable() {
    const char** menu = nullptr;
    const char** names = nullptr;
    PLINT count = 64;
    std::vector<const char*> menuStore(static_cast<std::size_t>(count));
    std::vector<const char*> nameStore(static_cast<std::size_t>(count));
    menu = menuStore.data();
    names = nameStore.data();
    // On entry count is the number of slots in both arrays; on return it is the number of devices
    // found, which bounds the search below.
    plgDevs(&menu, &names, &count);
    for (PLINT i = 0; i < count; ++i)
        if (names[i] && std::string(names[i]) == kDevice) return true;
    return false;
}

// Draws the axes box twice: light grid lines first, then the black frame,
// ticks and numbers over them.
void drawBox(const char* xOptions, const char* yOptions) {
    // Intervals of 0.0 let PLplot choose the tick spacing. The pen is left at ink colour and width
    // 1.0, which the axis labels drawn after this call rely on.
    plcol0(kGrid);
    plwidth(0.5);
    plbox("g", 0.0, 0, "g", 0.0, 0);
    plcol0(kInk);
    plwidth(1.0);
    plbox(xOptions, 0.0, 0, yOptions, 0.0, 0);
}

// A curve with gaps where `y` is NaN.
// The magnitude plot's axes over the current viewport, with the title and
// subtitle above them.
void drawMagnitudeAxes(const ResponsePlotLabels& labels, double xMin, double xMax, double yMin, double yMax) {
    // The viewport must already be set with plvpor, because plwind maps these world coordinates
    // onto it. xMin and xMax are log10 of hertz.
    plwind(xMin, xMax, yMin, yMax);
    // The "l" in the x options makes PLplot treat the coordinates as logarithms, so position 3 is
    // labelled as 10 to the power 3, that is 1000 Hz. The y axis stays linear, with upright
    // numbers.
    drawBox("bcnstl", "bcnstv");
    plmtex("t", 3.2, 0.5, 0.5, labels.title.c_str());
    plschr(0.0, 0.85);
    plmtex("t", 1.4, 0.5, 0.5, labels.subtitle.c_str());
    // Back to full size, or the axis labels here and later text would shrink with the subtitle.
    plschr(0.0, 1.0);
    plmtex("l", 5.0, 0.5, 0.5, "Magnitude (dB)");
    plmtex("b", 2.8, 0.5, 0.5, "Frequency (Hz)");
}

// Splits the curve into runs without NaN and draws each as its own line. For y = 1, 2, NaN, 4,
// NaN, 5, 6 it draws points 0 to 1 and 5 to 6; the lone 4 is left out because a line needs two
// points. Trailing NaNs give an empty run, which ends the loop. y must be at least as long as x.
void drawCurve(const std::vector<PLFLT>& x, const std::vector<PLFLT>& y) {
    std::size_t start = 0;
    while (start < x.size()) {
        while (start < x.size() && std::isnan(y[start])) ++start;
        std::size_t end = start;
        while (end < x.size() && !std::isnan(y[end])) ++end;
        if (end - start >= 2) plline(static_cast<PLINT>(end - start), &x[start], &y[start]);
        start = end;
    }
}

// The three vectors run in parallel, one entry per legend row, and must have equal length: the row
// count comes from texts alone, and PLplot reads that many colours and styles.
void drawLegend(const std::vector<std::string>& texts, const std::vector<PLINT>& colours,
                const std::vector<PLINT>& styles, PLINT position, PLFLT xOffset = 0.02, PLFLT yOffset = 0.03,
                PLFLT textScale = 0.9) {
    const auto n = static_cast<PLINT>(texts.size());
    // These pointers refer to the strings in texts, which stay alive and unchanged for the
    // duration of the call.
    std::vector<const char*> text;
    for (const auto& t : texts) text.push_back(t.c_str());
    // Each row is a line sample only, so the box and symbol arrays of pllegend can be null.
    std::vector<PLINT> options(texts.size(), PL_LEGEND_LINE);
    std::vector<PLINT> textColours(texts.size(), kInk);
    std::vector<PLFLT> widths(texts.size(), 2.0);
    PLFLT width = 0.0;
    PLFLT height = 0.0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, position, xOffset, yOffset, 0.08,
             kBackground, kInk, kSolid, 0, 0, n, options.data(), 1.0, textScale, 2.0, 0.0, textColours.data(),
             text.data(),
             nullptr, nullptr, nullptr, nullptr, colours.data(), styles.data(), widths.data(), nullptr, nullptr,
             nullptr, nullptr);
}

// x is already a log10 value. The style is set back to solid, but colour and width stay changed,
// so callers set their own before the next curve.
void verticalLine(double x, double low, double high, PLINT colour, PLINT style) {
    plcol0(colour);
    pllsty(style);
    plwidth(2.0);
    pljoin(x, low, x, high);
    pllsty(kSolid);
}

// The cairo image PLplot draws into, white to begin with.
struct Canvas {
    cairo_surface_t* surface = nullptr;
    cairo_t* context = nullptr;
    int width;
    int height;

    Canvas(int w, int h) : width(w), height(h) {
        // Checked before any cairo object exists, so this throw has nothing to release.
        if (!driverAvailable())
            throw ProcessError(std::string("PLplot has no \"") + kDevice +
                               "\" driver; install it with: sudo apt-get install plplot-driver-cairo");
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        context = cairo_create(surface);
        // A context created on a failed surface carries the error too, so this one check covers
        // both creations.
        if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
            // The destructor does not run when a constructor throws, so both objects are released
            // by hand here, after the reason has been copied.
            const std::string reason = cairo_status_to_string(cairo_status(context));
            cairo_destroy(context);
            cairo_surface_destroy(surface);
            throw ProcessError("cannot make the plot's image: " + reason);
        }
        cairo_set_source_rgb(context, 1.0, 1.0, 1.0);
        cairo_paint(context);
    }
    ~Canvas() {
        cairo_destroy(context);
        cairo_surface_destroy(surface);
    }
    // The canvas owns both cairo objects; a copy would destroy them a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

// Colours of compared curves, told apart also by readers who confuse red
// and green; beyond them the dashes differ too.
constexpr unsigned char kCurvePalette[][3] = {
    {0, 114, 178}, {213, 94, 0}, {0, 158, 115}, {204, 121, 167}, {230, 159, 0}, {86, 180, 233}, {0, 0, 0},
};
constexpr std::size_t kPaletteSize = sizeof kCurvePalette / sizeof kCurvePalette[0];
// Must stay above the last fixed entry, kGrid = 6, or the compared curves would overwrite the
// plot's own colours.
constexpr PLINT kFirstCurveColour = 8;

// Sets up PLplot on the canvas with the colour map above and `curves`
// colours of compared curves from kFirstCurveColour on.
void startPlot(Canvas& canvas, std::size_t curves) {
    plsdev(kDevice);
    plspage(0.0, 0.0, canvas.width, canvas.height, 0, 0);
    // The map has to be large enough before entries are set. Ten curves use entries 8 to 17 and
    // need 18; fewer than nine fit in the minimum of 16.
    plscmap0n(static_cast<PLINT>(std::max<std::size_t>(16, kFirstCurveColour + curves)));
    plscol0(kBackground, 255, 255, 255);
    plscol0(kInk, 0, 0, 0);
    plscol0(kCurve, 31, 82, 170);
    plscol0(kCutoff, 30, 140, 60);
    plscol0(kHalf, 200, 40, 40);
    plscol0(kLatency, 220, 120, 0);
    plscol0(kGrid, 210, 210, 210);
    for (std::size_t i = 0; i < curves; ++i) {
        // Colours repeat after seven curves: curve 7 gets the colour of curve 0 again, and its
        // line style has to tell them apart.
        const unsigned char* rgb = kCurvePalette[i % kPaletteSize];
        plscol0(kFirstCurveColour + static_cast<PLINT>(i), rgb[0], rgb[1], rgb[2]);
    }
    plinit();
    // The external cairo driver draws into a context supplied by the program. It can be passed
    // only after plinit has started the driver, and must be there before the page is drawn on.
    pl_cmd(PLESC_DEVINIT, canvas.context);
    pladv(0);
    plschr(0.0, 1.0);
}

}  // namespace

void plotResponse(const FrequencyResponse& response, const ResponsePlotLabels& labels, OutputFile& image, int width,
                  int height) {
    // Bin 0 is dropped below, so three bins leave the two points a line needs.
    if (response.frequency.size() < 3) throw ProcessError("the response has too few bins to plot");
    Canvas canvas(width, height);
    // Bin 0 has no place on a logarithmic axis.
    std::vector<PLFLT> x;
    std::vector<PLFLT> magnitude;
    std::vector<PLFLT> delay;
    for (std::size_t k = 1; k < response.frequency.size(); ++k) {
        x.push_back(std::log10(response.frequency[k]));
        magnitude.push_back(response.magnitudeDb[k]);
        delay.push_back(response.groupDelay[k]);
    }
    // The first and last bins serve as the axis limits, which relies on the frequencies being in
    // ascending order.
    const double xMin = x.front();
    const double xMax = x.back();
    const double peakDb = *std::max_element(magnitude.begin(), magnitude.end());
    const double lowDb = *std::min_element(magnitude.begin(), magnitude.end());
    // A little room above the curve; the floor of single-precision
    // arithmetic lies far below anything worth seeing.
    const double yMax = std::ceil(std::max(peakDb, 0.0) / 10.0) * 10.0 + 20.0;
    // Rounded down to a multiple of 20 but never below -160: a lowest value of -47 dB gives -60,
    // one of -300 dB gives -160. At the other end, a peak of 0.5 dB gives a top of 30.
    const double yMin = std::max(-160.0, std::floor(lowDb / 20.0) * 20.0);
    const double latencyMs = 1000.0 * response.latency / response.sampleRate;
    const auto halfPoint = crossingFrequency(response, -6.0);

    startPlot(canvas, 0);
    // Magnitude.
    plvpor(0.11, 0.97, 0.46, 0.88);
    drawMagnitudeAxes(labels, xMin, xMax, yMin, yMax);
    plcol0(kCurve);
    plwidth(2.0);
    drawCurve(x, magnitude);

    std::vector<std::string> texts{"magnitude"};
    std::vector<PLINT> colours{kCurve};
    std::vector<PLINT> styles{kSolid};
    // A cutoff of zero has no logarithm, so it gets neither a line nor a legend row.
    if (labels.cutoffHz && *labels.cutoffHz > 0.0) {
        verticalLine(std::log10(*labels.cutoffHz), yMin, yMax, kCutoff, kDashed);
        texts.push_back("cutoff " + hertzText(*labels.cutoffHz) +
                        (labels.cutoffSource.empty() ? "" : " (" + labels.cutoffSource + ")"));
        colours.push_back(kCutoff);
        styles.push_back(kDashed);
    }
    if (halfPoint && *halfPoint > 0.0) {
        verticalLine(std::log10(*halfPoint), yMin, yMax, kHalf, kLongDashed);
        plcol0(kHalf);
        pllsty(kLongDashed);
        plwidth(1.0);
        // Together with the vertical line this marks the crossing from both axes.
        pljoin(xMin, -6.0, xMax, -6.0);
        pllsty(kSolid);
        // A ring at the crossing itself, visible where the cutoff line
        // covers the vertical one.
        const PLFLT ringX = std::log10(*halfPoint);
        const PLFLT ringY = -6.0;
        plschr(0.0, 1.6);
        plpoin(1, &ringX, &ringY, 4);
        plschr(0.0, 1.0);
        texts.push_back("-6 dB at " + hertzText(*halfPoint));
        colours.push_back(kHalf);
        styles.push_back(kLongDashed);
    }
    // The legend goes where the curve is low: bottom left for a response
    // that falls with frequency, top left for one that rises.
    double left = -1e300;
    double right = -1e300;
    for (std::size_t k = 0; k < x.size(); ++k) {
        // Compares the highest magnitudes in the outer quarters of the logarithmic axis. With x
        // from 1 to 5 these are x up to 2 and x from 4. A lowpass with 0 dB on the left and -100
        // dB on the right puts the legend at the bottom; a tie puts it at the top.
        if (x[k] <= xMin + (xMax - xMin) / 4) left = std::max(left, magnitude[k]);
        if (x[k] >= xMax - (xMax - xMin) / 4) right = std::max(right, magnitude[k]);
    }
    drawLegend(texts, colours, styles,
               PL_POSITION_LEFT | PL_POSITION_INSIDE | (left > right ? PL_POSITION_BOTTOM : PL_POSITION_TOP));

    // Group delay.
    double delayTop = std::max(2.0 * response.latency, 10.0);
    plvpor(0.11, 0.97, 0.10, 0.32);
    // The scale reaches to twice the reported latency, so that its line lies halfway up: 100
    // samples give 0 to 200. The minimum of 10 keeps the window from having no height at zero
    // latency.
    plwind(xMin, xMax, 0.0, delayTop);
    plcol0(kInk);
    drawBox("bcnstl", "bcnstv");
    plmtex("l", 5.0, 0.5, 0.5, "Group delay (samples)");
    plmtex("b", 2.8, 0.5, 0.5, "Frequency (Hz)");
    plcol0(kCurve);
    plwidth(3.0);
    drawCurve(x, delay);
    plcol0(kLatency);
    pllsty(kDashed);
    plwidth(2.0);
    pljoin(xMin, response.latency, xMax, response.latency);
    pllsty(kSolid);
    drawLegend({"group delay", "reported latency " + std::to_string(response.latency) + " samples (" +
                                   format("%.3g", latencyMs) + " ms)"},
               {kCurve, kLatency}, {kSolid, kDashed}, PL_POSITION_BOTTOM | PL_POSITION_RIGHT | PL_POSITION_INSIDE);
    // The drawing is ended before the surface is read for the PNG.
    plend();
    writePng(canvas.surface, image);
}

// Each curve's response pointer is dereferenced without a check, so it must point to a response
// that lives through the call.
void plotResponses(const std::vector<ResponseCurve>& curves, const ResponsePlotLabels& labels, OutputFile& image,
                   int width, int height) {
    if (curves.empty()) throw ProcessError("no response to plot");
    if (curves.size() > kMaxCurves)
        throw ProcessError("one plot tells at most " + std::to_string(kMaxCurves) + " responses apart, not " +
                           std::to_string(curves.size()));
    const FrequencyResponse& first = *curves.front().response;
    if (first.frequency.size() < 3) throw ProcessError("the response has too few bins to plot");
    // The frequencies must match exactly, because a single x vector built from the first response
    // serves all curves.
    for (const ResponseCurve& curve : curves)
        if (curve.response->frequency != first.frequency)
            throw ProcessError("the compared responses do not share their frequencies");
    // The curves' legend goes below both panels, where it hides nothing: the
    // panels keep their places in pixels and the image grows by its rows.
    constexpr int kLegendRow = 42;
    bool sharedCutoff = curves.front().cutoffHz.has_value();
    // True only when every curve has a cutoff and all are exactly equal; one curve without a
    // cutoff makes it false. A shared cutoff gets one line and one extra legend row instead of a
    // line per curve.
    for (const ResponseCurve& curve : curves) sharedCutoff = sharedCutoff && curve.cutoffHz == curves.front().cutoffHz;
    const std::size_t rows = curves.size() + (sharedCutoff ? 1 : 0);
    // Places are given in the pixels of plotResponse's 900-pixel layout.
    const double scale = height / 900.0;
    // For a height of 900 and three curves with a shared cutoff, four rows need 4 * 42 + 40 = 208
    // pixels, so the image is 1108 high. At a height of 1800 the scale is 2 and 416 pixels are
    // added.
    const int imageHeight =
        height + static_cast<int>(std::lround((static_cast<double>(rows) * kLegendRow + 40) * scale));
    // Turns a distance from the top, in layout pixels, into PLplot's fraction from the bottom of
    // the enlarged image. Without the added rows, 108 and 486 would give 0.88 and 0.46, the
    // magnitude viewport of plotResponse.
    const auto fromTop = [&](double pixels) { return 1.0 - pixels * scale / imageHeight; };
    Canvas canvas(width, imageHeight);

    std::vector<PLFLT> x;
    for (std::size_t k = 1; k < first.frequency.size(); ++k) x.push_back(std::log10(first.frequency[k]));
    const double xMin = x.front();
    const double xMax = x.back();
    std::vector<std::vector<PLFLT>> magnitudes;
    std::vector<std::vector<PLFLT>> delays;
    double peakDb = -1e300;
    double lowDb = 1e300;
    int32_t longestLatency = 0;
    for (const ResponseCurve& curve : curves) {
        // Bin 0 is skipped here as in x, so that index i means the same frequency in both.
        magnitudes.emplace_back(curve.response->magnitudeDb.begin() + 1, curve.response->magnitudeDb.end());
        delays.emplace_back(curve.response->groupDelay.begin() + 1, curve.response->groupDelay.end());
        peakDb = std::max(peakDb, *std::max_element(magnitudes.back().begin(), magnitudes.back().end()));
        lowDb = std::min(lowDb, *std::min_element(magnitudes.back().begin(), magnitudes.back().end()));
        // The delay panel is scaled to the longest latency, so that every curve's latency line
        // fits in it.
        longestLatency = std::max(longestLatency, curve.response->latency);
    }
    const double yMax = std::ceil(std::max(peakDb, 0.0) / 10.0) * 10.0 + 20.0;
    const double yMin = std::max(-160.0, std::floor(lowDb / 20.0) * 20.0);
    // Must match the entries startPlot fills for the compared curves.
    const auto colour = [](std::size_t i) { return kFirstCurveColour + static_cast<PLINT>(i); };
    // Past the palette the dashes tell the curves apart.
    const auto style = [](std::size_t i) -> PLINT {
        // Curves 0 to 6 are solid, 7 to 13 dashed (7 / 7 = 1, odd) and 14 to 20 long dashed (14 /
        // 7 = 2, even). From 21 on, pairs of colour and style would repeat.
        return i < kPaletteSize ? kSolid : (i / kPaletteSize) % 2 ? kDashed : kLongDashed;
    };

    startPlot(canvas, curves.size());
    plvpor(0.11, 0.97, fromTop(486), fromTop(108));
    drawMagnitudeAxes(labels, xMin, xMax, yMin, yMax);

    // The -6 dB reference is the same for all curves, so it is drawn once, in the grid's light
    // colour and before the curves, which then lie over it.
    plcol0(kGrid);
    pllsty(kLongDashed);
    plwidth(1.0);
    pljoin(xMin, -6.0, xMax, -6.0);
    pllsty(kSolid);
    if (sharedCutoff && *curves.front().cutoffHz > 0.0)
        verticalLine(std::log10(*curves.front().cutoffHz), yMin, yMax, kCutoff, kDashed);
    std::vector<std::string> texts;
    std::vector<PLINT> colours;
    std::vector<PLINT> styles;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const ResponseCurve& curve = curves[i];
        // Differing cutoffs get no legend row; the line's colour tells which curve each belongs
        // to.
        if (curve.cutoffHz && *curve.cutoffHz > 0.0 && !sharedCutoff)
            verticalLine(std::log10(*curve.cutoffHz), yMin, yMax, colour(i), kDashed);
        plcol0(colour(i));
        pllsty(style(i));
        plwidth(2.0);
        drawCurve(x, magnitudes[i]);
        pllsty(kSolid);
        // Builds a row such as "A: -6 dB at 1.2 kHz, latency 85 samples", or "A: latency 85
        // samples" when there is no crossing to show.
        std::string text = curve.label + ":";
        if (const auto half = crossingFrequency(*curve.response, -6.0); half && *half > 0.0) {
            const PLFLT ringX = std::log10(*half);
            const PLFLT ringY = -6.0;
            plschr(0.0, 1.6);
            plpoin(1, &ringX, &ringY, 4);
            plschr(0.0, 1.0);
            text += " -6 dB at " + hertzText(*half) + ",";
        }
        text += " latency " + std::to_string(curve.response->latency) + " samples";
        texts.push_back(text);
        colours.push_back(colour(i));
        styles.push_back(style(i));
    }
    // This is the extra row counted in rows above; the two conditions must agree, or the space
    // reserved for the legend would not fit it.
    if (sharedCutoff) {
        texts.push_back("cutoff " + hertzText(*curves.front().cutoffHz) +
                        (labels.cutoffSource.empty() ? "" : " (" + labels.cutoffSource + ")") + " for all");
        colours.push_back(kCutoff);
        styles.push_back(kDashed);
    }

    const double delayTop = std::max(2.0 * longestLatency, 10.0);
    plvpor(0.11, 0.97, fromTop(810), fromTop(612));
    plwind(xMin, xMax, 0.0, delayTop);
    plcol0(kInk);
    drawBox("bcnstl", "bcnstv");
    plmtex("l", 5.0, 0.5, 0.5, "Group delay (samples)");
    plmtex("b", 2.8, 0.5, 0.5, "Frequency (Hz)");
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const FrequencyResponse& response = *curves[i].response;
        plcol0(colour(i));
        pllsty(style(i));
        plwidth(3.0);
        drawCurve(x, delays[i]);
        // The reported latency takes its curve's colour but a thinner dashed line, so it can be
        // compared with the measured delay.
        pllsty(kDashed);
        plwidth(1.5);
        pljoin(xMin, response.latency, xMax, response.latency);
        pllsty(kSolid);
    }

    // Below the group delay's axis label.
    plvpor(0.02, 0.98, 0.0, fromTop(900));
    plwind(0.0, 1.0, 0.0, 1.0);
    // With zero offsets the legend starts in the top left corner of the strip reserved for it, and
    // the smaller text suits its rows.
    drawLegend(texts, colours, styles, PL_POSITION_TOP | PL_POSITION_LEFT | PL_POSITION_INSIDE, 0.0, 0.0, 0.8);
    plend();
    writePng(canvas.surface, image);
}

}  // namespace ovmhost
