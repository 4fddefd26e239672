// The traffic graphs: the bars' colours and heights read back from the PNG, the axes' labels,
// the SVG's structure, and the sentences of a refused graph.
#include <cairo.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Graph.h"
#include "TestEnv.h"

namespace netinfo_cli {
// Failures name the colour.
std::ostream& operator<<(std::ostream& out, const GraphColour& c) { return out << "rgb(" << +c.r << "," << +c.g << "," << +c.b << ")"; }
}  // namespace netinfo_cli

namespace {

using netinfo_cli::BarBox;
using netinfo_cli::GraphColour;
using netinfo_cli::GraphLayout;
using netinfo_cli::GraphRequest;
using netinfo_cli::GraphSlot;
using netinfo_cli::GraphUnit;
using netinfo_cli::LayoutGraph;
using netinfo_cli::RenderGraph;
using netinfo_cli::TextRole;

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

struct Figures {
    uint64_t received = 0, sent = 0;
    bool bRunning = false;
    uint64_t estimatedReceived = 0, estimatedSent = 0;
};

// Contiguous slots from a local start (Europe/Berlin while the test runs).
std::vector<GraphSlot> Slots(GraphUnit unit, int year, int month, int day, int hour, const std::vector<Figures>& figures) {
    std::vector<GraphSlot> slots;
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_isdst = -1;
    int64_t start = mktime(&local);
    for (const Figures& f : figures) {
        GraphSlot slot;
        slot.start = start;
        if (unit == GraphUnit::kHour) {
            start += 3600;  // an hour of UTC: past a change of summer time too
        } else {
            struct tm next = local;
            (unit == GraphUnit::kDay ? next.tm_mday : next.tm_mon) += 1;
            next.tm_isdst = -1;
            start = mktime(&next);
            local = next;
        }
        slot.end = start;
        slot.received = f.received;
        slot.sent = f.sent;
        slot.bRunning = f.bRunning;
        slot.estimatedReceived = f.estimatedReceived;
        slot.estimatedSent = f.estimatedSent;
        slots.push_back(slot);
    }
    return slots;
}

GraphRequest Request(GraphUnit unit, std::vector<GraphSlot> slots, int width = 800, int height = 300) {
    GraphRequest request;
    request.unit = unit;
    request.slots = std::move(slots);
    request.title = "netinfo \xE2\x80\x94 test";
    request.width = width;
    request.height = height;
    return request;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

class Image {
public:
    explicit Image(const std::string& path) : m_surface(cairo_image_surface_create_from_png(path.c_str())) {}
    bool Ok() const { return cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(m_surface.get()); }
    int Height() const { return cairo_image_surface_get_height(m_surface.get()); }
    GraphColour At(double x, double y) const {
        cairo_surface_flush(m_surface.get());
        const unsigned char* data = cairo_image_surface_get_data(m_surface.get());
        const int stride = cairo_image_surface_get_stride(m_surface.get());
        const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + static_cast<int>(y) * stride + static_cast<int>(x) * 4);
        return GraphColour{static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel)};
    }
    GraphColour Centre(const BarBox& box) const { return At(box.x + box.width / 2, box.y + box.height / 2); }
    // The pixels of `colour` in the column through the box's middle, from its foot up.
    int Run(const BarBox& box, const GraphColour& colour) const {
        int pixels = 0;
        for (int y = static_cast<int>(box.y + box.height) - 1; y >= 0 && At(box.x + box.width / 2, y) == colour; --y) ++pixels;
        return pixels;
    }

private:
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> m_surface;
};

std::vector<std::string> TextsOf(const GraphLayout& layout, TextRole role) {
    std::vector<std::string> texts;
    for (const auto& text : layout.texts) {
        if (text.role == role) texts.push_back(text.text);
    }
    return texts;
}

class GraphTest : public ::testing::Test {
protected:
    ScopedTimeZone m_zone{"Europe/Berlin"};
    TempDir m_dir;
};

