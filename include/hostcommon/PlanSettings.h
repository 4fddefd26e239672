#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostcommon/HostCommonApi.h"
#include "hostcommon/PlanTypes.h"
#include "hostcommon/SettingsText.h"

namespace hostcommon {

// Data plans in the settings file: one "[plan NAME]" section each, read through ParseSettings.
//
//   [plan phone-hotspot]
//   kind = dialup          ; and/or profile = MyPhone, device = wwan0: several narrow together
//   period = month         ; day, week, month (as [uselimit] starts them) or total; default month
//   limit = 5 GiB          ; B, KB, MB, GB, TB (powers of 1000) or KiB, MiB, GiB, TiB (of 1024)
//   count = total          ; total, received or sent; default total
//   warn = 80%, 95%        ; percents from 1 to 100 that notify; 100 always does
//
// The section's text is "plan", one space and NAME (ASCII case aside for "plan"); NAME is 1 to
// kMaxPlanNameLength letters, digits, '.', '-' or '_', kept as written. inih cuts a section's text
// at 49 bytes, so a longer NAME could not be told from its cut one: the limit keeps every NAME
// whole. Sections of the same NAME, ASCII case aside, are one plan, as the file's repeated
// sections are one section: of a key given twice, the last counts; the plan keeps the NAME and
// line of its first heading. Key names are compared without regard to case, values' words too.
// No member throws.

constexpr size_t kMaxPlanNameLength = 40;

// Whether `name` may be a plan's NAME.
HOSTCOMMON_API bool IsPlanName(const std::string& name);

// Whether `section` (as ParseSettings keeps it) is a plan's, "plan" or "plan ..." with any NAME,
// valid or not; the NAME, as written, in *name.
HOSTCOMMON_API bool PlanSectionName(const std::string& section, std::string* name);

// Every plan `text` states that can be used, in the order of their first headings. A plan that
// cannot (a bad NAME, an unknown key, a value out of its rule, no limit) is left out, with one
// problem in *problems (when not null): its first faulty line and the reason.
HOSTCOMMON_API std::vector<netinfod::Plan> ParsePlans(const SettingsText& text, std::vector<netinfod::PlanProblem>* problems);

// A size as plans' limits are written: a decimal number (a fraction allowed), then a space or
// none, then B, KB, MB, GB, TB, KiB, MiB, GiB or TiB (letter case as written here), or no unit
// for bytes. The bytes are rounded down; the result must be at least 1 and below 2^63. False,
// with the reason (the text quoted, no final period), for anything else.
HOSTCOMMON_API bool ParseByteSize(const std::string& text, uint64_t* bytes, std::string* why);

// A plan's keys as `netinfo config` and the manual show them, in their order.
struct PlanKeyDescription {
    const char* key;        // "limit"
    const char* values;     // what it takes
    const char* byDefault;  // in force when a plan does not set it
    const char* meaning;    // sentences
};
HOSTCOMMON_API const std::vector<PlanKeyDescription>& PlanKeys();

// Whether `value` is one the parser takes for the plan key `key` (one of PlanKeys(), lower
// case), with the reason it gives for a plan when not: `limit "5 GB/s" is not a size (...)`.
HOSTCOMMON_API bool CheckPlanValue(const std::string& key, const std::string& value, std::string* why);

// A problem as one line for the trace and `netinfo config`, without a final period:
// `<path> line 4: plan phone-hotspot: limit "5 GB/s" is not a size (...)`.
HOSTCOMMON_API std::string PlanProblemText(const std::string& path, const netinfod::PlanProblem& problem);

// Where the period `period` that holds `now` runs, in local time (TZ), with the module's own
// week and month: the week from the last day whose weekday (0 = Sunday) is `startWeekday`, the
// month from day `startMonthDay` + 1 of this month or the last, a month without that day
// beginning on its last day (startMonthDay 30: the 28th or 29th of February). Each window ends
// where the next begins; a day runs from local midnight to the next (23 or 25 hours across a
// change of daylight saving time). Out-of-range starts are normalised as the module does.
// kTotal, and a time that cannot be converted, give {0, 0}.
HOSTCOMMON_API netinfod::PlanWindow CurrentWindow(netinfod::PlanPeriod period, int64_t now, int startWeekday, int startMonthDay);

}  // namespace hostcommon
