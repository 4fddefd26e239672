/*
 * Lays out and paints a bar chart of received and sent bytes per time slot, and writes it as PNG
 * or SVG. RenderGraph passes a request to Render, which checks the file name and size, has
 * LayoutGraph compute a GraphLayout and gives that to Draw on a cairo surface. Placement is
 * decided in the layout, with text widths measured in the drawing's own fonts; Draw only paints
 * what it finds there. The layout runs in a fixed order: title and legend set the plot's top, its
 * height the scale, the tick labels its left edge, and bars and time labels need all four edges.
 */
#include "Graph.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "Units.h"

namespace netinfo_cli {

const GraphColour kGraphBackground{255, 255, 255};
const GraphColour kGraphReceived{52, 101, 164};
const GraphColour kGraphSent{245, 121, 0};
// Each estimate shade lies halfway between its solid colour and white: received's green is (101 +
// 255) / 2 = 178. A new solid colour needs a new estimate shade too.
const GraphColour kGraphReceivedEstimate{154, 178, 209};
const GraphColour kGraphSentEstimate{250, 188, 127};

namespace {

const GraphColour kGrid{225, 225, 225};
const GraphColour kAxis{90, 90, 90};
const GraphColour kInk{40, 40, 40};
const GraphColour kNoteInk{120, 120, 120};

constexpr double kTextSize = 11, kTitleSize = 13;
constexpr double kMargin = 10;
constexpr double kLabelGap = 6;  // the least room between two labels of a row

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One deleter with an overload per cairo type, so both smart pointers below release their object
// with the matching call.
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Context = std::unique_ptr<cairo_t, CairoDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;

bool IsBold(TextRole role) { return role == TextRole::kTitle; }
double SizeOf(TextRole role) { return role == TextRole::kTitle ? kTitleSize : kTextSize; }

// Measuring and drawing both set their font here; a font set anywhere else would make the measured
// widths wrong for the drawn text.
void SetFont(cairo_t* c, TextRole role) {
    cairo_select_font_face(c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, IsBold(role) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, SizeOf(role));
}

// Text widths from the fonts the drawing uses (cairo's own font when fontconfig has none), so
// that labels placed apart stay apart when drawn.
class Measure {
public:
    // Nothing is painted on this surface, so one pixel is enough to get a context that can
    // measure.
    Measure() : m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1)), m_context(cairo_create(m_surface.get())) {}
    // The advance counts blanks at the ends, unlike the width of the ink. A cairo context keeps
    // its first error, so one text it refuses turns later widths into the guess as well: pass
    // valid UTF-8. The guess goes by bytes: four bytes at size 11 give 0.65 * 11 * 4 = 28.6.
    double Width(const std::string& text, TextRole role) {
        if (cairo_status(m_context.get()) == CAIRO_STATUS_SUCCESS) {
            SetFont(m_context.get(), role);
            cairo_text_extents_t extents;
            cairo_text_extents(m_context.get(), text.c_str(), &extents);
            if (cairo_status(m_context.get()) == CAIRO_STATUS_SUCCESS) return extents.x_advance;
        }
        // A broad guess, should cairo fail.
        return 0.65 * SizeOf(role) * static_cast<double>(text.size());
    }

private:
    // Declared before the context, which is created from it: members are initialised in this
    // order.
    Surface m_surface;
    Context m_context;
};

// Valid UTF-8 without control characters: cairo refuses to draw anything else.
std::string DrawableText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // The length check comes first, as it keeps the reads of the following bytes inside the
        // text. C0 and C1 could only begin overlong forms of ASCII.
        bool bValid = length > 0 && i + length <= text.size() && !(length == 2 && lead < 0xC2);
        for (size_t k = 1; bValid && k < length; ++k) bValid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (bValid && length == 3) {
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            bValid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);  // overlong, surrogates
        }
        if (bValid && length == 4) {
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            // F0 with a second byte under 0x90 is overlong; F4 with one from 0x90 on, or a lead
            // above F4, lies past U+10FFFF.
            bValid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90) && lead <= 0xF4;
        }
        if (!bValid || (length == 1 && (lead < 0x20 || lead == 0x7F))) {
            out += '?';
            i += 1;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// `text` cut at a character's end, with an ellipsis, to fit `width`.
std::string Fitted(std::string text, double width, TextRole role, Measure& measure) {
    // A text that fits is returned unchanged. Otherwise each round drops the last character and
    // the blanks before it, then measures again with the ellipsis: "ab cd" becomes "ab c…", then
    // "ab…". The result is empty when not even one character fits beside the ellipsis.
    if (measure.Width(text, role) <= width) return text;
    const std::string kEllipsis = "\xE2\x80\xA6";
    while (!text.empty()) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, so that a multi-byte
        // character goes as a whole.
        size_t end = text.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.erase(end);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (measure.Width(text + kEllipsis, role) <= width) return text + kEllipsis;
    }
    return text;
}