// Four slots of each unit: data, nothing, twice the data, the running one with its estimate.
TEST_F(GraphTest, PngShowsEachSlotsBarsInTheirColoursAndHeights) {
    const std::vector<Figures> figures = {
        {100 * kMiB, 40 * kMiB}, {}, {200 * kMiB, 80 * kMiB}, {50 * kMiB, 20 * kMiB, true, 150 * kMiB, 60 * kMiB}};
    const struct {
        GraphUnit unit;
        int year, month, day, hour;
        int width, height;
    } cases[] = {{GraphUnit::kHour, 2025, 6, 18, 9, 800, 300}, {GraphUnit::kDay, 2025, 6, 16, 0, 640, 240}, {GraphUnit::kMonth, 2025, 3, 1, 0, 1000, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        const GraphRequest request = Request(c.unit, Slots(c.unit, c.year, c.month, c.day, c.hour, figures), c.width, c.height);
        const std::string path = m_dir.File("graph.png");
        std::string why;
        ASSERT_TRUE(RenderGraph(request, path, &why)) << why;
        const Image image(path);
        ASSERT_TRUE(image.Ok());
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);

        const GraphLayout layout = LayoutGraph(request);
        ASSERT_EQ(layout.bars.size(), 4u);
        const auto& bars = layout.bars;
        EXPECT_EQ(image.Centre(bars[0].received), netinfo_cli::kGraphReceived);
        EXPECT_EQ(image.Centre(bars[0].sent), netinfo_cli::kGraphSent);
        // Twice the bytes, twice as tall: in the layout exactly, in the image to a pixel.
        EXPECT_DOUBLE_EQ(bars[2].received.height, 2 * bars[0].received.height);
        EXPECT_DOUBLE_EQ(bars[2].sent.height, 2 * bars[0].sent.height);
        EXPECT_DOUBLE_EQ(bars[0].received.height, 2.5 * bars[0].sent.height);
        for (int i : {0, 2}) {
            EXPECT_NEAR(image.Run(bars[i].received, netinfo_cli::kGraphReceived), bars[i].received.height, 1.0) << i;
            EXPECT_NEAR(image.Run(bars[i].sent, netinfo_cli::kGraphSent), bars[i].sent.height, 1.0) << i;
        }
        // The empty slot: no bars, the background between two grid lines.
        EXPECT_EQ(bars[1].received.height, 0);
        EXPECT_EQ(bars[1].sent.height, 0);
        ASSERT_GE(layout.tickYs.size(), 3u);
        const double between = (layout.tickYs[1] + layout.tickYs[2]) / 2;
        EXPECT_EQ(image.At(bars[1].received.x + bars[1].received.width / 2, between), netinfo_cli::kGraphBackground);
        EXPECT_EQ(image.At(bars[1].sent.x + bars[1].sent.width / 2, between), netinfo_cli::kGraphBackground);
        // The running slot: its figures in full colour, the rest of its estimate lighter, on top.
        EXPECT_EQ(image.Centre(bars[3].received), netinfo_cli::kGraphReceived);
        EXPECT_EQ(image.Centre(bars[3].sent), netinfo_cli::kGraphSent);
        EXPECT_EQ(image.Centre(bars[3].receivedEstimate), netinfo_cli::kGraphReceivedEstimate);
        EXPECT_EQ(image.Centre(bars[3].sentEstimate), netinfo_cli::kGraphSentEstimate);
        EXPECT_DOUBLE_EQ(bars[3].receivedEstimate.y + bars[3].receivedEstimate.height, bars[3].received.y);
        EXPECT_DOUBLE_EQ(bars[3].receivedEstimate.height + bars[3].received.height, 3 * bars[3].received.height);
        EXPECT_DOUBLE_EQ(bars[3].received.height, bars[0].received.height / 2);
        // No estimate drawn for a slot that is over.
        EXPECT_EQ(bars[0].receivedEstimate.height, 0);
    }
}

