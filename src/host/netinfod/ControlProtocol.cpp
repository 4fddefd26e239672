#include "ControlProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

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

// The start of a successful answer. A handler that throws leaves it behind unused, so a
// half-filled answer marked ok is not sent.
ordered_json OkAnswer() {
    ordered_json answer;
    answer["version"] = kControlProtocolVersion;
    answer["ok"] = true;
    return answer;
}

// Integers past INT64_MAX arrive unsigned.
bool IsIntegerIn(const json& value, int64_t min, int64_t max) {
    if (!value.is_number_integer()) return false;
    // The parser stores integers without a minus sign as unsigned, so 5 is checked here and -5 on
    // the next line. Only max is compared, which holds as long as min is zero or negative, as it
    // is for the callers here; a positive min would need a check of its own.
    if (value.is_number_unsigned()) return value.get<uint64_t>() <= static_cast<uint64_t>(max);
    return value.get<int64_t>() >= min && value.get<int64_t>() <= max;
}

// Reads a required integer. A missing field and a wrong type get the same message; a number out of
// range gets one that names the bounds. 5.0 is a floating-point value in JSON terms and is
// refused, not rounded.
int64_t IntegerField(const json& request, const char* name, int64_t min, int64_t max) {
    const auto it = request.find(name);
    if (it == request.end() || !it->is_number_integer()) throw BadRequest(std::string("\"") + name + "\" must be an integer");
    if (!IsIntegerIn(*it, min, max)) {
        throw BadRequest(std::string("\"") + name + "\" must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return it->get<int64_t>();
}

// A field the request may leave out.
int64_t OptionalIntegerField(const json& request, const char* name, int64_t min, int64_t max, int64_t fallback) {
    return request.contains(name) ? IntegerField(request, name, min, max) : fallback;
}

// The bounds are those of int32_t, so the cast loses nothing. Whether such a kind exists is not
// checked here: the number goes to the backend as it came.
int32_t KindField(const json& request) {
    return static_cast<int32_t>(
        IntegerField(request, "kind", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Serves both ways: PeriodField looks names up in it, and AnswerUsage walks it, so its order is
// the order of the periods in a "usage" answer. The names are also spelled out in PeriodField's
// error text, which must follow a change here.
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

// Checks the whole array before anything is returned, so one bad item refuses the request before a
// single deletion. Negative and repeated positions pass through to the backend, and an empty array
// is a valid request.
std::vector<int32_t> PositionsField(const json& request) {
    const char* const kMessage = "\"positions\" must be an array of integers from -2147483648 to 2147483647";
    const auto it = request.find("positions");
    if (it == request.end() || !it->is_array()) throw BadRequest(kMessage);
    std::vector<int32_t> positions;
    positions.reserve(it->size());
    for (const json& item : *it) {
        if (!IsIntegerIn(item, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())) throw BadRequest(kMessage);
        positions.push_back(static_cast<int32_t>(item.get<int64_t>()));
    }
    return positions;
}

// The one shape for period totals, shared by "period", "usage" and "since". A start of 0, meaning
// unknown, stays 0 in "start" and becomes an empty "start_text".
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
    save["error"] = status.bSaveOk ? std::string() : status.saveError;
    fields["save"] = std::move(save);
    answer["status"] = std::move(fields);
}

// Both fields are read before the backend is called, so a bad "kind" is refused even when "period"
// is good, and nothing has been asked for by then.
void AnswerPeriod(const json& request, IControlBackend& backend, ordered_json& answer) {
    const PeriodKind period = PeriodField(request);
    const int32_t kind = KindField(request);
    answer["period"] = PeriodObject(backend.GetPeriod(period, kind));
}

// Makes one backend call per period. The figures are therefore read one after the other, not as a
// single snapshot, and may differ slightly while traffic is being counted.
void AnswerUsage(const json& request, IControlBackend& backend, ordered_json& answer) {
    const int32_t kind = KindField(request);
    ordered_json periods;
    for (const auto& [name, period] : kPeriods) periods[name] = PeriodObject(backend.GetPeriod(period, kind));
    answer["periods"] = std::move(periods);
}

void AnswerSince(const json& request, IControlBackend& backend, ordered_json& answer) {
    const int64_t since =
        IntegerField(request, "since", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    answer["period"] = PeriodObject(backend.GetTotalSince(since));
}

// Adds nothing to the answer: "ok" alone says it was done. KindField throws before Reset is
// entered, so a request without a valid kind clears no counters.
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
    // Made an array explicitly, because a default-constructed value with nothing pushed into it
    // would be written as null instead of [].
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
    // Both bounds fit int32_t on the low side and "offset" on the high side, and a negative value
    // is refused before the backend's requirement of offset and limit >= 0 could be broken. A
    // limit of 0 is allowed and asks for the total alone.
    const auto offset = static_cast<int32_t>(OptionalIntegerField(request, "offset", 0, std::numeric_limits<int32_t>::max(), 0));
    const auto limit = static_cast<int32_t>(OptionalIntegerField(request, "limit", 0, kMaxHistoryLimit, kDefaultHistoryLimit));
    const HistoryPage page = backend.GetHistory(offset, limit);
    answer["total"] = page.total;
    answer["offset"] = offset;
    // An empty array stands in while the length is measured, so that the key and the brackets are
    // already counted and each item then adds just its own bytes and a comma.
    answer["history"] = ordered_json::array();
    // The page ends before the item that would make the answer too long; the client asks on
    // from there.
    size_t length = Dump(answer).size();
    ordered_json history = ordered_json::array();
    for (const HistoryItem& entry : page.items) {
        ordered_json item = HistoryObject(entry);
        // Every item but the first brings a comma. An envelope of 60 bytes with two items of 200
        // comes to 60 + 200 + 201 = 461, the exact length of the final line.
        length += Dump(item).size() + (history.empty() ? 0 : 1);
        if (length > kMaxControlAnswerBytes) {
            // An empty page here would look like the end of the history, or make the client ask
            // for the same offset again without end. An error that names the position tells it
            // which item to step over.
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
    // "running" appears only when some positions were kept, so a client must take its absence as
    // none.
    if (!result.running.empty()) answer["running"] = result.running;
}

// Only confirms the subscription. The subscribing itself is signalled through bSubscribe, which
// AnswerControlRequest sets when it recognises this handler.
void AnswerSubscribe(const json&, IControlBackend&, ordered_json& answer) { answer["subscribed"] = true; }

using Handler = void (*)(const json& request, IControlBackend& backend, ordered_json& answer);
const std::pair<const char*, Handler> kHandlers[] = {
    {"status", &AnswerStatus},   {"period", &AnswerPeriod},   {"usage", &AnswerUsage},
    {"since", &AnswerSince},     {"reset", &AnswerReset},     {"current", &AnswerCurrent},
    {"devices", &AnswerDevices}, {"history", &AnswerHistory}, {"delete", &AnswerDelete},
    {"subscribe", &AnswerSubscribe},
};

}  // namespace

ControlReply AnswerControlRequest(const std::string& line, IControlBackend& backend) {
    ControlReply reply;
    try {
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
            handler(request, backend, answer);
            reply.line = Dump(answer);
            if (reply.line.size() > kMaxControlAnswerBytes) {
                reply.line = ControlErrorLine("the answer would be longer than " + std::to_string(kMaxControlAnswerBytes) + " bytes");
                return reply;
            }
            reply.bSubscribe = handler == &AnswerSubscribe;
            return reply;
        }
        throw BadRequest("unknown request \"" + name + "\"");
    } catch (const std::exception& e) {
        reply.line = ControlErrorLine(e.what()[0] != '\0' ? e.what() : "the request failed");
    } catch (...) {
        reply.line = ControlErrorLine("the request failed");
    }
    reply.bSubscribe = false;
    return reply;
}

bool IsLongControlRequest(const std::string& line) {
    const json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return false;
    const auto op = request.find("op");
    return op != request.end() && (*op == "history" || *op == "delete" || *op == "reset");
}

// The message may quote the backend or a file path, so it also goes through Dump, which replaces
// invalid UTF-8; the error answer itself must not fail on it.
std::string ControlErrorLine(const std::string& message) {
    ordered_json answer;
    answer["version"] = kControlProtocolVersion;
    answer["ok"] = false;
    answer["error"] = message;
    return Dump(answer);
}

// Events carry "event" and no "ok", which is how a client can tell them from answers on the same
// connection. A code other than 1 and 0 is named "unknown" and still sent as a number, so nothing
// is lost.
std::string ControlEventLine(int code, int32_t kind, int64_t time) {
    ordered_json event;
    event["version"] = kControlProtocolVersion;
    event["event"] = code == 1 ? "connected" : code == 0 ? "disconnected" : "unknown";
    event["code"] = code;
    event["kind"] = kind;
    event["time"] = time;
    return Dump(event);
}

std::string ControlTimeText(int64_t seconds) {
    // Zero stands for an unknown or missing time in the answers, so it gives an empty text and not
    // a date in 1970.
    if (seconds == 0) return std::string();
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Fails when the year does not fit the calendar fields, which extreme 64-bit values in a
    // request or a data file can cause. The text is then empty, while the number beside it still
    // goes out.
    if (localtime_r(&when, &local) == nullptr) return std::string();
    char date[64];
    if (std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local) == 0) return std::string();
    // tm_gmtoff rather than %z: ISO 8601 wants the colon in the offset.
    const long offset = std::labs(local.tm_gmtoff);
    char text[96];
    // The sign is printed apart from the absolute offset, because dividing a negative one would
    // put a minus on the minutes too. An offset of -12600 seconds gives 12600 / 3600 = 3 and 12600
    // % 3600 / 60 = 30, written as -03:30.
    std::snprintf(text, sizeof(text), "%s%c%02ld:%02ld", date, local.tm_gmtoff < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
    return text;
}

}  // namespace netinfod