// The y axis: a power of 1024 and a step in its unit of 1, 2, 2.5 or 5 times a power of ten,
// the fewest that keep the ticks within `maxTicks`.
struct Scale {
    // How often the bytes are divided by 1024: 0 counts bytes, 2 counts MiB.
    int power = 0;
    double step = 1;  // in the unit
    int ticks = 1;    // above zero
    int decimals = 0;
};

// With 1,500,000 bytes and at most 5 ticks, two divisions give 1.43 at power 2. Steps 0.1, 0.2 and
// 0.25 would take 15, 8 and 6 ticks; 0.5 takes 3, so the axis ends at 1.5 MiB. Without traffic the
// floor of 1000 gives an axis up to 1000 bytes, which also keeps the divisor in HeightOf above
// zero.
Scale ChooseScale(long double maxBytes, int maxTicks) {
    Scale scale;
    // Up to 1000 B the axis counts bytes; a maximum close under the next unit counts in it ("1.0 MiB",
    // not "1200 KiB").
    long double value = std::max(maxBytes, 1000.0L);
    // Six divisions are enough for any 64-bit count: 2^64 bytes are 16 in the sixth unit.
    while (scale.power < 6 && value > 1000.0L) {
        value /= 1024.0L;
        ++scale.power;
    }
    // The two tables go together by index: the second holds the decimals that print multiples of
    // the step exactly, such as 2 for 0.25. A new step needs an entry in both, and the steps must
    // stay ascending, since the first that fits is taken.
    static const double kSteps[] = {0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 2500, 5000};
    static const int kDecimals[] = {1, 1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const size_t count = sizeof(kSteps) / sizeof(kSteps[0]);
    for (size_t i = 0; i < count; ++i) {
        if (scale.power == 0 && kSteps[i] < 1) continue;  // no fractions of a byte
        // The small subtraction keeps a quotient that rounding left a hair above a whole number
        // from adding an empty tick.
        const long double ticks = std::ceil(value / kSteps[i] - 1e-9L);
        // The value is at most 1000 by now, so step 1000 already fits in a single tick; accepting
        // the last step regardless makes sure that the loop sets a scale.
        if (ticks <= maxTicks || i + 1 == count) {
            scale.step = kSteps[i];
            scale.decimals = kDecimals[i];
            scale.ticks = std::max(1, static_cast<int>(ticks));
            break;
        }
    }
    return scale;
}

// Zero goes without a unit; tick 3 of step 0.25 at power 2 reads "0.75 MiB".
std::string TickLabel(const Scale& scale, int tick) {
    if (tick == 0) return "0";
    char text[48];
    std::snprintf(text, sizeof(text), "%.*f %s", scale.decimals, scale.step * tick, IecUnit(scale.power));
    return text;
}

// A row of labels under the x axis: a label is kept where it leaves room to the ones kept before it.
class LabelRow {
public:
    // One flag per pixel column of the whole image, not just of the plot: labels may reach past
    // the plot's edges.
    LabelRow(int width, double baseline, TextRole role) : m_taken(static_cast<size_t>(std::max(width, 1)), false), m_baseline(baseline), m_role(role) {}
    // Moves the label inside the image, two pixels from either side, then claims its columns plus
    // half the gap on each side. If one of them is taken the label is dropped, so the order of the
    // calls is the order of priority. A label 12 wide at x 100 claims columns 97 to 114, and the
    // next one can start at 118, 6 after its end.
    void Offer(std::string text, double x, double textWidth, std::vector<GraphText>* texts) {
        const double limit = static_cast<double>(m_taken.size()) - 2;
        x = std::max(2.0, std::min(x, limit - textWidth));
        const long from = std::max(0L, std::lround(std::floor(x - kLabelGap / 2)));
        const long to = std::min(static_cast<long>(m_taken.size()), std::lround(std::ceil(x + textWidth + kLabelGap / 2)));
        for (long i = from; i < to; ++i) {
            if (m_taken[static_cast<size_t>(i)]) return;
        }
        for (long i = from; i < to; ++i) m_taken[static_cast<size_t>(i)] = true;
        texts->push_back(GraphText{std::move(text), x, m_baseline, textWidth, m_role});
    }

private:
    std::vector<bool> m_taken;
    double m_baseline;
    TextRole m_role;
};

struct TimeCell {
    std::string text;  // the slot's own label
    int rank = 0;      // 0: always offered; higher: offered only when the slots are wide enough
    std::string groupText;  // the day, month or year it opens; empty for none
    int groupRank = 0;      // 0: a year's start, 1: the group's start, 2: the first slot
};

// Takes the month counted from 0 and the year from 1900, as struct tm holds them. 2000 and 2024
// are leap years, 1900 is not.
int DaysInMonth(const struct tm& t) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = t.tm_year + 1900;
    const bool bLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return t.tm_mon == 1 && bLeap ? 29 : kDays[t.tm_mon];
}

