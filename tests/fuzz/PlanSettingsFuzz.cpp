// The data plans' sections of the settings file, as netinfod and `netinfo config` read them.
// Whatever the file holds: every plan taken has a valid name, a limit from 1 B to 2^63 - 1 B,
// warnings sorted, without repeats, from 1 to 99 %, and its line within the file; each value
// the file gives it passes the editor's check; every problem names a line of the file; and a
// plan appended after the fuzzed text on lines of its own is read as written. Built for
// libFuzzer, and as a replay over the corpus.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "hostcommon/PlanSettings.h"
#include "hostcommon/SettingsText.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& plan) {
    std::fprintf(stderr, "%s (plan %s)\n", what, plan.c_str());
    std::abort();
}

const char kProbe[] = "\n[plan fuzz-probe-9]\nperiod = week\nlimit = 1.5 KiB\nwarn = 90%, 10\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& bytes : {text, text + kProbe}) {
        const hostcommon::SettingsText parsed = hostcommon::ParseSettings(bytes, "fuzz.ini");
        std::vector<netinfod::PlanProblem> problems;
        const std::vector<netinfod::Plan> plans = hostcommon::ParsePlans(parsed, &problems);
        const size_t lines = parsed.lines.size();
        for (const netinfod::Plan& plan : plans) {
            if (!hostcommon::IsPlanName(plan.name)) Fail("a plan of a name the editor cannot address", plan.name);
            if (plan.limit == 0 || plan.limit > static_cast<uint64_t>(INT64_MAX)) Fail("a limit out of range", plan.name);
            for (size_t i = 0; i < plan.warn.size(); ++i) {
                if (plan.warn[i] < 1 || plan.warn[i] > 99) Fail("a warning out of range", plan.name);
                if (i > 0 && plan.warn[i] <= plan.warn[i - 1]) Fail("warnings unsorted or repeated", plan.name);
            }
            if (plan.line < 1 || plan.line > lines) Fail("a plan's line outside the file", plan.name);
        }
        for (const netinfod::PlanProblem& problem : problems) {
            if (problem.line < 1 || problem.line > lines) Fail("a problem's line outside the file", problem.name);
            if (problem.reason.empty()) Fail("a problem without a reason", problem.name);
        }
        // What the parser took, the editor takes too: each key's last value (an earlier one is
        // overridden, as everywhere in the file).
        std::map<std::string, const hostcommon::SettingsEntry*> last;
        for (const hostcommon::SettingsEntry& entry : parsed.entries) last[hostcommon::FoldedSettingName(entry.section, entry.name)] = &entry;
        for (const auto& [key, entry] : last) {
            std::string name;
            if (!hostcommon::PlanSectionName(entry->section, &name)) continue;
            bool bTaken = false;
            for (const netinfod::Plan& plan : plans) bTaken = bTaken || hostcommon::FoldedSettingName(plan.name, "") == hostcommon::FoldedSettingName(name, "");
            std::string why;
            if (bTaken && !hostcommon::CheckPlanValue(entry->name, entry->value, &why)) Fail("a value taken that the editor refuses", name);
        }
        if (bytes.size() == text.size()) continue;
        // The probe, unless the fuzzed text left a section open that swallows its heading.
        for (const netinfod::Plan& plan : plans) {
            if (plan.name != "fuzz-probe-9") continue;
            if (plan.period != netinfod::PlanPeriod::kWeek || plan.limit != 1536 || plan.warn != std::vector<int>{10, 90}) {
                Fail("the probe read otherwise", plan.name);
            }
        }
    }
    return 0;
}
