/*
 * Turns one request line into one answer line. AnswerControlRequest parses the line, looks its
 * "op" up in kHandlers and gives the handler the parsed request, the backend and an answer that
 * already starts with "version" and "ok". The handlers check the fields they read, call the
 * backend and fill the answer; what they or the backend throw becomes an error line, and the
 * half-filled answer is dropped. Nothing is kept between calls: the tables are constant and the
 * rest is local. IsLongControlRequest and the event lines work apart from this path.
 */
#include "ControlProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "netinfo/Vocabulary.h"

namespace netinfod {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;  // answers keep "version" and "ok" first, for people reading them

const char* const kNotAnObject = "the request is not a JSON object";

// A request the protocol refuses; its text becomes the answer's "error".
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Backend strings come from data files and interface names, which need not be valid UTF-8;
// the dump replaces what is not instead of throwing.
std::string Dump(const ordered_json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The insertion order is the output order in ordered_json, so these two must be set before a
// handler adds its own fields.
ordered_json OkAnswer() {
    ordered_json answer;
    answer["version"] = kControlProtocolVersion;
    answer["ok"] = true;
    return answer;
}

// Integers past INT64_MAX arrive unsigned.
bool IsIntegerIn(const json& value, int64_t min, int64_t max) {
    if (!value.is_number_integer()) return false;
    // The parser stores every non-negative integer as unsigned, so this branch sees ordinary
    // numbers too. It does not look at min, which holds because each caller's min is 0 or less; a
    // caller with a positive min would need that check here.
    if (value.is_number_unsigned()) return value.get<uint64_t>() <= static_cast<uint64_t>(max);
    return value.get<int64_t>() >= min && value.get<int64_t>() <= max;
}

int64_t IntegerField(const json& request, const char* name, int64_t min, int64_t max) {
    const auto it = request.find(name);
    // A number written as 1.0 or 1e3 is parsed as floating point and refused here, even though its
    // value is whole.
    if (it == request.end() || !it->is_number_integer()) throw BadRequest(std::string("\"") + name + "\" must be an integer");
    if (!IsIntegerIn(*it, min, max)) {
        throw BadRequest(std::string("\"") + name + "\" must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return it->get<int64_t>();
}

// A field the request may leave out.
int64_t OptionalIntegerField(const json& request, const char* name, int64_t min, int64_t max, int64_t fallback) {
    // Only an absent field takes the fallback, which is not checked against the range. A field
    // present as null goes through IntegerField and is refused.
    return request.contains(name) ? IntegerField(request, name, min, max) : fallback;
}

// Any 32-bit number passes; what an unknown kind means is left to the backend.
int32_t KindField(const json& request) {
    return static_cast<int32_t>(
        IntegerField(request, "kind", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Read in two directions: PeriodField looks a name up, and AnswerUsage walks the table, so its
// order is the order of the periods in that answer. The error text in PeriodField repeats the
// names and has to change with it.
const std::pair<const char*, PeriodKind> kPeriods[] = {
    {"today", PeriodKind::kToday}, {"since", PeriodKind::kSince}, {"week", PeriodKind::kWeek},
    {"month", PeriodKind::kMonth}, {"year", PeriodKind::kYear},
};

PeriodKind PeriodField(const json& request) {
    const auto it = request.find("period");
    if (it != request.end() && it->is_string()) {
        for (const auto& [name, period] : kPeriods) {
            if (*it == name) return period;
        }
    }
    throw BadRequest("\"period\" must be one of today, since, week, month, year");
}

std::vector<int32_t> PositionsField(const json& request) {
    const char* const kMessage = "\"positions\" must be an array of integers from -2147483648 to 2147483647";
    const auto it = request.find("positions");
    if (it == request.end() || !it->is_array()) throw BadRequest(kMessage);
    std::vector<int32_t> positions;
    positions.reserve(it->size());
    for (const json& item : *it) {
        // Checked before the cast, which would otherwise wrap: 4294967296 would become position 0.
        // One bad item refuses the whole request, before the backend has deleted anything.
        if (!IsIntegerIn(item, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())) throw BadRequest(kMessage);
        positions.push_back(static_cast<int32_t>(item.get<int64_t>()));
    }
    return positions;
}

ordered_json PeriodObject(const PeriodTotals& totals) {
    ordered_json period;
    period["kind"] = totals.kind;
    period["downloaded"] = totals.downloaded;
    period["uploaded"] = totals.uploaded;
    period["connected_seconds"] = totals.connectedTime;
    period["start"] = totals.start;
    period["start_text"] = ControlTimeText(totals.start);
    return period;
}

void AnswerStatus(const json&, IControlBackend& backend, ordered_json& answer) {
    const DaemonStatus status = backend.GetStatus();
    ordered_json fields;
    fields["version"] = status.version;
    fields["pid"] = status.pid;
    fields["data_directory"] = status.dataDirectory;
    fields["started_at"] = status.startedAt;
    fields["started_at_text"] = ControlTimeText(status.startedAt);
    ordered_json save;
    save["time"] = status.saveTime;
    save["ok"] = status.bSaveOk;
    // Blanked when the save worked, whatever text the backend still holds, so that a client may
    // take a non-empty error as a failure. The archive's error below follows the same rule.
    save["error"] = status.bSaveOk ? std::string() : status.saveError;
    fields["save"] = std::move(save);
    const ArchiveState state = backend.GetArchiveState();
    ordered_json archive;
    archive["path"] = state.path;
    archive["ok"] = state.bOk;
    archive["error"] = state.bOk ? std::string() : state.error;
    archive["first_hour"] = state.firstHour;
    archive["first_hour_text"] = ControlTimeText(state.firstHour);
    archive["last_write"] = state.lastWrite;
    archive["last_write_text"] = ControlTimeText(state.lastWrite);
    archive["rows"] = state.rows;
    fields["archive"] = std::move(archive);
    ordered_json http;
    http["address"] = status.httpAddress;
    http["error"] = status.httpError;
    fields["http"] = std::move(http);
    answer["status"] = std::move(fields);
}

void AnswerPeriod(const json& request, IControlBackend& backend, ordered_json& answer) {
    const PeriodKind period = PeriodField(request);
    const int32_t kind = KindField(request);
    answer["period"] = PeriodObject(backend.GetPeriod(period, kind));
}

void AnswerUsage(const json& request, IControlBackend& backend, ordered_json& answer) {
    const int32_t kind = KindField(request);
    ordered_json periods;
    // One backend call per period, so the periods are read one after another and not as a single
    // snapshot.
    for (const auto& [name, period] : kPeriods) periods[name] = PeriodObject(backend.GetPeriod(period, kind));
    answer["periods"] = std::move(periods);
}

void AnswerSince(const json& request, IControlBackend& backend, ordered_json& answer) {
    const int64_t since =
        IntegerField(request, "since", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    answer["period"] = PeriodObject(backend.GetTotalSince(since));
}

// The answer stays at "version" and "ok". Reset returns nothing, so a failure reaches the client
// only when the backend throws.
void AnswerReset(const json& request, IControlBackend& backend, ordered_json&) { backend.Reset(KindField(request)); }

void AnswerCurrent(const json& request, IControlBackend& backend, ordered_json& answer) {
    const CurrentSample sample = backend.GetCurrent(KindField(request));
    ordered_json current;
    current["kind"] = sample.kind;
    current["downloaded"] = sample.downloaded;
    current["uploaded"] = sample.uploaded;
    current["download_speed"] = sample.downloadSpeed;
    current["upload_speed"] = sample.uploadSpeed;
    current["download_peak"] = sample.downloadPeak;
    current["upload_peak"] = sample.uploadPeak;
    current["duration"] = sample.duration;
    current["start"] = sample.start;
    current["start_text"] = ControlTimeText(sample.start);
    answer["current"] = std::move(current);
}

void AnswerDevices(const json&, IControlBackend& backend, ordered_json& answer) {
    // Made an array at once, because a default-constructed value is null and would be written as
    // null when there are no devices.
    ordered_json devices = ordered_json::array();
    for (const HostDevice& device : backend.GetDevices()) {
        ordered_json item;
        item["name"] = device.name;
        item["interface"] = device.interface;
        item["kind"] = device.kind;
        item["connected"] = device.connected;
        item["profile"] = device.profile;
        item["mac"] = device.mac;
        item["downloaded"] = device.downloaded;
        item["uploaded"] = device.uploaded;
        item["download_speed"] = device.downloadSpeed;
        item["upload_speed"] = device.uploadSpeed;
        devices.push_back(std::move(item));
    }
    answer["devices"] = std::move(devices);
}

ordered_json HistoryObject(const HistoryItem& entry) {
    ordered_json item;
    item["position"] = entry.position;
    item["device"] = entry.device;
    item["profile"] = entry.profile;
    item["start"] = entry.start;
    item["start_text"] = ControlTimeText(entry.start);
    item["end"] = entry.end;
    item["end_text"] = ControlTimeText(entry.end);
    item["seconds"] = entry.seconds;
    item["uploaded"] = entry.uploaded;
    item["downloaded"] = entry.downloaded;
    item["kind"] = entry.kind;
    item["running"] = entry.bRunning;
    return item;
}

void AnswerHistory(const json& request, IControlBackend& backend, ordered_json& answer) {
    // The casts here and below cannot lose anything, as the range was checked first. A limit of 0
    // is allowed and gives an empty page along with the total.
    const auto offset = static_cast<int32_t>(OptionalIntegerField(request, "offset", 0, std::numeric_limits<int32_t>::max(), 0));
    const auto limit = static_cast<int32_t>(OptionalIntegerField(request, "limit", 0, kMaxHistoryLimit, kDefaultHistoryLimit));
    const HistoryPage page = backend.GetHistory(offset, limit);
    answer["total"] = page.total;
    answer["offset"] = offset;
    // An empty placeholder, so that the length measured next already includes the field's name and
    // brackets. Replacing it at the end keeps its place in the answer.
    answer["history"] = ordered_json::array();
    // The page ends before the item that would make the answer too long; the client asks on
    // from there.
    size_t length = Dump(answer).size();
    ordered_json history = ordered_json::array();
    for (const HistoryItem& entry : page.items) {
        ordered_json item = HistoryObject(entry);
        // The added 1 is the comma before every item but the first. From a base of 60 bytes, two
        // items of 200 bytes bring the length to 260 and then to 461.
        length += Dump(item).size() + (history.empty() ? 0 : 1);
        if (length > kMaxControlAnswerBytes) {
            // An empty page would look like the end of the history, and a client asking on from
            // the same offset would get no further, so a first item that does not fit is an error.
            if (history.empty()) {
                throw std::runtime_error("the history item at position " + std::to_string(entry.position) +
                                         " is too large for an answer");
            }
            break;
        }
        history.push_back(std::move(item));
    }
    answer["history"] = std::move(history);
}

void AnswerDelete(const json& request, IControlBackend& backend, ordered_json& answer) {
    const DeleteResult result = backend.DeletePositions(PositionsField(request));
    answer["deleted"] = result.deleted;
    // Present only when positions were kept because their connection still runs; a client must
    // allow for its absence.
    if (!result.running.empty()) answer["running"] = result.running;
}

// Registers nothing itself: the caller learns of the subscription from bSubscribe in the reply.
void AnswerSubscribe(const json&, IControlBackend&, ordered_json& answer) { answer["subscribed"] = true; }

// The archive's views.

const std::pair<const char*, ArchiveUnit> kUnits[] = {
    {"hour", ArchiveUnit::kHour}, {"day", ArchiveUnit::kDay}, {"month", ArchiveUnit::kMonth}, {"year", ArchiveUnit::kYear}};

// The reverse of UnitField, from the same table. The empty text is reached only by a value the
// table lacks.
const char* UnitName(ArchiveUnit unit) {
    for (const auto& [name, each] : kUnits) {
        if (each == unit) return name;
    }
    return "";
}

ArchiveUnit UnitField(const json& request) {
    const auto it = request.find("unit");
    if (it != request.end() && it->is_string()) {
        for (const auto& [name, unit] : kUnits) {
            if (*it == name) return unit;
        }
    }
    throw BadRequest("\"unit\" must be one of hour, day, month, year");
}

// Absent and "" come out the same, and the filter takes an empty text as matching every row. So a
// client cannot ask for only the rows whose profile is empty.
std::string OptionalTextField(const json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end()) return std::string();
    if (!it->is_string()) throw BadRequest(std::string("\"") + name + "\" must be a string");
    return it->get<std::string>();
}

bool OptionalFlagField(const json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end()) return false;
    if (!it->is_boolean()) throw BadRequest(std::string("\"") + name + "\" must be true or false");
    return it->get<bool>();
}

// The rows a view sums: "begin" and "end" (hours starting at or after, and before), "device",
// "kinds" and "profile"; each left out matches every row.
ArchiveFilter FilterFields(const json& request) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    ArchiveFilter filter;
    filter.begin = OptionalIntegerField(request, "begin", kMin, kMax, kMin);
    filter.end = OptionalIntegerField(request, "end", kMin, kMax, kMax);
    // Equal values pass and match no hour, because the end is exclusive.
    if (filter.begin > filter.end) throw BadRequest("\"begin\" must not be after \"end\"");
    filter.device = OptionalTextField(request, "device");
    filter.profile = OptionalTextField(request, "profile");
    // The test must come first: operator[] on a const object needs the key to exist. An empty
    // array passes and, like a missing field, matches every kind.
    if (request.contains("kinds")) {
        const char* const kMessage = "\"kinds\" must be an array of integers from -2147483648 to 2147483647";
        const json& kinds = request["kinds"];
        if (!kinds.is_array()) throw BadRequest(kMessage);
        for (const json& kind : kinds) {
            if (!IsIntegerIn(kind, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())) throw BadRequest(kMessage);
            filter.kinds.push_back(static_cast<int32_t>(kind.get<int64_t>()));
        }
    }
    return filter;
}

// x * numerator / denominator without overflow, at most UINT64_MAX; denominator > 0.
uint64_t Scaled(uint64_t x, uint64_t numerator, uint64_t denominator) {
    __extension__ using Wide = unsigned __int128;  // 64 x 64 bits fit
    // Multiplied before dividing, to keep the fraction: 1000 * 3600 / 1000 is 3600, while 3600 /
    // 1000 taken first would be cut to 3 and give 3000.
    const Wide value = static_cast<Wide>(x) * numerator / denominator;
    return value > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(value);
}

// The running slot's figures projected to its whole length at the pace so far. Its first seconds
// count as a minute: a slot's opening seconds would otherwise project a burst (or, at its very
// first second, divide by nothing) to thousands of times its size. No slot is shorter than an
// hour, so the estimate is never below the figures.
constexpr int64_t kLeastElapsedSeconds = 60;

ordered_json SlotObject(const ArchiveSlot& slot, int64_t now) {
    ordered_json item;
    item["start"] = slot.start;
    item["start_text"] = ControlTimeText(slot.start);
    item["end"] = slot.end;
    item["received"] = slot.received;
    item["sent"] = slot.sent;
    item["seconds"] = slot.seconds;
    // The start belongs to the slot and the end to the next one, so at a boundary exactly one of
    // two adjoining slots is running.
    const bool bRunning = slot.start <= now && now < slot.end;
    item["running"] = bRunning;
    if (bRunning) {
        const auto length = static_cast<uint64_t>(slot.end - slot.start);
        // In an hour's slot with 1000 bytes after 900 seconds, the estimate is 1000 * 3600 / 900 =
        // 4000. After 10 seconds the elapsed time counts as 60, giving 60000 instead of 360000.
        const auto elapsed = static_cast<uint64_t>(std::max(now - slot.start, kLeastElapsedSeconds));
        // Keeps the factor at 1 or more, should a slot ever be shorter than the least elapsed
        // time.
        const uint64_t whole = std::max(length, elapsed);
        item["estimate"] = {{"received", Scaled(slot.received, whole, elapsed)}, {"sent", Scaled(slot.sent, whole, elapsed)}};
    }
    return item;
}

// The newest `limit` slots, and whether the answer's own bound left out any more.
ordered_json SlotsObject(ArchiveUnit unit, const std::vector<ArchiveSlot>& slots, size_t limit, int64_t now) {
    const size_t kept = std::min({slots.size(), limit, static_cast<size_t>(kMaxArchiveSlots)});
    ordered_json items = ordered_json::array();
    // The newest slots are at the vector's end: of 10 slots with 3 kept, those at 7, 8 and 9 are
    // written, still in their order.
    for (size_t i = slots.size() - kept; i < slots.size(); ++i) items.push_back(SlotObject(slots[i], now));
    ordered_json view;
    view["unit"] = UnitName(unit);
    // A cut the client asked for does not count: 5 slots with a limit of 3 give min(5, 3) = 3,
    // which is not above the 3 kept. As a given limit cannot exceed kMaxArchiveSlots, this is true
    // only when the limit was left out.
    view["truncated"] = std::min(slots.size(), limit) > kept;
    view["slots"] = std::move(items);
    return view;
}

// Whether the archive is empty, or only the filters match nothing.
void AddFirstHour(IControlBackend& backend, ordered_json& view) {
    // Taken from the whole archive and not from the filtered rows; 0 when there are none, which
    // leaves the text empty.
    const int64_t firstHour = backend.GetArchiveState().firstHour;
    view["first_hour"] = firstHour;
    view["first_hour_text"] = ControlTimeText(firstHour);
}

void AnswerArchive(const json& request, IControlBackend& backend, ordered_json& answer, int64_t now) {
    const ArchiveUnit unit = UnitField(request);
    const ArchiveFilter filter = FilterFields(request);
    const bool bContiguous = OptionalFlagField(request, "contiguous");
    // The fallback lies beyond the allowed range on purpose of SlotsObject: it stands for no
    // limit, so that a cut by the answer's own bound shows as truncated.
    const int64_t limit = OptionalIntegerField(request, "limit", 0, kMaxArchiveSlots, std::numeric_limits<int64_t>::max());
    ordered_json view = SlotsObject(unit, backend.GetArchiveSlots(unit, filter, bContiguous), static_cast<size_t>(limit), now);
    AddFirstHour(backend, view);
    answer["archive"] = std::move(view);
}

// received + sent, which may not fit 64 bits.
__extension__ using Total = unsigned __int128;
// One operand is widened before the addition; adding first would wrap at 64 bits and sort a huge
// day among the small ones.
Total TotalOf(const ArchiveSlot& slot) { return static_cast<Total>(slot.received) + slot.sent; }

void AnswerTop(const json& request, IControlBackend& backend, ordered_json& answer, int64_t now) {
    const ArchiveFilter filter = FilterFields(request);
    const int64_t limit = OptionalIntegerField(request, "limit", 0, kMaxArchiveSlots, kDefaultTopLimit);
    // Not contiguous, so that no empty days are asked for to fill the gaps. A day still running is
    // ranked by what it has counted so far, not by its estimate.
    std::vector<ArchiveSlot> days = backend.GetArchiveSlots(ArchiveUnit::kDay, filter, false);
    // Of days with the same total, the earlier first.
    std::stable_sort(days.begin(), days.end(), [](const ArchiveSlot& a, const ArchiveSlot& b) { return TotalOf(a) > TotalOf(b); });
    if (days.size() > static_cast<size_t>(limit)) days.resize(static_cast<size_t>(limit));
    ordered_json items = ordered_json::array();
    for (const ArchiveSlot& day : days) items.push_back(SlotObject(day, now));
    ordered_json view;
    view["unit"] = UnitName(ArchiveUnit::kDay);
    view["slots"] = std::move(items);
    AddFirstHour(backend, view);
    answer["top"] = std::move(view);
}

// Not the same set as PeriodKind: "all" sets no beginning of its own, and there is no "since".
enum class Window { kDay, kWeek, kMonth, kYear, kAll };

const std::pair<const char*, Window> kWindows[] = {
    {"day", Window::kDay}, {"week", Window::kWeek}, {"month", Window::kMonth}, {"year", Window::kYear}, {"all", Window::kAll}};

Window WindowField(const json& request) {
    const auto it = request.find("period");
    if (it != request.end() && it->is_string()) {
        for (const auto& [name, window] : kWindows) {
            if (*it == name) return window;
        }
    }
    throw BadRequest("\"period\" must be one of day, week, month, year, all");
}

// Local midnight of the day of `now` moved by `days`, of the month's day `monthDay` when not 0,
// or of 1 January when `bYear`.
int64_t LocalMidnight(int64_t now, int days, int monthDay, bool bYear) {
    const std::time_t when = static_cast<std::time_t>(now);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return now;
    // The year wins over monthDay, and monthDay over days. The day may fall outside the month,
    // which mktime normalises: the 2nd moved by -5 is day -3, a date in the month before.
    local.tm_mday = bYear ? 1 : monthDay != 0 ? monthDay : local.tm_mday + days;
    if (bYear) local.tm_mon = 0;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Lets mktime find out whether summer time holds at that midnight. Keeping the flag of `now`
    // could put the result an hour off when the clocks changed in between.
    local.tm_isdst = -1;
    const std::time_t start = std::mktime(&local);
    // When the time cannot be converted, the window begins at `now`, as it does when localtime_r
    // fails above.
    return start == static_cast<std::time_t>(-1) ? now : static_cast<int64_t>(start);
}

// Where a networks window begins, as the module's own periods begin. Today and the year are
// calendar periods, taken from the calendar: a reset restarts the module's counters at the
// moment of the reset, which says nothing of when the day or the year began. The week and the
// month follow the user's billing start days, which only the module knows: the latest start its
// kinds report, up to now. A kind that has not counted since its period turned still reports
// the period before, and one that never counted reports 0, so the latest is the current one.
// When no kind reports one, the module's own default: the week from Sunday, the month from the 1st.
int64_t WindowBegin(Window window, const std::vector<int32_t>& filterKinds, IControlBackend& backend, int64_t now) {
    if (window == Window::kDay) return LocalMidnight(now, 0, 0, false);
    if (window == Window::kYear) return LocalMidnight(now, 0, 0, true);
    // Only the filter's kinds are asked, so a window over one kind begins with that kind's own
    // period, whatever the others report.
    std::vector<int32_t> kinds = filterKinds;
    if (kinds.empty()) {
        for (const netinfo::DeviceKindWords& entry : netinfo::kDeviceKinds) kinds.push_back(entry.kind);
    }
    const PeriodKind period = window == Window::kWeek ? PeriodKind::kWeek : PeriodKind::kMonth;
    int64_t latest = 0;
    for (const int32_t kind : kinds) {
        const int64_t start = backend.GetPeriod(period, kind).start;
        // A start in the future, as after the clock was set back, is skipped; it would put the
        // window's beginning past the present.
        if (start <= now) latest = std::max(latest, start);
    }
    if (latest != 0) return latest;
    if (window == Window::kMonth) return LocalMidnight(now, 0, 1, false);
    const std::time_t when = static_cast<std::time_t>(now);
    std::tm local{};
    // tm_wday counts the days since Sunday: on a Wednesday it is 3 and the window begins three
    // days back, on a Sunday it is 0 and the window begins today.
    return localtime_r(&when, &local) == nullptr ? now : LocalMidnight(now, -local.tm_wday, 0, false);
}

void AnswerNetworks(const json& request, IControlBackend& backend, ordered_json& answer, int64_t now) {
    const Window window = WindowField(request);
    ArchiveFilter filter = FilterFields(request);
    ordered_json view;
    // Cannot throw here, because WindowField has already found the field and matched it as a
    // string.
    view["period"] = request.at("period").get<std::string>();
    if (window != Window::kAll) {
        // Within the filter's own range.
        filter.begin = std::max(filter.begin, WindowBegin(window, filter.kinds, backend, now));
        // The request's end may lie before the window. With an end of 100 and a window from 500,
        // both become 500: an empty range instead of a reversed one. It has to follow the line
        // that moves the beginning.
        filter.end = std::max(filter.end, filter.begin);
        view["begin"] = filter.begin;
        view["begin_text"] = ControlTimeText(filter.begin);
    }
    ordered_json items = ordered_json::array();
    for (const ProfileTotals& totals : backend.GetNetworks(filter)) {
        ordered_json item;
        item["profile"] = totals.profile;
        item["kind"] = totals.kind;
        item["received"] = totals.received;
        item["sent"] = totals.sent;
        item["seconds"] = totals.seconds;
        items.push_back(std::move(item));
    }
    view["items"] = std::move(items);
    answer["networks"] = std::move(view);
}

void AnswerArchivePrune(const json& request, IControlBackend& backend, ordered_json& answer, int64_t) {
    const int64_t before =
        IntegerField(request, "before", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    std::string why;
    const int64_t deleted = backend.PruneArchive(before, &why);
    // Only a negative count is a failure; 0 means that no row was old enough and is answered as a
    // success.
    if (deleted < 0) throw std::runtime_error(why.empty() ? "the archive could not be pruned" : why);
    answer["deleted"] = deleted;
}

// The data plans as last evaluated: the backend keeps the report in memory, so this is no
// long request.

const char* PlanPeriodName(PlanPeriod period) {
    // There is no default, so that a compiler can warn when a new period is missing here; the
    // return after the switch serves values outside the enumeration.
    switch (period) {
        case PlanPeriod::kDay: return "day";
        case PlanPeriod::kWeek: return "week";
        case PlanPeriod::kMonth: return "month";
        case PlanPeriod::kTotal: return "total";
    }
    return "";
}

const char* PlanCountName(PlanCount count) {
    switch (count) {
        case PlanCount::kTotal: return "total";
        case PlanCount::kReceived: return "received";
        case PlanCount::kSent: return "sent";
    }
    return "";
}

// The percent is not capped while the remainder stops at 0: 1500 bytes used of 1000 give 150 and
// 0. A limit of 0 gives 0 for both, which also avoids dividing by it.
ordered_json PlanObject(const PlanStatus& status) {
    const Plan& plan = status.plan;
    ordered_json item;
    item["name"] = plan.name;
    item["profile"] = plan.profile;
    item["kind"] = plan.kind;
    item["device"] = plan.device;
    item["period"] = PlanPeriodName(plan.period);
    item["count"] = PlanCountName(plan.count);
    item["limit"] = plan.limit;
    item["warn"] = plan.warn;
    item["begin"] = status.window.begin;
    item["begin_text"] = ControlTimeText(status.window.begin);
    item["end"] = status.window.end;
    item["end_text"] = ControlTimeText(status.window.end);
    item["used"] = status.used;
    // Rounded down, so that 100 means the limit is reached and a warning's percent that it is.
    item["percent"] = plan.limit == 0 ? 0 : Scaled(status.used, 100, plan.limit);
    // Compared first, as the unsigned subtraction would wrap to a huge number once more than the
    // limit is used.
    item["remaining"] = status.used >= plan.limit ? 0 : plan.limit - status.used;
    item["projected"] = status.projected;
    item["daily_budget"] = status.dailyBudget;
    item["reached"] = status.reached;
    return item;
}

void AnswerPlans(const json&, IControlBackend& backend, ordered_json& answer) {
    const PlanReport report = backend.GetPlans();
    ordered_json view;
    view["evaluated"] = report.evaluated;
    view["evaluated_text"] = ControlTimeText(report.evaluated);
    // One field carries both cases: "desktop" while notifications work, otherwise the backend's
    // text on why they are off.
    view["notifications"] = report.notificationsOff.empty() ? std::string("desktop") : report.notificationsOff;
    ordered_json items = ordered_json::array();
    for (const PlanStatus& status : report.plans) items.push_back(PlanObject(status));
    view["items"] = std::move(items);
    // Plans that could not be used are listed beside the working ones, so that one bad entry does
    // not turn the whole answer into an error.
    ordered_json problems = ordered_json::array();
    for (const PlanProblem& problem : report.problems) {
        ordered_json item;
        item["name"] = problem.name;
        item["line"] = problem.line;
        item["reason"] = problem.reason;
        problems.push_back(std::move(item));
    }
    view["problems"] = std::move(problems);
    answer["plans"] = std::move(view);
}

using Handler = void (*)(const json& request, IControlBackend& backend, ordered_json& answer, int64_t now);

// The requests that do not depend on the time.
template <void (*Answer)(const json&, IControlBackend&, ordered_json&)>
void Untimed(const json& request, IControlBackend& backend, ordered_json& answer, int64_t) {
    // Fits a function without a time parameter to the Handler type. Each function gets its own
    // instance, so the address in the table still identifies the request.
    Answer(request, backend, answer);
}

// A new request is added here, and to kLongRequests as well when it may take long; nothing ties
// the two tables together.
const std::pair<const char*, Handler> kHandlers[] = {
    {"status", &Untimed<&AnswerStatus>},
    {"period", &Untimed<&AnswerPeriod>},
    {"usage", &Untimed<&AnswerUsage>},
    {"since", &Untimed<&AnswerSince>},
    {"reset", &Untimed<&AnswerReset>},
    {"current", &Untimed<&AnswerCurrent>},
    {"devices", &Untimed<&AnswerDevices>},
    {"history", &Untimed<&AnswerHistory>},
    {"delete", &Untimed<&AnswerDelete>},
    {"subscribe", &Untimed<&AnswerSubscribe>},
    {"plans", &Untimed<&AnswerPlans>},
    {"archive", &AnswerArchive},
    {"top", &AnswerTop},
    {"networks", &AnswerNetworks},
    {"archive_prune", &AnswerArchivePrune},
};

// The requests that may take long: they walk or rewrite the history, save the data file, or
// scan the archive's rows.
const char* const kLongRequests[] = {"history", "delete", "reset", "archive", "top", "networks", "archive_prune"};

}  // namespace

ControlReply AnswerControlRequest(const std::string& line, IControlBackend& backend) {
    // The clock is read once per request, so every slot and window in an answer is judged against
    // the same moment.
    return AnswerControlRequest(line, backend, static_cast<int64_t>(std::time(nullptr)));
}

ControlReply AnswerControlRequest(const std::string& line, IControlBackend& backend, int64_t now) {
    ControlReply reply;
    try {
        // With exceptions turned off, malformed text yields a discarded value, which the next test
        // catches together with arrays, numbers and the like.
        const json request = json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            reply.line = ControlErrorLine(kNotAnObject);
            return reply;
        }
        const auto op = request.find("op");
        if (op == request.end() || !op->is_string()) throw BadRequest("\"op\" must be a string");
        const std::string& name = op->get_ref<const std::string&>();
        for (const auto& [handlerName, handler] : kHandlers) {
            if (name != handlerName) continue;
            ordered_json answer = OkAnswer();
            handler(request, backend, answer, now);
            reply.line = Dump(answer);
            // The bound for all requests. History has already trimmed itself to fit, while any
            // other answer that is too long is replaced whole by an error, never cut in the
            // middle.
            if (reply.line.size() > kMaxControlAnswerBytes) {
                reply.line = ControlErrorLine("the answer would be longer than " + std::to_string(kMaxControlAnswerBytes) + " bytes");
                return reply;
            }
            // Set only once the answer is known to fit, so a subscription goes with a successful
            // answer. It compares the handler's address and not the name.
            reply.bSubscribe = handler == &Untimed<&AnswerSubscribe>;
            return reply;
        }
        throw BadRequest("unknown request \"" + name + "\"");
    } catch (const std::exception& e) {
        // An exception may carry an empty text, but an error answer should say something.
        reply.line = ControlErrorLine(e.what()[0] != '\0' ? e.what() : "the request failed");
    } catch (...) {
        reply.line = ControlErrorLine("the request failed");
    }
    // Whatever failed, an error answer must not leave the caller treating the connection as
    // subscribed.
    reply.bSubscribe = false;
    return reply;
}

bool IsLongControlRequest(const std::string& line) {
    const json request = json::parse(line, nullptr, false);
    // A line that is no valid request counts as short, since AnswerControlRequest refuses it
    // without calling the backend.
    if (request.is_discarded() || !request.is_object()) return false;
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return false;
    return std::any_of(std::begin(kLongRequests), std::end(kLongRequests), [&op](const char* name) { return *op == name; });
}

// Builds an object of its own, so nothing from a failed handler can leak in. The message may quote
// the request, and Dump escapes what needs it.
std::string ControlErrorLine(const std::string& message) {
    ordered_json answer;
    answer["version"] = kControlProtocolVersion;
    answer["ok"] = false;
    answer["error"] = message;
    return Dump(answer);
}

// Events carry "event" and no "ok", which is how a client tells them from answers on the same
// connection. A code other than 0 or 1 is named "unknown", and its number is passed on.
std::string ControlEventLine(int code, int32_t kind, int64_t time) {
    ordered_json event;
    event["version"] = kControlProtocolVersion;
    event["event"] = code == 1 ? "connected" : code == 0 ? "disconnected" : "unknown";
    event["code"] = code;
    event["kind"] = kind;
    event["time"] = time;
    return Dump(event);
}

// Shares the "event" field with the connection events, with "plan" as its value, so a client reads
// that field first to know which others to expect.
std::string ControlPlanEventLine(const std::string& plan, int threshold, uint64_t used, uint64_t limit, int64_t time) {
    ordered_json event;
    event["version"] = kControlProtocolVersion;
    event["event"] = "plan";
    event["plan"] = plan;
    event["threshold"] = threshold;
    event["used"] = used;
    event["limit"] = limit;
    event["time"] = time;
    return Dump(event);
}

std::string ControlTimeText(int64_t seconds) {
    // In the fields printed here 0 means none or not known, so it becomes an empty text instead of
    // a moment in 1970.
    if (seconds == 0) return std::string();
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return std::string();
    char date[64];
    if (std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local) == 0) return std::string();
    // tm_gmtoff rather than %z: ISO 8601 wants the colon in the offset.
    const long offset = std::labs(local.tm_gmtoff);
    char text[96];
    // The sign is written by itself because labs removed it: an offset of -12600 seconds gives
    // '-', 12600 / 3600 = 3 and 1800 / 60 = 30, thus "-03:30".
    std::snprintf(text, sizeof(text), "%s%c%02ld:%02ld", date, local.tm_gmtoff < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
    return text;
}

}  // namespace netinfod