// The labels of a slot from its local start time; `every`: the spacing of the slots' own labels.
TimeCell CellOf(GraphUnit unit, int64_t start, bool bFirst, int every) {
    // A time that cannot be converted gives a cell with both texts empty, which LayOutTimeLabels
    // passes over. `every` is used as a divisor and must be at least 1.
    TimeCell cell;
    const time_t t = static_cast<time_t>(start);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return cell;
    char text[32];
    const char* month = kMonths[local.tm_mon];
    switch (unit) {
        case GraphUnit::kHour:
            std::snprintf(text, sizeof(text), "%02d", local.tm_hour);
            cell.text = text;
            // Rank 2 marks the slots' own labels that are never offered. With `every` 6, hour 00
            // gets rank 0, hours 06, 12 and 18 rank 1, and the others 2.
            cell.rank = local.tm_hour == 0 ? 0 : local.tm_hour % every == 0 ? 1 : 2;
            if (local.tm_hour == 0 || bFirst) {
                std::snprintf(text, sizeof(text), "%s %d", month, local.tm_mday);
                cell.groupText = text;
                // For hours the highest rank goes to the midnight that opens a month, then to
                // other midnights; a first slot in the middle of a day comes last.
                cell.groupRank = local.tm_hour == 0 ? (local.tm_mday == 1 ? 0 : 1) : 2;
            }
            break;
        case GraphUnit::kDay: {
            std::snprintf(text, sizeof(text), "%02d", local.tm_mday);
            cell.text = text;
            // No label just before the next month's first: that one is kept.
            const bool bSpaced = local.tm_mday % every == 0 && DaysInMonth(local) - local.tm_mday >= every / 2;
            // With `every` 5 in a month of 31 days, the 30th is left out, as only 1 day follows
            // and 5 / 2 = 2 are needed; the 25th has 6 and stays.
            cell.rank = local.tm_mday == 1 ? 0 : every == 1 || bSpaced ? 1 : 2;
            if (local.tm_mday == 1 || bFirst) {
                // The year is written in January and at the first slot only; the other months show
                // their name alone.
                if (local.tm_mon == 0 || bFirst) {
                    std::snprintf(text, sizeof(text), "%s %d", month, local.tm_year + 1900);
                } else {
                    std::snprintf(text, sizeof(text), "%s", month);
                }
                cell.groupText = text;
                cell.groupRank = local.tm_mday == 1 ? (local.tm_mon == 0 ? 0 : 1) : 2;
            }
            break;
        }
        case GraphUnit::kMonth:
            cell.text = month;
            // Months count from 0, so `every` 3 labels January, April, July and October.
            cell.rank = local.tm_mon == 0 ? 0 : local.tm_mon % every == 0 ? 1 : 2;
            if (local.tm_mon == 0 || bFirst) {
                std::snprintf(text, sizeof(text), "%d", local.tm_year + 1900);
                cell.groupText = text;
                cell.groupRank = local.tm_mon == 0 ? 0 : 2;
            }
            break;
    }
    return cell;
}

