/*
 * Collects the live figures into a LiveFrame and draws that frame as two text tables. ReadFrame
 * asks the module for everything and groups the devices by kind; DrawFrame works from the frame
 * alone, so it can draw one filled by hand. The order in which ReadFrame stores the periods must
 * match the column order DrawFrame relies on.
 */
#include "LiveTable.h"

#include <algorithm>

#include "HostText.h"
#include "Layout.h"
#include "Units.h"

namespace netinfo_host {
namespace {

using netinfo_cli::Column;

// The widths of `netinfo monitor`, so both programs' tables read alike and stay put from frame
// to frame: a size takes at most 8 columns, a speed 10.
const std::vector<Column> kDeviceColumns = {{"device", false, 24, 0}, {"kind", false, 6, 0}, {"down/s", true, 10, 0},
                                            {"up/s", true, 10, 0},     {"down", true, 8, 0},   {"up", true, 8, 0}};
// The columns follow the cells of DrawFrame's rows: kind, direction, connection, then the four
// periods. The widths add up to 53, which leaves 27 of 80 columns for the gaps.
const std::vector<Column> kTotalsColumns = {{"totals", false, 6, 0}, {"", false, 5, 0},   {"connection", true, 10, 0},
                                            {"today", true, 8, 0},   {"week", true, 8, 0}, {"month", true, 8, 0},
                                            {"year", true, 8, 0}};

Traffic PeriodTraffic(const PeriodData& data) { return {data.downloaded, data.uploaded}; }

}  // namespace

// The service must not be null once there is a device, as each kind is read through it.
LiveFrame ReadFrame(INetInfoService* service, INetInfoDevices* figures, const std::vector<AdapterDevice>& devices) {
    LiveFrame frame;
    std::vector<DeviceFigures> counted;
    if (figures != nullptr) {
        const int32_t count = figures->GetDeviceCount();
        if (count > 0) {
            counted.resize(static_cast<size_t>(count));
            // Keeps only the rows really filled: with a count of 5 and a result of 3, three stay.
            // A negative result counts as 0.
            counted.resize(static_cast<size_t>(std::max(0, figures->GetDevices(counted.data(), count))));
        }
    }
    for (const AdapterDevice& device : devices) {
        DeviceLine line;
        line.name = Utf8(device.name);
        line.kind = device.kind;
        line.bConnected = device.bConnected;
        // The module's figures are joined to the host's devices by the name it knows them by.
        for (const DeviceFigures& f : counted) {
            // A device without a matching row keeps its zeros.
            if (device.name != f.name) continue;
            line.downloaded = f.ullReceived;
            line.uploaded = f.ullSent;
            line.downloadSpeed = f.ulDLSpeed;
            line.uploadSpeed = f.ulULSpeed;
        }
        frame.devices.push_back(line);
        // Kinds appear in the order they are first met: WiFi, wired, WiFi gives two lines, WiFi
        // first.
        auto kind = std::find_if(frame.kinds.begin(), frame.kinds.end(), [&](const KindLine& k) { return k.kind == device.kind; });
        if (kind == frame.kinds.end()) {
            KindLine added;
            added.kind = device.kind;
            // The insertion may move the vector's elements, so the iterator is taken from its
            // result.
            kind = frame.kinds.insert(frame.kinds.end(), added);
        }
        // One connected device is enough to make the kind connected.
        kind->bConnected = kind->bConnected || device.bConnected;
    }
    for (KindLine& kind : frame.kinds) {
        // The service counts by kind, so two WiFi adapters share this one reading.
        SnapShot current;
        service->GetCurrentSnapShot(&current, kind.kind);
        kind.connection = {current.ullDL, current.ullUL};
        // Zeroed first: the service leaves a kind it has never counted untouched.
        void (INetInfoService::*const kPeriods[])(PeriodData*, int32_t) = {&INetInfoService::GetTodayData, &INetInfoService::GetWeekData,
                                                                           &INetInfoService::GetMonthData, &INetInfoService::GetYearData};
        for (const auto period : kPeriods) {
            // A new zeroed value for each period, so that no figure carries over from the one
            // before.
            PeriodData data{};
            data.devType = kind.kind;
            (service->*period)(&data, kind.kind);
            kind.periods.push_back(PeriodTraffic(data));
        }
    }
    return frame;
}

std::string DrawFrame(const LiveFrame& frame, bool bExactBytes) {
    using netinfo_cli::FormatSpeed;
    const auto FormatBytes = [bExactBytes](uint64_t bytes) {
        return bExactBytes ? std::to_string(bytes) : netinfo_cli::FormatBytes(bytes);
    };
    // Takes the two figures separately, since adding them first could wrap around in 64 bits.
    const auto FormatBytesOfSum = [bExactBytes](uint64_t a, uint64_t b) {
        return bExactBytes ? netinfo_cli::ExactSum(a, b) : netinfo_cli::FormatBytesOfSum(a, b);
    };
    using netinfo_cli::KindText;
    std::string out;
    std::vector<std::vector<std::string>> devices;
    for (const DeviceLine& row : frame.devices) {
        // A disconnected device shows the word "down" in its download speed column and nothing for
        // upload, but its byte counts remain.
        devices.push_back({netinfo_cli::Printable(row.name), KindText(row.kind), row.bConnected ? FormatSpeed(row.downloadSpeed) : "down",
                           row.bConnected ? FormatSpeed(row.uploadSpeed) : "", FormatBytes(row.downloaded), FormatBytes(row.uploaded)});
    }
    // Digits are never cut: their columns grow with them, past 80 when they must.
    const auto Columns = [bExactBytes](std::vector<Column> columns) {
        // The columns come in by value, so the shared constants keep their widths. Text columns
        // keep theirs in exact mode too.
        for (Column& column : columns) {
            if (bExactBytes && column.bRight) column.width = 0;
        }
        return columns;
    };
    for (const std::string& line : netinfo_cli::LayOutTable(Columns(kDeviceColumns), devices)) out += line + "\n";
    // Each kind's download, upload and their total, for its connection and its periods.
    std::vector<std::vector<std::string>> totals;
    for (const KindLine& kind : frame.kinds) {
        const char* const kDirections[] = {"down", "up", "total"};
        // Three rows for each kind; only the first carries the kind's name, and the blanks below
        // it group them.
        for (int direction = 0; direction < 3; ++direction) {
            const auto figure = [&, direction](const Traffic& t) {
                return direction == 0 ? FormatBytes(t.downloaded) : direction == 1 ? FormatBytes(t.uploaded) : FormatBytesOfSum(t.downloaded, t.uploaded);
            };
            // Without a connected device there is no connection to show, so that cell is a dash
            // while the periods are still printed.
            std::vector<std::string> row = {direction == 0 ? KindText(kind.kind) : "", kDirections[direction],
                                            kind.bConnected ? figure(kind.connection) : "-"};
            // Fills exactly four cells to match the header; a frame with fewer periods gets dashes
            // for the rest.
            for (size_t p = 0; p < 4; ++p) row.push_back(p < kind.periods.size() ? figure(kind.periods[p]) : "-");
            totals.push_back(row);
        }
    }
    out += "\n";
    for (const std::string& line : netinfo_cli::LayOutTable(Columns(kTotalsColumns), totals)) out += line + "\n";
    return out;
}

}  // namespace netinfo_host