// Ticks of 1, 2, 2.5 or 5 of a power of ten in one IEC unit, at most 7 on this plot's 227 pixels.
TEST_F(GraphTest, YAxisTicksAreRoundFiguresOfOneUnit) {
    const struct {
        uint64_t most;
        std::vector<std::string> labels;
    } cases[] = {
        {0, {"0", "200 B", "400 B", "600 B", "800 B", "1000 B"}},
        {999, {"0", "200 B", "400 B", "600 B", "800 B", "1000 B"}},
        {1536, {"0", "0.25 KiB", "0.50 KiB", "0.75 KiB", "1.00 KiB", "1.25 KiB", "1.50 KiB"}},
        {150 * kMiB, {"0", "25 MiB", "50 MiB", "75 MiB", "100 MiB", "125 MiB", "150 MiB"}},
        {151 * kMiB, {"0", "25 MiB", "50 MiB", "75 MiB", "100 MiB", "125 MiB", "150 MiB", "175 MiB"}},
        {176 * kMiB, {"0", "50 MiB", "100 MiB", "150 MiB", "200 MiB"}},
        {1023 * kMiB, {"0", "0.2 GiB", "0.4 GiB", "0.6 GiB", "0.8 GiB", "1.0 GiB"}},
        {uint64_t{1} << 63, {"0", "2 EiB", "4 EiB", "6 EiB", "8 EiB"}},
        {std::numeric_limits<uint64_t>::max(), {"0", "2.5 EiB", "5.0 EiB", "7.5 EiB", "10.0 EiB", "12.5 EiB", "15.0 EiB", "17.5 EiB"}},
    };
    for (const auto& c : cases) {
        const GraphLayout layout = LayoutGraph(Request(GraphUnit::kDay, Slots(GraphUnit::kDay, 2025, 6, 1, 0, {{c.most, 0}, {0, c.most / 2}})));
        EXPECT_EQ(TextsOf(layout, TextRole::kAxis), c.labels) << c.most;
        ASSERT_EQ(layout.tickYs.size(), c.labels.size());
        EXPECT_EQ(layout.tickYs.front(), layout.plotBottom);
        EXPECT_EQ(layout.tickYs.back(), layout.plotTop);
        // The largest figure's bar reaches no higher than the top tick.
        const double tallest = layout.bars[0].received.height;
        EXPECT_LE(tallest, layout.plotBottom - layout.plotTop + 1e-9) << c.most;
        if (c.most > 0) {
            EXPECT_NEAR(layout.bars[1].sent.height, tallest * static_cast<double>(c.most / 2) / static_cast<double>(c.most), 1e-9) << c.most;
        }
    }
}

// Local times, each slot its own label and the day, month or year it opens below.
TEST_F(GraphTest, XAxisLabelsAreLocalTimes) {
    const struct {
        const char* name;
        GraphUnit unit;
        int year, month, day, hour, count;
        std::vector<std::string> own, groups;
    } cases[] = {
        {"hours into a new day", GraphUnit::kHour, 2025, 12, 30, 22, 5, {"00", "22", "23", "01", "02"}, {"Dec 31", "Dec 30"}},
        // 2025-03-30 02:00 does not exist in Berlin.
        {"hours into summer time", GraphUnit::kHour, 2025, 3, 30, 0, 4, {"00", "01", "03", "04"}, {"Mar 30"}},
        {"days into a new year", GraphUnit::kDay, 2025, 12, 30, 0, 5, {"01", "30", "31", "02", "03"}, {"Jan 2026", "Dec 2025"}},
        {"days into a new month", GraphUnit::kDay, 2025, 2, 27, 0, 3, {"01", "27", "28"}, {"Mar", "Feb 2025"}},
        {"months into a new year", GraphUnit::kMonth, 2025, 11, 1, 0, 4, {"Jan", "Nov", "Dec", "Feb"}, {"2026", "2025"}},
    };
    for (const auto& c : cases) {
        const GraphLayout layout =
            LayoutGraph(Request(c.unit, Slots(c.unit, c.year, c.month, c.day, c.hour, std::vector<Figures>(static_cast<size_t>(c.count), {kMiB, kKiB}))));
        // In the order they are placed: the starts of the next unit first.
        EXPECT_EQ(TextsOf(layout, TextRole::kTime), c.own) << c.name;
        EXPECT_EQ(TextsOf(layout, TextRole::kTimeGroup), c.groups) << c.name;
    }
}