// The spacing of the slots' own labels, in slots: a divisor of the next unit that leaves them room.
int LabelEvery(GraphUnit unit, double slotWidth, double labelWidth) {
    // Takes the smallest spacing with room for a label and the gap: slots 5 wide with labels 12
    // wide need 18, so 3 slots (15) are too few and 4 (20) are taken. The spacings start afresh at
    // each day, month or year.
    static const int kHours[] = {1, 2, 3, 4, 6, 12};
    static const int kDays[] = {1, 2, 5, 10, 15};
    static const int kMonthsEvery[] = {1, 2, 3, 4, 6};
    const int* every = unit == GraphUnit::kHour ? kHours : unit == GraphUnit::kDay ? kDays : kMonthsEvery;
    // Must match the lengths of the tables above: six spacings for hours, five for days and
    // months.
    const size_t count = unit == GraphUnit::kHour ? 6 : 5;
    for (size_t i = 0; i < count; ++i) {
        if (slotWidth * every[i] >= labelWidth + kLabelGap) return every[i];
    }
    return -1;
}

// Runs after the plot's edges are set. Each slot gets the same width, however long the time it
// covers, just as in LayOutBars, so the labels stand under their bars.
void LayOutTimeLabels(const GraphRequest& request, GraphLayout& layout, Measure& measure) {
    const size_t n = request.slots.size();
    if (n == 0) return;
    const double slotWidth = (layout.plotRight - layout.plotLeft) / static_cast<double>(n);
    const std::string widest = request.unit == GraphUnit::kMonth ? "May" : "00";
    // -1: no spacing below the next unit fits, and the row below marks its starts alone.
    const int every = LabelEvery(request.unit, slotWidth, measure.Width(widest, TextRole::kTime));
    std::vector<TimeCell> cells(n);
    // The -1 for "no spacing" becomes 1 here, because CellOf divides by it; the loop over the own
    // labels still tests the original value.
    for (size_t i = 0; i < n; ++i) cells[i] = CellOf(request.unit, request.slots[i].start, i == 0, std::max(every, 1));

    const double firstBaseline = layout.plotBottom + 5 + kTextSize;
    LabelRow own(request.width, firstBaseline, TextRole::kTime);
    LabelRow groups(request.width, firstBaseline + kTextSize + 4, TextRole::kTimeGroup);
    // The more telling labels first: a later one only where it leaves them room.
    for (int rank = 0; rank <= 1 && every > 0; ++rank) {
        for (size_t i = 0; i < n; ++i) {
            if (cells[i].rank != rank || cells[i].text.empty()) continue;
            const double width = measure.Width(cells[i].text, TextRole::kTime);
            const double centre = layout.plotLeft + (static_cast<double>(i) + 0.5) * slotWidth;
            own.Offer(cells[i].text, centre - width / 2, width, &layout.texts);
        }
    }
    // The first slot's group label is offered last, so it gives way to a real start close by: a
    // graph that begins at 23:00 on March 4 shows "Mar 5" rather than "Mar 4" if both do not fit.
    for (int rank = 0; rank <= 2; ++rank) {
        for (size_t i = 0; i < n; ++i) {
            if (cells[i].groupText.empty() || cells[i].groupRank != rank) continue;
            const double width = measure.Width(cells[i].groupText, TextRole::kTimeGroup);
            // A group's label starts at the left edge of the slot that opens it, while the slots'
            // own labels are centred.
            groups.Offer(cells[i].groupText, layout.plotLeft + static_cast<double>(i) * slotWidth, width, &layout.texts);
        }
    }
}

double HeightOf(long double bytes, long double topBytes, double plotHeight) {
    return static_cast<double>(bytes / topBytes * static_cast<long double>(plotHeight));
}

// Slots narrower than this draw their two bars over each other.
constexpr double kSideBySide = 3;

