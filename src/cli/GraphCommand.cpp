// netinfo graph: the archive's slots drawn to a file.
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Graph.h"

namespace netinfo_cli {
namespace {

// Ties a word typed on the command line to the archive's unit, the drawing's unit and the slot
// count that is handed to ContiguousSlots as its default.
struct GraphUnitWords {
    const char* word;
    netinfod::ArchiveUnit unit;
    GraphUnit graphUnit;
    int defaultLimit;
};

// The slots a graph draws by default: two days of hours, a month of days, two years of months.
constexpr GraphUnitWords kGraphUnits[] = {
    {"hours", netinfod::ArchiveUnit::kHour, GraphUnit::kHour, 48},
    {"days", netinfod::ArchiveUnit::kDay, GraphUnit::kDay, 31},
    {"months", netinfod::ArchiveUnit::kMonth, GraphUnit::kMonth, 24},
};

// Adds a part for each filter in use; an empty kind and "all" both count as no filter. Days with
// device eth0 and kind "all" give "netinfo — days, device eth0"; ", all devices" is added only
// when nothing narrows the view.
std::string Title(const std::string& unit, const ViewRequest& view) {
    std::string title = "netinfo — " + unit;
    if (!view.device.empty()) title += ", device " + view.device;
    if (!view.kind.empty() && view.kind != "all") title += ", kind " + view.kind;
    if (!view.profile.empty()) title += ", network " + view.profile;
    if (view.device.empty() && view.profile.empty() && (view.kind.empty() || view.kind == "all")) title += ", all devices";
    return title;
}

}  // namespace

// Returns kExitUsage for an unknown unit, the code ContiguousSlots sets when it fails,
// kExitFailure when the drawing fails, and kExitOk once the file is reported on context.out, as
// JSON or as a sentence.
int Graph(Context& context, const std::string& unit, const ViewRequest& view, const std::string& output, int width, int height) {
    const GraphUnitWords* words = nullptr;
    for (const GraphUnitWords& candidate : kGraphUnits) {
        if (unit == candidate.word) words = &candidate;
    }
    if (words == nullptr) {
        *context.err << "netinfo: graph draws hours, days or months (not \"" << unit << "\")." << std::endl;
        return kExitUsage;
    }
    std::vector<ViewSlot> slots;
    int code = kExitOk;
    // On false, code holds the exit code to pass on, and nothing is drawn.
    if (!ContiguousSlots(context, words->unit, view, words->defaultLimit, &slots, &code)) return code;
    GraphRequest request;
    request.unit = words->graphUnit;
    request.title = Title(unit, view);
    request.width = width;
    request.height = height;
    for (const ViewSlot& slot : slots) {
        GraphSlot bar;
        bar.start = slot.start;
        bar.end = slot.end;
        bar.received = slot.received;
        bar.sent = slot.sent;
        // A running slot without an estimate is passed on as an ordinary one, so that its
        // estimated figures are not taken for a projection.
        bar.bRunning = slot.bRunning && slot.bEstimate;
        bar.estimatedReceived = slot.estimatedReceived;
        bar.estimatedSent = slot.estimatedSent;
        request.slots.push_back(bar);
    }
    // Without an output the file goes to the working directory, as netinfo-days.png for days.
    const std::string path = output.empty() ? "netinfo-" + unit + ".png" : output;
    std::string why;
    const bool bDrawn = RenderGraph(request, path, &why);
    // Comes before the test of bDrawn so that a failed drawing releases its fonts too.
    ReleaseGraphFonts();  // the process ends next: what cairo keeps for later text is not a leak
    if (!bDrawn) {
        *context.err << "netinfo: " << why << "." << std::endl;
        return kExitFailure;
    }
    if (context.bJson) {
        const nlohmann::json answer = {
            {"graph", {{"path", path}, {"unit", unit}, {"slots", slots.size()}, {"width", width}, {"height", height}}}, {"version", 1}};
        *context.out << answer.dump(2) << std::endl;
    } else {
        *context.out << "Wrote " << path << ": " << slots.size() << " " << unit << ", " << width << "x" << height << ".\n";
    }
    return kExitOk;
}

}  // namespace netinfo_cli