// Slots narrower than a label, or than a pixel: fewer labels, none on another, all in the
// picture; bars within the plot.
TEST_F(GraphTest, ManySlotsKeepLabelsApartAndBarsInThePlot) {
    const struct {
        GraphUnit unit;
        int count, width;
        std::vector<std::string> firstOwn;  // the first labels of the slots' own row, as placed; none: the row is empty
    } cases[] = {
        // No room for a label within a month: the months' names below mark their starts alone.
        {GraphUnit::kDay, 730, 800, {}},
        {GraphUnit::kDay, 730, 200, {}},
        {GraphUnit::kDay, 90, 800, {"01", "01", "01"}},
        {GraphUnit::kHour, 24 * 60, 800, {}},
        {GraphUnit::kHour, 72, 800, {"00", "00", "00"}},
        {GraphUnit::kMonth, 120, 800, {"Jan", "Jan", "Jan"}},
        {GraphUnit::kMonth, 120, 5000, {"Jan", "Jan", "Jan"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " slots of unit " + std::to_string(static_cast<int>(c.unit)) + " in " + std::to_string(c.width));
        std::vector<Figures> figures;
        for (int i = 0; i < c.count; ++i) figures.push_back({(static_cast<uint64_t>(i) % 7 + 1) * kGiB, kGiB});
        const GraphRequest request = Request(c.unit, Slots(c.unit, 2024, 1, 1, 0, figures), c.width, 300);
        const GraphLayout layout = LayoutGraph(request);
        for (TextRole role : {TextRole::kTime, TextRole::kTimeGroup}) {
            std::vector<std::pair<double, double>> spans;
            for (const auto& text : layout.texts) {
                if (text.role != role) continue;
                EXPECT_GE(text.x, 0);
                EXPECT_LE(text.x + text.width, c.width);
                spans.emplace_back(text.x, text.x + text.width);
            }
            if (role == TextRole::kTimeGroup || !c.firstOwn.empty()) {
                ASSERT_GE(spans.size(), 2u);
            }
            std::sort(spans.begin(), spans.end());
            for (size_t i = 1; i < spans.size(); ++i) EXPECT_GE(spans[i].first, spans[i - 1].second) << i;
        }
        const std::vector<std::string> own = TextsOf(layout, TextRole::kTime);
        EXPECT_EQ(std::vector<std::string>(own.begin(), own.begin() + static_cast<long>(std::min(own.size(), c.firstOwn.size()))), c.firstOwn);
        if (c.firstOwn.empty()) {
            EXPECT_TRUE(own.empty());
        }
        const double slotWidth = (layout.plotRight - layout.plotLeft) / c.count;
        ASSERT_EQ(layout.bars.size(), static_cast<size_t>(c.count));
        for (const auto& bars : layout.bars) {
            for (const BarBox& box : {bars.received, bars.sent}) {
                EXPECT_GT(box.width, 0);
                EXPECT_GE(box.x, layout.plotLeft);
                EXPECT_LE(box.x + box.width, layout.plotRight + 1e-9);
                EXPECT_GE(box.y, layout.plotTop - 1e-9);
            }
            // Under 3 pixels a slot's bars are drawn over each other, each as wide as the slot
            // (in whole pixels from one pixel on).
            if (slotWidth < 3) {
                EXPECT_EQ(bars.received.x, bars.sent.x);
                EXPECT_NEAR(bars.received.width, slotWidth, slotWidth < 1 ? 1e-9 : 1.0);
            }
        }
        std::string why;
        EXPECT_TRUE(RenderGraph(request, m_dir.File("many.png"), &why)) << why;
    }
}

// The edges: nothing archived, nothing counted, the largest counts, a title cairo could not draw
// as it is, the least size.
TEST_F(GraphTest, DrawsTheEdgeCases) {
    const uint64_t kMost = std::numeric_limits<uint64_t>::max();
    const struct {
        const char* name;
        GraphRequest request;
        std::vector<std::string> notes;
    } cases[] = {
        {"no slots", Request(GraphUnit::kDay, {}), {"no traffic archived"}},
        {"no traffic", Request(GraphUnit::kHour, Slots(GraphUnit::kHour, 2025, 6, 1, 0, {{}, {}, {0, 0, true, 0, 0}})), {}},
        {"the largest counts", Request(GraphUnit::kMonth, Slots(GraphUnit::kMonth, 2025, 1, 1, 0, {{kMost, kMost}, {kMost, 0, true, kMost, kMost}})), {}},
        {"the least size", Request(GraphUnit::kDay, Slots(GraphUnit::kDay, 2024, 1, 1, 0, std::vector<Figures>(730, {kGiB, kMiB})), 200, 100), {}},
    };
    for (const auto& c : cases) {
        const std::string path = m_dir.File("edge.png");
        std::string why;
        ASSERT_TRUE(RenderGraph(c.request, path, &why)) << c.name << ": " << why;
        const Image image(path);
        ASSERT_TRUE(image.Ok()) << c.name;
        EXPECT_EQ(image.Width(), c.request.width) << c.name;
        EXPECT_EQ(image.Height(), c.request.height) << c.name;
        const GraphLayout layout = LayoutGraph(c.request);
        EXPECT_EQ(TextsOf(layout, TextRole::kNote), c.notes) << c.name;
        EXPECT_GT(layout.plotBottom - layout.plotTop, 0) << c.name;
    }
    // No bytes: no bars.
    for (const auto& bars : LayoutGraph(cases[1].request).bars) {
        for (const BarBox& box : {bars.received, bars.sent, bars.receivedEstimate, bars.sentEstimate}) EXPECT_EQ(box.height, 0);
    }
    // 2^64 - 1 bytes: the full height of a plot whose top is 17.5 EiB, an estimate no higher.
    const GraphLayout largest = LayoutGraph(cases[2].request);
    const double plotHeight = largest.plotBottom - largest.plotTop;
    EXPECT_NEAR(largest.bars[0].received.height, plotHeight * 16 / 17.5, 1e-9);
    EXPECT_EQ(largest.bars[1].receivedEstimate.height, 0);
    EXPECT_NEAR(largest.bars[1].sentEstimate.height, plotHeight * 16 / 17.5, 1e-9);

    // Bytes cairo would refuse to draw, and control characters, as '?'.
    GraphRequest titled = cases[1].request;
    titled.title = "bad \xFF\xC0\x80 byte\tand \xE2\x80\x94 dash";
    std::string why;
    EXPECT_TRUE(RenderGraph(titled, m_dir.File("titled.png"), &why)) << why;
    EXPECT_EQ(TextsOf(LayoutGraph(titled), TextRole::kTitle), std::vector<std::string>{"bad ??? byte?and \xE2\x80\x94 dash"});
}

// An SVG of the requested size: a path for each bar, in its colour.
TEST_F(GraphTest, SvgHoldsOnePathForEachBar) {
    const GraphRequest request =
        Request(GraphUnit::kDay, Slots(GraphUnit::kDay, 2025, 6, 16, 0, {{100 * kMiB, 40 * kMiB}, {}, {200 * kMiB, 0}, {50 * kMiB, 20 * kMiB, true, 150 * kMiB, 60 * kMiB}}), 640, 240);
    const std::string path = m_dir.File("graph.SVG");
    std::string why;
    ASSERT_TRUE(RenderGraph(request, path, &why)) << why;
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg", 0), 0u) << text.substr(0, 200);

    TiXmlDocument document;
    document.Parse(text.c_str());
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    const TiXmlElement* svg = document.RootElement();
    ASSERT_NE(svg, nullptr);
    EXPECT_STREQ(svg->Value(), "svg");
    EXPECT_STREQ(svg->Attribute("width"), "640pt");
    EXPECT_STREQ(svg->Attribute("height"), "240pt");

    // Each fill names its colour as cairo writes it: rgb(r%,g%,b%).
    const auto fillOf = [](const std::string& style) {
        double r = -1, g = -1, b = -1;
        const size_t at = style.find("fill:rgb(");
        if (at == std::string::npos || std::sscanf(style.c_str() + at, "fill:rgb(%lf%%,%lf%%,%lf%%)", &r, &g, &b) != 3) return GraphColour{0, 0, 0};
        const auto byte = [](double percent) { return static_cast<uint8_t>(std::lround(percent * 255 / 100)); };
        return GraphColour{byte(r), byte(g), byte(b)};
    };
    int received = 0, sent = 0, receivedEstimate = 0, sentEstimate = 0;
    std::vector<const TiXmlElement*> open = {svg};
    while (!open.empty()) {
        const TiXmlElement* element = open.back();
        open.pop_back();
        for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) open.push_back(child);
        const char* style = element->Attribute("style");
        if (std::string(element->Value()) != "path" || style == nullptr) continue;
        const GraphColour fill = fillOf(style);
        received += fill == netinfo_cli::kGraphReceived;
        sent += fill == netinfo_cli::kGraphSent;
        receivedEstimate += fill == netinfo_cli::kGraphReceivedEstimate;
        sentEstimate += fill == netinfo_cli::kGraphSentEstimate;
    }
    // The slots' bars and the legend's swatches (the estimate's in both shades).
    EXPECT_EQ(received, 3 + 1);
    EXPECT_EQ(sent, 2 + 1);
    EXPECT_EQ(receivedEstimate, 1 + 1);
    EXPECT_EQ(sentEstimate, 1 + 1);
}