// y grows downwards, so a bar's box starts at the plot's bottom minus its height. The estimate is
// only the part above the real bar: on a plot 200 high with the axis up to 1000, 250 bytes with
// 600 projected give a bar of 50 and an estimate of 120 - 50 = 70 on top. Boxes with nothing to
// show are left untouched.
void PlaceBar(bool bRunning, BarBox& real, BarBox& estimate, double x, double width, uint64_t bytes, uint64_t projected, const GraphLayout& layout) {
    const double plotHeight = layout.plotBottom - layout.plotTop;
    const double height = HeightOf(static_cast<long double>(bytes), layout.axisTopBytes, plotHeight);
    if (bytes > 0) real = BarBox{x, layout.plotBottom - height, width, height};
    if (bRunning && projected > bytes) {
        const double top = HeightOf(static_cast<long double>(projected), layout.axisTopBytes, plotHeight);
        estimate = BarBox{x, layout.plotBottom - top, width, top - height};
    }
}

// There are three ways by slot width: below 3 the two bars share the slot, from 3 to 4 they stand
// side by side at fractional positions, and from 4 on in whole pixels. A slot of 4 gets a pad of 1
// on each side and two bars of 1.
void LayOutBars(const GraphRequest& request, GraphLayout& layout) {
    const size_t n = request.slots.size();
    if (n == 0) return;
    const double slotWidth = (layout.plotRight - layout.plotLeft) / static_cast<double>(n);
    layout.bars.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const GraphSlot& slot = request.slots[i];
        double left = layout.plotLeft + static_cast<double>(i) * slotWidth, right = left + slotWidth;
        SlotBars& bars = layout.bars[i];
        if (slotWidth < kSideBySide) {
            // Too narrow for two bars: both over the slot's width, the smaller in front (Draw); in
            // whole pixels from a pixel's width on, so that no slot fades into its neighbours.
            if (slotWidth >= 1) {
                left = std::round(left);
                right = std::round(right);
            }
            PlaceBar(slot.bRunning, bars.received, bars.receivedEstimate, left, right - left, slot.received, slot.estimatedReceived, layout);
            PlaceBar(slot.bRunning, bars.sent, bars.sentEstimate, left, right - left, slot.sent, slot.estimatedSent, layout);
            continue;
        }
        double pad = slotWidth * 0.12;
        if (slotWidth >= 4) {
            // Wide enough for whole pixels: crisp edges, the same width for every bar.
            left = std::round(left);
            right = std::round(right);
            pad = std::max(1.0, std::round(slotWidth * 0.12));
        }
        const double inner = right - left - 2 * pad;
        // An odd pixel goes to the sent bar: a slot of 9 has a pad of 1 and 7 left, which gives 3
        // and 4.
        const double receivedWidth = slotWidth >= 4 ? std::floor(inner / 2) : inner / 2;
        PlaceBar(slot.bRunning, bars.received, bars.receivedEstimate, left + pad, receivedWidth, slot.received, slot.estimatedReceived, layout);
        PlaceBar(slot.bRunning, bars.sent, bars.sentEstimate, left + pad + receivedWidth, inner - receivedWidth, slot.sent, slot.estimatedSent, layout);
    }
}

}  // namespace

