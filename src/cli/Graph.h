#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Traffic graphs of the hourly archive for `netinfo graph`: per slot a received and a sent bar,
// drawn by cairo to a PNG or an SVG.
namespace netinfo_cli {

enum class GraphUnit { kHour, kDay, kMonth };

struct GraphSlot {
    int64_t start = 0;      // UTC seconds of the slot's local start
    int64_t end = 0;        // the next slot's start
    uint64_t received = 0;  // bytes
    uint64_t sent = 0;
    bool bRunning = false;           // the slot that holds now
    uint64_t estimatedReceived = 0;  // for the running slot: its figures projected to its end
    uint64_t estimatedSent = 0;
};

struct GraphRequest {
    GraphUnit unit = GraphUnit::kDay;
    std::vector<GraphSlot> slots;  // oldest first, contiguous
    std::string title;             // e.g. "netinfo — days, all devices"
    int width = 800;               // pixels (SVG: points)
    int height = 300;
};

constexpr int kGraphMinWidth = 200, kGraphMinHeight = 100, kGraphMaxSide = 10000;

struct GraphColour {
    uint8_t r, g, b;
};
inline bool operator==(const GraphColour& a, const GraphColour& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
// The bars' colours; the estimate of the running slot is the lighter shade of its bar's colour.
extern const GraphColour kGraphBackground, kGraphReceived, kGraphSent, kGraphReceivedEstimate, kGraphSentEstimate;

struct BarBox {
    double x = 0, y = 0, width = 0, height = 0;  // y is the top; height 0: nothing drawn
};
struct SlotBars {
    BarBox received, sent;                  // the figures so far
    BarBox receivedEstimate, sentEstimate;  // the running slot's part above them up to its estimate
};
enum class TextRole { kTitle, kLegend, kAxis, kTime, kTimeGroup, kNote };
struct GraphText {
    std::string text;
    double x = 0, baseline = 0;  // the left end
    double width = 0;            // as measured for the layout
    TextRole role = TextRole::kAxis;
};
struct LegendSwatch {
    BarBox box;
    GraphColour colour;
};
struct GraphLayout {
    double plotLeft = 0, plotTop = 0, plotRight = 0, plotBottom = 0;  // plotBottom: the zero line
    long double axisTopBytes = 0;   // the bytes at plotTop
    std::vector<double> tickYs;     // the y axis's grid lines, the zero line first
    std::vector<SlotBars> bars;     // one for each slot
    std::vector<GraphText> texts;   // title, legend, tick labels, time labels, the empty graph's note
    std::vector<LegendSwatch> swatches;
};

// Where everything goes (no drawing, no checks of the size): the same input gives the same layout.
GraphLayout LayoutGraph(const GraphRequest& request);

// Writes a PNG or an SVG (by the path's extension, case-insensitive; anything else is refused)
// to `path`. False with one sentence in *why.
bool RenderGraph(const GraphRequest& request, const std::string& path, std::string* why);

// Frees the fonts cairo and fontconfig keep for the process's later text: at its end, when no
// drawing is under way, so that a leak checker sees only real leaks.
void ReleaseGraphFonts();

}  // namespace netinfo_cli
