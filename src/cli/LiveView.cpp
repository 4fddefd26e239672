#include "LiveView.h"

#include <chrono>
#include <iomanip>
#include <ostream>
#include <thread>

#include "ClientProcess.h"
#include "Units.h"

namespace netinfo_cli {

void LiveView::Draw(const LiveFrame& frame) {
    if (m_bTerminal) m_out << "\x1b[H\x1b[2J";
    if (!frame.notice.empty()) m_out << frame.notice << "\n";
    m_out << std::left << std::setw(30) << "device" << std::setw(8) << "kind" << std::right << std::setw(14) << "download"
          << std::setw(14) << "upload" << std::setw(14) << "connection" << "\n";
    for (const LiveRow& row : frame.rows) {
        m_out << std::left << std::setw(30) << row.name << std::setw(8) << KindText(row.kind) << std::right;
        if (row.bConnected) {
            m_out << std::setw(14) << FormatSpeed(row.downloadSpeed) << std::setw(14) << FormatSpeed(row.uploadSpeed) << std::setw(14)
                  << FormatBytes(row.connectionBytes) << "\n";
        } else {
            m_out << std::setw(14) << "down" << "\n";
        }
    }
    m_out << "\n" << std::left << std::setw(38) << "totals" << std::right << std::setw(12) << "today" << std::setw(12) << "week"
          << std::setw(12) << "month" << std::setw(12) << "year" << "\n";
    for (const LiveRow& row : frame.rows) {
        m_out << std::left << std::setw(38) << row.name << std::right;
        for (uint64_t bytes : row.periodBytes) m_out << std::setw(12) << FormatBytes(bytes);
        m_out << "\n";
    }
    if (m_bTerminal) m_out << "\nCtrl-C to quit.";
    m_out << std::endl;
}

bool LiveViewInterrupted() { return netinfod::InterruptWatch::Raised(); }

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
        if (frames > 0 && drawn + 1 >= frames) break;
        if (waitForNext) {
            waitForNext();
        } else {
            for (int i = 0; i < 10 && !LiveViewInterrupted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return code;
}

}  // namespace netinfo_cli