GraphLayout LayoutGraph(const GraphRequest& request) {
    GraphLayout layout;
    Measure measure;
    const double width = request.width, height = request.height;

    // The title on the left of the top line, the legend on its right, or on a line of its own
    // when both do not fit.
    bool bEstimate = false;
    long double maxBytes = 0;
    for (const GraphSlot& slot : request.slots) {
        maxBytes = std::max({maxBytes, static_cast<long double>(slot.received), static_cast<long double>(slot.sent)});
        // Projections count towards the maximum only for running slots, the same condition under
        // which PlaceBar draws them. The test for the legend's "estimate" entry matches PlaceBar's
        // too; change them together.
        if (slot.bRunning) {
            maxBytes = std::max({maxBytes, static_cast<long double>(slot.estimatedReceived), static_cast<long double>(slot.estimatedSent)});
            bEstimate = bEstimate || slot.estimatedReceived > slot.received || slot.estimatedSent > slot.sent;
        }
    }
    struct Entry {
        const char* text;
        GraphColour colour;
    };
    std::vector<Entry> entries = {{"received", kGraphReceived}, {"sent", kGraphSent}};
    if (bEstimate) entries.push_back({"estimate", kGraphReceivedEstimate});
    constexpr double kSwatch = 10, kSwatchGap = 4, kEntryGap = 12;
    double legendWidth = 0;
    for (const Entry& entry : entries) legendWidth += kSwatch + kSwatchGap + measure.Width(entry.text, TextRole::kLegend) + kEntryGap;
    // The loop adds a gap after each entry, and the last one has nothing to its right.
    legendWidth -= kEntryGap;

    const double titleBaseline = kMargin + kTitleSize - 2;
    const std::string title = DrawableText(request.title);
    double titleWidth = title.empty() ? 0 : measure.Width(title, TextRole::kTitle);
    // A low graph keeps its plot: the title is cut beside the legend rather than given a line.
    const double besideLegend = width - 2 * kMargin - 2 * kEntryGap - legendWidth;
    const bool bOneLine = titleWidth <= besideLegend || height < 160;
    const double legendBaseline = bOneLine ? titleBaseline : titleBaseline + kTitleSize + 5;
    if (!title.empty()) {
        const std::string shown = Fitted(title, bOneLine ? besideLegend : width - 2 * kMargin, TextRole::kTitle, measure);
        titleWidth = measure.Width(shown, TextRole::kTitle);
        if (!shown.empty()) layout.texts.push_back(GraphText{shown, kMargin, titleBaseline, titleWidth, TextRole::kTitle});
    }
    double x = width - kMargin - legendWidth;
    for (const Entry& entry : entries) {
        layout.swatches.push_back(LegendSwatch{BarBox{std::round(x), legendBaseline - kSwatch + 1, kSwatch, kSwatch}, entry.colour});
        x += kSwatch + kSwatchGap;
        const double textWidth = measure.Width(entry.text, TextRole::kLegend);
        layout.texts.push_back(GraphText{entry.text, x, legendBaseline, textWidth, TextRole::kLegend});
        x += textWidth + kEntryGap;
    }
    if (bEstimate) {
        // The estimate's swatch in both lighter shades, half each.
        BarBox half = layout.swatches.back().box;
        // Relies on "estimate" being the last entry, so that its swatch is the last one pushed.
        // The second shade is added after it and painted over its right half.
        half.width /= 2;
        half.x += half.width;
        layout.swatches.push_back(LegendSwatch{half, kGraphSentEstimate});
    }

    // The plot: below the legend, above two rows of time labels, right of the tick labels.
    layout.plotTop = std::round(legendBaseline + 12);
    // The 40 pixels below the plot hold both label rows, whose baselines lie 16 and 31 under it.
    // The minimum of 10 keeps the plot's height positive in a very low image.
    layout.plotBottom = std::max(layout.plotTop + 10, std::round(height - (2 * kTextSize + 9 + 3 + 6)));
    // About one tick per 30 pixels: a plot 227 high may have 7. At least one is needed, as the
    // ticks' positions are divided by their count.
    const int maxTicks = std::max(1, static_cast<int>((layout.plotBottom - layout.plotTop) / 30));
    const Scale scale = ChooseScale(maxBytes, maxTicks);
    // The axis ends on a whole tick at or above the largest value, so bars stay within the plot.
    layout.axisTopBytes = static_cast<long double>(scale.step) * scale.ticks * std::pow(1024.0L, scale.power);
    double labelWidth = 0;
    std::vector<std::string> labels;
    for (int tick = 0; tick <= scale.ticks; ++tick) {
        labels.push_back(TickLabel(scale, tick));
        labelWidth = std::max(labelWidth, measure.Width(labels.back(), TextRole::kAxis));
    }
    // The plot can start only where the widest tick label ends, which is why the scale is chosen
    // before any x position in the plot.
    layout.plotLeft = std::round(kMargin + labelWidth + 6);
    layout.plotRight = std::max(layout.plotLeft + 10, std::round(width - kMargin - 4));
    for (int tick = 0; tick <= scale.ticks; ++tick) {
        const double y = std::round(layout.plotBottom - (layout.plotBottom - layout.plotTop) * tick / scale.ticks);
        layout.tickYs.push_back(y);
        const double textWidth = measure.Width(labels[static_cast<size_t>(tick)], TextRole::kAxis);
        // Right-aligned, ending 6 pixels left of the plot, and lowered by 4 so that the text is
        // roughly centred on its line.
        layout.texts.push_back(GraphText{labels[static_cast<size_t>(tick)], layout.plotLeft - 6 - textWidth, y + 4, textWidth, TextRole::kAxis});
    }

    LayOutBars(request, layout);
    LayOutTimeLabels(request, layout, measure);
    // Without slots the two calls above add nothing, and this note fills the plot's middle between
    // the axes.
    if (request.slots.empty()) {
        const std::string note = "no traffic archived";
        const double textWidth = measure.Width(note, TextRole::kNote);
        layout.texts.push_back(GraphText{note, (layout.plotLeft + layout.plotRight - textWidth) / 2,
                                         (layout.plotTop + layout.plotBottom) / 2 + 4, textWidth, TextRole::kNote});
    }
    return layout;
}

