/*
 * Turns frames of traffic figures into text and runs the loop that shows them. Each turn of the
 * loop has the caller fill a new frame, draws it and waits, until an interrupt, a failed fill or
 * the frame count ends it. Drawing adds the sum lines per kind, formats the figures and lays out
 * two tables, the devices above the totals. No figures are kept between frames, so a frame has to
 * carry everything it shows.
 */
#include "LiveView.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>

#include "ClientProcess.h"
#include "Layout.h"
#include "Units.h"

namespace netinfo_cli {

namespace {

// Fixed widths, so the columns stay put from frame to frame whatever the figures: a size takes
// at most 8 columns, a speed 10.
const std::vector<Column> kDeviceColumns = {{"device", false, 24, 0}, {"kind", false, 6, 0}, {"down/s", true, 10, 0},
                                            {"up/s", true, 10, 0},     {"down", true, 8, 0},   {"up", true, 8, 0}};

// Compares before adding, as the sum itself would wrap; a sum that does not fit stays at
// UINT64_MAX.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// The widths add up to 53 and the six gaps to 12, so a line takes at most 65 of the 80 columns. A
// column added here has to fit in the rest.
const std::vector<Column> kTotalsColumns = {{"totals", false, 6, 0}, {"", false, 5, 0},     {"connection", true, 10, 0},
                                            {"today", true, 8, 0},   {"week", true, 8, 0},   {"month", true, 8, 0},
                                            {"year", true, 8, 0}};

}  // namespace

// Rows keep their order and kinds may be mixed: eth0 and eth1 of one kind with wlan0 of another
// between them give eth0, wlan0, eth1, "2 devices".
std::vector<LiveRow> WithKindLines(const std::vector<LiveRow>& rows) {
    std::vector<LiveRow> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        out.push_back(rows[i]);
        const int32_t kind = rows[i].kind;
        const auto sameKind = [kind](const LiveRow& r) { return r.kind == kind; };
        // A later row of the same kind means the sum has to wait for that one.
        if (std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, rows.end(), sameKind)) continue;
        const auto count = std::count_if(rows.begin(), rows.end(), sameKind);
        if (count < 2) continue;
        LiveRow sum;
        sum.name = std::to_string(count) + " devices";
        sum.kind = kind;
        sum.bKindLine = true;
        for (const LiveRow& r : rows) {
            if (r.kind != kind) continue;
            sum.bConnected = sum.bConnected || r.bConnected;
            // Speeds count only while a device is connected, but the bytes below count either way,
            // as they were moved before it went down.
            if (r.bConnected) {
                sum.downloadSpeed = SaturatingAdd(sum.downloadSpeed, r.downloadSpeed);
                sum.uploadSpeed = SaturatingAdd(sum.uploadSpeed, r.uploadSpeed);
            }
            sum.downloaded = SaturatingAdd(sum.downloaded, r.downloaded);
            sum.uploaded = SaturatingAdd(sum.uploaded, r.uploaded);
        }
        out.push_back(sum);
    }
    return out;
}

void LiveView::Draw(const LiveFrame& frame) {
    // Moves the cursor to the top left and clears the screen; output that is not a terminal gets
    // no escape codes.
    if (m_bTerminal) m_out << "\x1b[H\x1b[2J";
    if (!frame.notice.empty()) m_out << Wrapped(frame.notice);
    std::vector<std::vector<std::string>> devices;
    for (const LiveRow& row : WithKindLines(frame.rows)) {
        // A disconnected device shows "down" in place of its download speed and a blank upload
        // speed, but keeps its byte counts.
        devices.push_back({row.name, KindText(row.kind), row.bConnected ? FormatSpeed(row.downloadSpeed) : "down",
                           row.bConnected ? FormatSpeed(row.uploadSpeed) : "", FormatBytes(row.downloaded),
                           FormatBytes(row.uploaded)});
    }
    for (const std::string& line : LayOutTable(kDeviceColumns, devices)) m_out << line << "\n";
    // Each kind's download, upload and their total, for its connection and its periods.
    std::vector<std::vector<std::string>> totals;
    for (const LiveKind& kind : frame.kinds) {
        const char* const kDirections[] = {"down", "up", "total"};
        for (int direction = 0; direction < 3; ++direction) {
            // The total is formatted from both figures, since adding them here could overflow 64
            // bits.
            const auto figure = [direction](const Traffic& t) {
                return direction == 0 ? FormatBytes(t.downloaded) : direction == 1 ? FormatBytes(t.uploaded)
                                                                                   : FormatBytesOfSum(t.downloaded, t.uploaded);
            };
            std::vector<std::string> row = {direction == 0 ? KindText(kind.kind) : "", kDirections[direction],
                                            kind.bConnected ? figure(kind.connection) : "-"};
            // Always adds four cells, to match the period columns; a period that was not given
            // shows "-", not a zero.
            for (size_t p = 0; p < 4; ++p) row.push_back(p < kind.periods.size() ? figure(kind.periods[p]) : "-");
            totals.push_back(row);
        }
    }
    m_out << "\n";
    for (const std::string& line : LayOutTable(kTotalsColumns, totals)) m_out << line << "\n";
    if (!frame.events.empty()) m_out << "\n";
    for (const std::string& line : frame.events) m_out << Cut(line, kLineWidth) << "\n";
    if (m_bTerminal) m_out << "\nCtrl-C to quit.";
    // Flushes as well, so the frame is visible before the loop starts to wait.
    m_out << std::endl;
}

bool LiveViewInterrupted() { return netinfod::InterruptWatch::Raised(); }

// Returns 1 only when fill fails; an interrupt or the last frame gives 0. The watch lives until
// the return, so it covers the filling, the drawing and the waiting.
int RunLiveView(LiveView& view, int frames, const std::function<bool(LiveFrame*)>& fill, const std::function<void()>& waitForNext) {
    const netinfod::InterruptWatch interrupts;
    int code = 0;
    for (int drawn = 0; !LiveViewInterrupted() && (frames <= 0 || drawn < frames); ++drawn) {
        LiveFrame frame;
        if (!fill(&frame)) {
            code = 1;
            break;
        }
        view.Draw(frame);
        // Leaves before the wait, so that a single frame returns at once.
        if (frames > 0 && drawn + 1 >= frames) break;
        if (waitForNext) {
            waitForNext();
        } else {
            // Ten short sleeps make up the second, so an interrupt is noticed after about 100 ms.
            for (int i = 0; i < 10 && !LiveViewInterrupted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return code;
}

}  // namespace netinfo_cli
