#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace netinfo_cli {

// A device's line: its own speeds while it is connected, and its own bytes since netinfod
// started.
struct LiveRow {
    std::string name;
    int32_t kind = 0;
    bool bConnected = false;
    uint64_t downloadSpeed = 0;  // bytes/s
    uint64_t uploadSpeed = 0;
    uint64_t downloaded = 0;     // bytes
    uint64_t uploaded = 0;
    bool bKindLine = false;      // the sums of a kind's devices (WithKindLines)
};

// `rows` with a line after the last device of each kind that has more than one, named
// "N devices": the sums of its devices (connected when one of them is).
std::vector<LiveRow> WithKindLines(const std::vector<LiveRow>& rows);

struct Traffic {
    uint64_t downloaded = 0;  // bytes
    uint64_t uploaded = 0;
};

// A kind's totals: its connection (while one runs) and its periods.
struct LiveKind {
    int32_t kind = 0;
    bool bConnected = false;
    Traffic connection;
    std::vector<Traffic> periods;  // today, week, month, year; empty when the daemon gave none
};

struct LiveFrame {
    std::vector<LiveRow> rows;
    std::vector<LiveKind> kinds;  // the devices' kinds, each once, in the devices' order
    std::string notice;           // a line above the table when not empty (a failing save)
    std::vector<std::string> events;  // lines under the tables (the plans' warnings), the oldest first
};

// Draws frames, each line within 80 columns: on a terminal it redraws the screen in place;
// elsewhere it writes one block of lines per frame.
class LiveView {
public:
    LiveView(std::ostream& out, bool bTerminal) : m_out(out), m_bTerminal(bTerminal) {}
    void Draw(const LiveFrame& frame);

private:
    std::ostream& m_out;
    bool m_bTerminal;
};

// Fills and draws a frame, then waits for the next (by default a second), until Ctrl-C (or
// `frames` frames when > 0); `fill` returning false ends it as a failure. The exit code.
int RunLiveView(LiveView& view, int frames, const std::function<bool(LiveFrame*)>& fill,
                const std::function<void()>& waitForNext = nullptr);
// Whether Ctrl-C (or SIGTERM) has asked the live view to end.
bool LiveViewInterrupted();

}  // namespace netinfo_cli