TEST_F(GraphTest, RefusesWithASentence) {
    const std::string missing = m_dir.File("none/graph.png");
    const struct {
        std::string path;
        int width, height;
        std::string why;
    } cases[] = {
        {m_dir.File("graph.jpg"), 800, 300, "the graph's file name must end in .png or .svg: " + m_dir.File("graph.jpg")},
        {m_dir.File("png"), 800, 300, "the graph's file name must end in .png or .svg: " + m_dir.File("png")},
        {m_dir.File(".png"), 800, 300, "the graph's file name must end in .png or .svg: " + m_dir.File(".png")},
        {missing, 800, 300, "cannot write " + missing + ": No such file or directory"},
        {m_dir.File("graph.png"), 199, 300, "the graph must be at least 200x100 pixels, not 199x300"},
        {m_dir.File("graph.svg"), 800, 99, "the graph must be at least 200x100 pixels, not 800x99"},
        {m_dir.File("graph.png"), 10001, 300, "the graph can be at most 10000x10000 pixels, not 10001x300"},
        {m_dir.File("graph.svg"), 800, 10001, "the graph can be at most 10000x10000 pixels, not 800x10001"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(RenderGraph(Request(GraphUnit::kDay, Slots(GraphUnit::kDay, 2025, 6, 1, 0, {{kMiB, kKiB}}), c.width, c.height), c.path, &why)) << c.path;
        EXPECT_EQ(why, c.why);
    }
    // Nothing left behind.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
    // The extension in any case.
    std::string why;
    EXPECT_TRUE(RenderGraph(Request(GraphUnit::kDay, {}), m_dir.File("graph.Png"), &why)) << why;
}

// Without a font that fontconfig knows, cairo draws the text in its own.
TEST(GraphWithoutFonts, StillDraws) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    WriteFile(dir.File("fonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    EXPECT_EXIT(
        {
            setenv("FONTCONFIG_FILE", dir.File("fonts.conf").c_str(), 1);
            std::string why;
            const bool bDrawn = RenderGraph(Request(GraphUnit::kDay, Slots(GraphUnit::kDay, 2025, 6, 1, 0, {{kMiB, kKiB}})), dir.File("graph.png"), &why);
            const bool bRead = Image(dir.File("graph.png")).Width() == 800;
            std::filesystem::remove_all(dir.Path());  // exit runs no destructor
            netinfo_cli::ReleaseGraphFonts();
            std::exit(bDrawn && bRead ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The fonts kept for the next text, freed at the end: what remains is a leak.
class ReleaseFonts : public ::testing::Environment {
public:
    void TearDown() override { netinfo_cli::ReleaseGraphFonts(); }
};
const ::testing::Environment* const s_releaseFonts = ::testing::AddGlobalTestEnvironment(new ReleaseFonts);

}  // namespace