namespace {

void SetColour(cairo_t* c, const GraphColour& colour) { cairo_set_source_rgb(c, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0); }

// Boxes without area are skipped, so Draw can pass all four boxes of a slot without asking which
// of them were placed.
void Fill(cairo_t* c, const BarBox& box, const GraphColour& colour) {
    if (box.width <= 0 || box.height <= 0) return;
    SetColour(c, colour);
    cairo_rectangle(c, box.x, box.y, box.width, box.height);
    cairo_fill(c);
}

// Later paint covers earlier paint: the grid goes under the bars, and the axis lines, legend and
// texts go over them.
void Draw(cairo_t* c, const GraphLayout& layout) {
    SetColour(c, kGraphBackground);
    cairo_paint(c);

    // Whole-pixel lines: on a pixel's middle.
    cairo_set_line_width(c, 1);
    SetColour(c, kGrid);
    // Starts at 1 because tick 0 lies on the plot's bottom, where the axis line is drawn.
    for (size_t i = 1; i < layout.tickYs.size(); ++i) {
        cairo_move_to(c, layout.plotLeft, layout.tickYs[i] + 0.5);
        cairo_line_to(c, layout.plotRight, layout.tickYs[i] + 0.5);
    }
    cairo_stroke(c);

    for (const SlotBars& bars : layout.bars) {
        // Bars over each other: the taller behind.
        const double receivedTop = bars.received.height + bars.receivedEstimate.height, sentTop = bars.sent.height + bars.sentEstimate.height;
        const bool bSentBehind = bars.sent.x == bars.received.x && sentTop > receivedTop;
        for (int k = 0; k < 2; ++k) {
            // The first round paints what lies behind: received, unless bSentBehind is set, in
            // which case sent goes first and received over it. Side by side the order makes no
            // difference.
            if ((k == 0) != bSentBehind) {
                Fill(c, bars.received, kGraphReceived);
                Fill(c, bars.receivedEstimate, kGraphReceivedEstimate);
            } else {
                Fill(c, bars.sent, kGraphSent);
                Fill(c, bars.sentEstimate, kGraphSentEstimate);
            }
        }
    }

    SetColour(c, kAxis);
    cairo_move_to(c, layout.plotLeft - 0.5, layout.plotTop);
    cairo_line_to(c, layout.plotLeft - 0.5, layout.plotBottom + 0.5);
    cairo_line_to(c, layout.plotRight, layout.plotBottom + 0.5);
    cairo_stroke(c);

    for (const LegendSwatch& swatch : layout.swatches) Fill(c, swatch.box, swatch.colour);
    for (const GraphText& text : layout.texts) {
        SetFont(c, text.role);
        SetColour(c, text.role == TextRole::kNote ? kNoteInk : kInk);
        cairo_move_to(c, text.x, text.baseline);
        cairo_show_text(c, text.text.c_str());
    }
}

struct Output {
    FILE* file = nullptr;
    int error = 0;  // errno of the first failed write
};

// Called by cairo with each piece of output. After a failure nothing more is written, so the first
// errno is the one reported.
cairo_status_t WriteOut(void* closure, const unsigned char* data, unsigned int length) {
    Output* out = static_cast<Output*>(closure);
    if (out->error != 0) return CAIRO_STATUS_WRITE_ERROR;
    if (std::fwrite(data, 1, length, out->file) != length) {
        // A failed write must leave a nonzero error, since Render takes 0 to mean that all went
        // well.
        out->error = errno != 0 ? errno : EIO;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Case-insensitive, after a name of at least one character: "graph.PNG", not ".png".
bool EndsWith(const std::string& path, const char* extension) {
    // `extension` must be in lower case, as only the path's letters are folded. The name is
    // counted from after the last slash: "dir/.png" has 4 characters and is refused, "dir/a.png"
    // has 5 and passes. This check also keeps the index in the loop from going below zero.
    const size_t length = std::strlen(extension);
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (name <= length) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = path[path.size() - length + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != extension[i]) return false;
    }
    return true;
}

// Returns false so that a caller can set the sentence and return in one statement; `why` may be
// null.
bool Fail(std::string* why, const std::string& sentence) {
    if (why != nullptr) *why = sentence;
    return false;
}

// The name and size are checked before anything is opened, so a refused request leaves an existing
// file at `path` as it was.
bool Render(const GraphRequest& request, const std::string& path, std::string* why) {
    const bool bPng = EndsWith(path, ".png"), bSvg = EndsWith(path, ".svg");
    if (!bPng && !bSvg) return Fail(why, "the graph's file name must end in .png or .svg: " + path);
    const std::string size = std::to_string(request.width) + "x" + std::to_string(request.height);
    if (request.width < kGraphMinWidth || request.height < kGraphMinHeight) {
        return Fail(why, "the graph must be at least " + std::to_string(kGraphMinWidth) + "x" + std::to_string(kGraphMinHeight) +
                             " pixels, not " + size);
    }
    if (request.width > kGraphMaxSide || request.height > kGraphMaxSide) {
        return Fail(why, "the graph can be at most " + std::to_string(kGraphMaxSide) + "x" + std::to_string(kGraphMaxSide) +
                             " pixels, not " + size);
    }
    // Done before the file is opened: should the layout throw, nothing has been truncated and no
    // handle is left open.
    const GraphLayout layout = LayoutGraph(request);

    Output out;
    out.file = std::fopen(path.c_str(), "wb");
    if (out.file == nullptr) return Fail(why, "cannot write " + path + ": " + std::strerror(errno));
    cairo_status_t status;
    {
        // The surface lives in a block of its own because an SVG surface may write through `out`
        // until it is finished or destroyed, which has to happen before the file is closed.
        Surface surface(bSvg ? cairo_svg_surface_create_for_stream(&WriteOut, &out, request.width, request.height)
                             : cairo_image_surface_create(CAIRO_FORMAT_RGB24, request.width, request.height));
        status = cairo_surface_status(surface.get());
        if (status == CAIRO_STATUS_SUCCESS) {
            Context context(cairo_create(surface.get()));
            Draw(context.get(), layout);
            status = cairo_status(context.get());
        }
        if (status == CAIRO_STATUS_SUCCESS && bPng) status = cairo_surface_write_to_png_stream(surface.get(), &WriteOut, &out);
        if (status == CAIRO_STATUS_SUCCESS) {
            // Finishing makes the SVG surface write what it still holds, so its status is read
            // again afterwards.
            cairo_surface_finish(surface.get());
            status = cairo_surface_status(surface.get());
        }
    }
    // Closing flushes the stream's buffer, and a full disk may show only here; an earlier write
    // error is kept.
    if (std::fclose(out.file) != 0 && out.error == 0) out.error = errno;
    if (status == CAIRO_STATUS_SUCCESS && out.error == 0) return true;
    // No partial image is left behind. The errno is reported first, as cairo's own status for a
    // failed write does not give the cause.
    std::remove(path.c_str());
    if (out.error != 0) return Fail(why, "cannot write " + path + ": " + std::strerror(out.error));
    return Fail(why, "cairo could not draw the graph: " + std::string(cairo_status_to_string(status)));
}

}  // namespace

// Exceptions from the layout or from building strings end here as false with a sentence, like any
// other failure.
bool RenderGraph(const GraphRequest& request, const std::string& path, std::string* why) {
    try {
        return Render(request, path, why);
    } catch (const std::exception& e) {
        return Fail(why, std::string("cannot draw the graph: ") + e.what());
    }
}

// Both calls clear data shared by the whole process, so they belong after the last drawing, when
// no cairo object is alive any more.
void ReleaseGraphFonts() {
    // cairo's fonts hold fontconfig's patterns: cairo's go first.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace netinfo_cli
