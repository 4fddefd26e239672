/*
 * Runs netinfo's commands: parsed arguments become JSON requests to the daemon, and the answers
 * become tables, CSV or JSON on the context's output, with errors on its error stream and an exit
 * code returned. Ask opens a connection for one request and AskOn reuses an open one; both write
 * the error sentence and set the code, so a caller that gets false just returns that code. Kinds
 * and dates are checked before the first request goes out. Optional answer fields are mostly read
 * with value(), which supplies a default for a missing field but throws on a value that is no
 * object, hence the is_object checks. The configuration commands work on the settings file and
 * need no daemon.
 */
#include "Commands.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ClientProcess.h"
#include "ControlClient.h"
#include "Layout.h"
#include "LiveView.h"
#include "PlanView.h"
#include "Units.h"
#include "Views.h"
#include "hostcommon/SettingsFile.h"
#include "netinfo/Vocabulary.h"

namespace netinfo_cli {
namespace {

using nlohmann::json;

const char* const kNoDaemon =
    "netinfod is not running; start it with `netinfod` (or `systemctl --user start netinfod`).";

// Shown in place of the bare word "busy", which AskOn recognises in the daemon's error field.
const char* const kBusy = "netinfod serves as many clients as it takes; try again in a moment.";

using netinfod::ControlClient;
using netinfod::ControlConnect;

// Whether `client` reached the daemon; if not, writes the one-sentence error and sets *code.
bool Reached(Context& context, const ControlClient& client, int* code) {
    // A daemon that is not running returns from inside the switch with its own exit code, which
    // Watch relies on to tell it from other failures. The denied and failed cases break out and
    // share kExitFailure below.
    switch (client.State()) {
        case ControlConnect::kConnected:
            return true;
        case ControlConnect::kNotRunning:
            *context.err << "netinfo: " << kNoDaemon << std::endl;
            *code = kExitNoDaemon;
            return false;
        case ControlConnect::kDenied:
            // The system service serves its group; any other socket is a user's own.
            *context.err << "netinfo: may not open " << context.socketPath << " (" << client.Problem() << "); "
                         << (context.socketPath == netinfod::SystemSocketPath()
                                 ? "the system's netinfod serves the members of the group netinfo (`sudo usermod -aG netinfo $USER`, "
                                   "then log in again)."
                                 : "it belongs to another user's netinfod.")
                         << std::endl;
            break;
        case ControlConnect::kFailed:
            *context.err << "netinfo: cannot reach netinfod at " << context.socketPath << ": " << client.Problem() << "." << std::endl;
            break;
    }
    *code = kExitFailure;
    return false;
}

// Asks the daemon on `client`; on failure writes the one-sentence error and sets *code.
bool AskOn(Context& context, ControlClient& client, const json& request, json* answer, int* code) {
    // Reached has already written the error and set the code, so nothing is added here.
    if (!Reached(context, client, code)) return false;
    // An exception from the exchange ends here as an error sentence, so callers handle one kind of
    // failure, a false return.
    try {
        *answer = client.Ask(request);
    } catch (const std::exception& e) {
        *context.err << "netinfo: " << e.what() << "." << std::endl;
        *code = kExitFailure;
        return false;
    }
    // An answer without an "ok" field counts as refused.
    if (!answer->value("ok", false)) {
        const std::string error = answer->value("error", std::string("the daemon refused the request"));
        *context.err << "netinfo: " << (error == "busy" ? kBusy : error) << std::endl;
        *code = kExitFailure;
        return false;
    }
    return true;
}

// The same on a connection of its own.
bool Ask(Context& context, const json& request, json* answer, int* code) {
    // The connection ends with this request. Two calls in a row can therefore see the daemon in
    // different states, for example with a device gone in between.
    ControlClient client(context.socketPath);
    return AskOn(context, client, request, answer, code);
}

// With bBytes the exact count is printed as plain digits, else a rounded figure with its unit.
std::string Size(const Context& context, uint64_t bytes) { return context.bBytes ? std::to_string(bytes) : FormatBytes(bytes); }
// Takes the two counters apart rather than their sum, because adding two uint64_t values wraps
// past 2^64.
std::string SizeOfSum(const Context& context, uint64_t a, uint64_t b) {
    return context.bBytes ? ExactSum(a, b) : FormatBytesOfSum(a, b);
}

void PrintLines(Context& context, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) *context.out << line << "\n";
}

// The distinct kinds of `devices`, in their order, with whether one of each is connected.
std::vector<std::pair<int32_t, bool>> KindsOf(const json& devices) {
    // Kinds keep the order of their first device. For devices of kind 1 (down), 2 (connected) and
    // 1 (connected) the result is {1, true}, {2, true}: the second device of kind 1 finds the
    // existing entry and turns its flag on, and a later one that is down cannot turn it off.
    std::vector<std::pair<int32_t, bool>> kinds;
    for (const json& d : devices) {
        const int32_t kind = d.value("kind", 0);
        auto it = std::find_if(kinds.begin(), kinds.end(), [kind](const std::pair<int32_t, bool>& k) { return k.first == kind; });
        if (it == kinds.end()) it = kinds.insert(kinds.end(), {kind, false});
        it->second = it->second || d.value("connected", false);
    }
    return kinds;
}

// A device of the daemon's `devices` answer with its own figures.
LiveRow DeviceRow(const json& d) {
    LiveRow row;
    row.name = d.value("name", "");
    row.kind = d.value("kind", 0);
    row.bConnected = d.value("connected", false);
    // A device that is down shows speed 0 whatever the answer holds, so a last measured speed
    // cannot enter a sum. Its byte counts are kept.
    row.downloadSpeed = row.bConnected ? d.value("download_speed", 0ULL) : 0;
    row.uploadSpeed = row.bConnected ? d.value("upload_speed", 0ULL) : 0;
    row.downloaded = d.value("downloaded", 0ULL);
    row.uploaded = d.value("uploaded", 0ULL);
    return row;
}

// Whether there is someone to ask before `action` ("delete 2 history items"); off a terminal
// the sentence that says how to go ahead without being asked.
bool CanAsk(Context& context, const std::string& action) {
    // Standard input is what matters here, since Agrees reads the reply from it.
    if (netinfod::StandardInputIsTerminal()) return true;
    *context.err << "netinfo: not on a terminal; add --yes to " << action << "." << std::endl;
    return false;
}

// Asks `question` ("Reset ...?"); anything but yes prints `declined` ("Nothing reset.").
bool Agrees(Context& context, const std::string& question, const char* declined) {
    *context.out << question << " [y/N] " << std::flush;
    // An empty line, or the end of input, leaves the text empty, and that counts as no. So does
    // "Yes" or "YES": the comparison is exact.
    std::string line;
    std::getline(std::cin, line);
    if (line == "y" || line == "Y" || line == "yes") return true;
    *context.out << declined << "\n";
    return false;
}

// Gives "1 history item" but "0 history items" and "2 history items". The noun must form its
// plural with a plain s.
std::string Numbered(size_t count, const std::string& noun) { return std::to_string(count) + " " + noun + (count == 1 ? "" : "s"); }

// "no history item at position 7" or "no history items at positions 7, 9".
std::string NoItemsAt(const std::vector<int32_t>& positions) {
    std::string list = positions.size() == 1 ? "no history item at position " : "no history items at positions ";
    for (size_t i = 0; i < positions.size(); ++i) list += (i == 0 ? "" : ", ") + std::to_string(positions[i]);
    return list;
}

// The status answer's failing save as one line; empty while saves work.
std::string SaveFailureOf(const json& status) {
    // A null or otherwise unusable status is replaced with an empty object, because value() throws
    // on it. Watch passes whatever its status answer held.
    const json save = status.is_object() ? status.value("save", json::object()) : json::object();
    if (!save.is_object()) return std::string();
    // A missing "ok" reads as true, so a status that says nothing of saves is not reported as a
    // failure.
    return FormatSaveFailure(save.value("ok", true), save.value("time", 0LL), save.value("error", std::string()));
}

// The history as `history` shows it: all of it, or the last `limit` items of `kinds` (all kinds
// when empty), fetched page by page from the end, as far back as needed. A history that
// changes meanwhile (an item pruned or deleted) is read again.
bool FetchHistory(Context& context, int limit, const std::vector<int32_t>& kinds, json* items, int* code) {
    const int kPage = 1000;  // the protocol's largest page
    // One connection serves the pages of all the attempts.
    ControlClient client(context.socketPath);
    for (int attempt = 0; attempt < 3; ++attempt) {
        json answer;
        // This answer is used for its total alone. The total is the mark against which later
        // answers are compared to notice a change.
        if (!AskOn(context, client, {{"op", "history"}, {"limit", 0}}, &answer, code)) return false;
        const int64_t total = answer.value("total", 0LL);
        std::vector<json> pages;  // the newest first
        size_t kept = 0;
        bool bChanged = false;
        // Walks back from the end in steps of kPage. With a total of 2500 and no limit the ranges
        // are 1500 to 2500, 500 to 1500 and 0 to 500. With a limit of 20 and no filter the first
        // range suffices; with a filter the walk goes on until 20 matching items are found or the
        // start is reached.
        for (int64_t end = total; end > 0 && !bChanged && (limit == 0 || kept < static_cast<size_t>(limit));) {
            const int64_t begin = std::max<int64_t>(0, end - kPage);
            json page = json::array();
            // An answer may hold fewer items than asked for, so the range is filled in turns: if
            // 400 of 1000 arrive, the next request starts 400 further on and asks for 600.
            for (int64_t next = begin; next < end;) {
                if (!AskOn(context, client, {{"op", "history"}, {"offset", next}, {"limit", end - next}}, &answer, code)) return false;
                const json& got = answer["history"];
                // A different total means that positions may have shifted, so pages already read
                // may not join up with later ones. An empty answer must count as a change too,
                // since `next` would not advance and the loop would not end.
                bChanged = answer.value("total", -1LL) != total || !got.is_array() || got.empty();
                if (bChanged) break;
                for (const json& item : got) {
                    // The filter is applied here and not in the request, so `next` below moves by
                    // the number of items received, not by the number kept.
                    const int32_t k = item.value("kind", 0);
                    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), k) != kinds.end()) page.push_back(item);
                }
                next += static_cast<int64_t>(got.size());
            }
            kept += page.size();
            pages.push_back(std::move(page));
            end = begin;
        }
        // The next attempt starts with a fresh total and no pages; nothing read so far is reused.
        if (bChanged) continue;
        *items = json::array();
        // Pages were collected newest first, but the items within a page run oldest first. Taking
        // the pages in reverse gives one list from oldest to newest.
        for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
            for (json& item : *page) items->push_back(std::move(item));
        }
        // Whole pages were kept, so there can be more matches than asked for. The surplus is at
        // the front: with a limit of 5 and 8 matches the 3 oldest go.
        if (limit > 0 && items->size() > static_cast<size_t>(limit)) items->erase(items->begin(), items->end() - limit);
        return true;
    }
    *context.err << "netinfo: the history kept changing while it was read; try again." << std::endl;
    *code = kExitFailure;
    return false;
}

// Takes a copy so that the format version can be added to it. The value must be an object, since a
// string key cannot be set on an array or a number.
void PrintJson(Context& context, json value) {
    value["version"] = 1;
    *context.out << value.dump(2) << std::endl;
}

void UnknownKind(Context& context, const std::string& kind) {
    *context.err << "netinfo: unknown kind \"" << kind << "\" (use " << netinfo::DeviceKindWordList() << " or all)." << std::endl;
}

// Edits from a to b: a letter added, dropped, changed, or two neighbours swapped.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of a and the first j letters of b. Each
    // cell needs its upper, left and diagonal neighbours, so rows are filled from the top and the
    // answer is in the last cell.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty text the distance is the length: that many letters dropped, or in the next
    // loop added.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap of neighbours costs 1 instead of two changes, so "stauts" is one edit from
            // "status". The tests on i and j keep the indexes two steps back inside the table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

// An empty word means that no command was given, and the answer then asks for one and lists the
// names. Otherwise the sentence suggests the nearest name, or lists them all when none is near.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& names, const std::string& parent) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    const std::string command = parent.empty() ? "command" : parent + " command";
    // Chooses the article by the first letter: "name an archive command" but "name a config
    // command". The text has at least the word "command" in it, so command[0] exists.
    const bool bVowel = std::string("aeiou").find(command[0]) != std::string::npos;
    if (word.empty()) return std::string(bVowel ? "name an " : "name a ") + command + ": " + list;
    const std::string* nearest = nullptr;
    size_t best = 3;  // further than two edits is no slip
    for (const std::string& name : names) {
        const size_t distance = EditDistance(word, name);
        // The strict comparison keeps the first of two equally near names. The distance must also
        // be shorter than the word, or a very short word would match names it hardly shares a
        // letter with: "gx" is two edits from "get" and gets no suggestion.
        if (distance < best && distance < word.size()) {
            best = distance;
            nearest = &name;
        }
    }
    if (nearest != nullptr) return "unknown " + command + " \"" + word + "\"; did you mean \"" + *nearest + "\"?";
    return "unknown " + command + " \"" + word + "\" (use " + list + ")";
}

bool ParseKinds(const std::string& word, std::vector<int32_t>* kinds) {
    // Cleared first, so the list is empty when the word turns out to be unknown. A known single
    // word gives exactly one entry, which Reset relies on when it reads kinds[0].
    kinds->clear();
    if (word == "all") {
        for (const netinfo::DeviceKindWords& entry : netinfo::kDeviceKinds) kinds->push_back(entry.kind);
        return true;
    }
    DeviceType kind = DEVICE_TYPE_BLANK;
    if (!netinfo::ParseDeviceKindWord(word, &kind)) return false;
    kinds->push_back(kind);
    return true;
}

bool ParseLocalDate(const std::string& text, int64_t* seconds) {
    // Digits exactly where the form has them; sscanf alone takes signs and trailing text.
    static const std::string kDate = "dddd-dd-dd", kMinutes = "dddd-dd-ddTdd:dd", kSeconds = "dddd-dd-ddTdd:dd:dd";
    // The length picks the form: 10 characters for a date, 16 with minutes, 19 with seconds. Any
    // other length is refused, and ViewFilters and Since depend on this when they tell a bare date
    // by its size.
    const std::string* form = text.size() == kDate.size() ? &kDate : text.size() == kMinutes.size() ? &kMinutes
                            : text.size() == kSeconds.size() ? &kSeconds : nullptr;
    if (form == nullptr) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char want = (*form)[i];
        const char c = text[i];
        // At the place of the T a space is taken as well. The cast to unsigned char is needed
        // because isdigit is undefined for negative values, which a plain char above 127 can be.
        if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : want == 'T' ? (c != 'T' && c != ' ') : c != want) return false;
    }
    struct tm t = {};
    int y, mo, d, h = 0, mi = 0, s = 0;
    char sep = 0, end = 0;
    // A bare date fills 3 fields and leaves `sep` at 0; a time to the minute fills 6, and one to
    // the second 7. The last %c would make it 8 if text were left over.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h, &mi, &s, &end);
    const bool bDate = n == 3 && text.size() == 10;
    const bool bTime = (n == 6 || n == 7) && (sep == 'T' || sep == ' ');
    if (!bDate && !bTime) return false;
    // Day 31 passes for any month here and is settled after mktime. Second 60 passes as a leap
    // second, which mktime carries into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) return false;
    // struct tm counts years from 1900 and months from 0, so March is 2.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving time applies; 0 would state
    // that it does not and could shift summer times by an hour.
    t.tm_isdst = -1;
    const time_t value = mktime(&t);
    // mktime normalises days that do not exist: 31 February becomes 3 March, or 2 March in a leap
    // year, and the changed tm_mday gives it away. The result -1 is its error value. *seconds is
    // left alone whenever false is returned.
    if (value == static_cast<time_t>(-1) || t.tm_mday != d) return false;  // 31 February is no date
    *seconds = static_cast<int64_t>(value);
    return true;
}

// Asks for everything before it prints anything, so a failed request leaves an error sentence and
// no half report.
int Status(Context& context) {
    json status, devices;
    int code = kExitOk;
    if (!Ask(context, {{"op", "status"}}, &status, &code) || !Ask(context, {{"op", "devices"}}, &devices, &code)) return code;
    // Anything but an array becomes an empty one, which the loops below and the JSON output can
    // take as no devices.
    if (!devices["devices"].is_array()) devices["devices"] = json::array();
    json current = json::array();
    for (const json& device : devices["devices"]) {
        json answer;
        // The question is put once per device, not per kind, so that current[i] belongs to
        // devices[i]. The connection table below looks answers up by that shared index.
        if (!Ask(context, {{"op", "current"}, {"kind", device.value("kind", 0)}}, &answer, &code)) return code;
        current.push_back(answer["current"]);
    }
    if (context.bJson) {
        PrintJson(context, {{"running", true}, {"status", status["status"]}, {"devices", devices["devices"]}, {"current", current}});
        return kExitOk;
    }
    const json& s = status["status"];
    *context.out << Wrapped("netinfod " + s.value("version", "") + " running (pid " + std::to_string(s.value("pid", 0)) +
                            "), data in " + s.value("data_directory", ""));
    const std::string saving = SaveFailureOf(s);
    if (!saving.empty()) *context.out << Wrapped(saving);
    // With no archive entry "ok" reads as true and nothing is printed.
    const json archive = s.is_object() ? s.value("archive", json::object()) : json::object();
    if (archive.is_object() && !archive.value("ok", true)) *context.out << Wrapped("Archive writes fail: " + archive.value("error", std::string()));
    // The HTTP endpoint, where the settings ask for one (an older netinfod says nothing of it).
    const json http = s.is_object() ? s.value("http", json::object()) : json::object();
    if (http.is_object() && !http.value("address", std::string()).empty()) {
        const std::string error = http.value("error", std::string());
        *context.out << Wrapped(error.empty() ? "Dashboard and metrics on http://" + http.value("address", std::string()) + "/"
                                              : "No HTTP endpoint: " + error);
    }
    if (devices["devices"].empty()) {
        *context.out << "No devices. Configure one with `netinfo config set devices.<interface> "
                     << netinfo::DeviceKindWord(DEVICE_TYPE_ADSL) << "`.\n";
        return kExitOk;
    }
    // The devices with their own speeds and bytes (a kind of several with their sums), then
    // each connected kind's connection.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<std::string>> connections;
    std::vector<std::string> profiles;
    std::vector<LiveRow> own;
    // `own` and `profiles` are filled side by side and share their index.
    for (const json& d : devices["devices"]) {
        own.push_back(DeviceRow(d));
        profiles.push_back(d.value("profile", ""));
    }
    const std::vector<LiveRow> lines = WithKindLines(own);
    // `i` runs over all lines, `device` over those that are devices, because summing lines take up
    // places that `profiles` does not have. With a summing line ahead of two devices, i = 1 goes
    // with profiles[0] and i = 2 with profiles[1]. This holds as long as the device lines keep the
    // order of `own`.
    for (size_t i = 0, device = 0; i < lines.size(); ++i) {
        const LiveRow& row = lines[i];
        // A kind's line has no state or profile of its own.
        const std::string profile = !row.bKindLine && row.bConnected ? profiles[device] : "";
        const std::string state = row.bKindLine ? "" : row.bConnected ? "connected" : "down";
        // Must come after the profile has been taken, as `device` is the index of the current line
        // until then.
        if (!row.bKindLine) ++device;
        rows.push_back({row.name, KindText(row.kind), state, profile, row.bConnected ? FormatSpeed(row.downloadSpeed) : "",
                        row.bConnected ? FormatSpeed(row.uploadSpeed) : "", SizeOfSum(context, row.downloaded, row.uploaded)});
    }
    for (const auto& [kind, bConnected] : KindsOf(devices["devices"])) {
        // A kind with no connected device has no running connection to show.
        if (!bConnected) continue;
        // Finds the first device of this kind to get at its answer in `current`. The search needs
        // no end check, since the kinds were gathered from this same array.
        size_t i = 0;
        while (devices["devices"][i].value("kind", 0) != kind) ++i;
        // An answer without a usable connection is shown as zeros.
        const json& c = current[i].is_object() ? current[i] : json::object();
        const uint64_t down = c.value("downloaded", 0ULL), up = c.value("uploaded", 0ULL);
        connections.push_back({KindText(kind), Size(context, down), Size(context, up), SizeOfSum(context, down, up),
                               FormatDuration(c.value("duration", 0ULL))});
    }
    PrintLines(context, LayOutTable({{"device", false, 0, 10}, {"kind"}, {"state"}, {"profile", false, 0, 7}, {"down/s", true},
                                     {"up/s", true}, {"total", true}},
                                    rows));
    if (!connections.empty()) {
        *context.out << "\n";
        PrintLines(context, LayOutTable({{"connection"}, {"down", true}, {"up", true}, {"total", true}, {"duration", true}}, connections));
    }
    return kExitOk;
}

int Usage(Context& context, const std::string& kind, bool bAllKinds) {
    std::vector<int32_t> kinds;
    if (!ParseKinds(kind, &kinds)) {
        UnknownKind(context, kind);
        return kExitUsage;
    }
    // All answers are collected first, keyed by the kind's text, so an error in the middle prints
    // no partial listing.
    json all = json::object();
    int code = kExitOk;
    for (int32_t k : kinds) {
        json answer;
        if (!Ask(context, {{"op", "usage"}, {"kind", k}}, &answer, &code)) return code;
        all[KindText(k)] = answer["periods"];
    }
    // JSON carries each kind that was asked for, with or without traffic; the leaving out below
    // applies to the tables.
    if (context.bJson) {
        PrintJson(context, {{"usage", all}});
        return kExitOk;
    }
    // The names are the keys of the daemon's answer, in the order of the rows. The last one, at
    // index 4, is shown as "reset" further down, so a change to this list must keep that index in
    // step.
    const char* const kPeriodNames[] = {"today", "week", "month", "year", "since"};
    bool bShown = false;
    for (int32_t k : kinds) {
        const json periods = all.value(KindText(k), json::object());
        std::vector<json> shown;
        // Becomes true when any period has bytes or connected time. A kind asked for by name is
        // shown even when all of its figures are 0.
        bool bTraffic = false;
        for (const char* name : kPeriodNames) {
            const json p = periods.is_object() ? periods.value(name, json::object()) : json::object();
            shown.push_back(p.is_object() ? p : json::object());
            for (const char* field : {"downloaded", "uploaded", "connected_seconds"}) bTraffic = bTraffic || shown.back().value(field, 0ULL) != 0;
        }
        // A kind that never carried anything is left out of the listing of every kind.
        if (!bTraffic && !bAllKinds && kinds.size() > 1) continue;
        std::vector<std::vector<std::string>> rows;
        for (size_t i = 0; i < shown.size(); ++i) {
            const json& p = shown[i];
            const uint64_t down = p.value("downloaded", 0ULL), up = p.value("uploaded", 0ULL);
            rows.push_back({i == 4 ? "reset" : kPeriodNames[i], Size(context, down), Size(context, up), SizeOfSum(context, down, up),
                            FormatDuration(p.value("connected_seconds", 0ULL)), FormatTime(p.value("start", 0LL))});
        }
        *context.out << KindText(k) << "\n";
        PrintLines(context, LayOutTable({{"period"}, {"downloaded", true}, {"uploaded", true}, {"total", true}, {"connected", true},
                                         {"since"}},
                                        rows, "  "));
        bShown = true;
    }
    // Reached when several kinds were asked for without bAllKinds and none had traffic.
    if (!bShown) *context.out << "No traffic counted yet (--all shows every kind).\n";
    return kExitOk;
}

int Since(Context& context, const std::string& date) {
    int64_t since = 0;
    if (!ParseLocalDate(date, &since)) {
        *context.err << "netinfo: \"" << date << "\" is not a date (use YYYY-MM-DD)." << std::endl;
        return kExitUsage;
    }
    // The history answers by whole days (the connections that ended on or after a day's start),
    // so a later moment of the day would be counted from its start.
    const std::string clock = date.size() > 10 ? date.substr(11) : std::string();
    // Midnight written out in full is the same as the bare date and is let through. The clock
    // starts at index 11, after ten characters of date and the separator.
    if (!clock.empty() && clock != "00:00" && clock != "00:00:00") {
        *context.err << "netinfo: since counts whole days, the connections that ended on or after a day's start, so it cannot count from "
                     << clock << " (use since " << date.substr(0, 10) << ")." << std::endl;
        return kExitUsage;
    }
    json answer, first;
    int code = kExitOk;
    if (!Ask(context, {{"op", "since"}, {"since", since}}, &answer, &code)) return code;
    // What the history still holds: older connections are no longer counted.
    if (!Ask(context, {{"op", "history"}, {"offset", 0}, {"limit", 1}}, &first, &code)) return code;
    const json page = first.value("history", json::array());
    // The item at offset 0 is the oldest, so its start is where the history begins. 0 stands for a
    // history without items, and the JSON then has no history_begins.
    const int64_t begins = page.is_array() && !page.empty() && page[0].is_object() ? page[0].value("start", 0LL) : 0;
    if (context.bJson) {
        json out = {{"since", since}, {"period", answer["period"]}};
        if (begins != 0) out["history_begins"] = begins;
        PrintJson(context, out);
        return kExitOk;
    }
    const json& p = answer["period"];
    const uint64_t down = p.value("downloaded", 0ULL), up = p.value("uploaded", 0ULL);
    *context.out << Wrapped("Since " + FormatMoment(since) + ", connections that ended since then (all kinds but WiFi):");
    PrintLines(context, LayOutTable({{""}, {""}},
                                    {{"downloaded", Size(context, down)},
                                     {"uploaded", Size(context, up)},
                                     {"total", SizeOfSum(context, down, up)},
                                     {"connected", FormatDuration(p.value("connected_seconds", 0ULL))}},
                                    "  "));
    if (begins > since) *context.out << Wrapped("The history begins " + FormatMoment(begins) + "; nothing older is kept.");
    return kExitOk;
}

int History(Context& context, int limit, const std::string& kind) {
    std::vector<int32_t> kinds;
    // No kind leaves `kinds` empty, which FetchHistory takes as no filter. The word "all" fills
    // the list with the kinds of the table and filters by those.
    if (!kind.empty() && !ParseKinds(kind, &kinds)) {
        UnknownKind(context, kind);
        return kExitUsage;
    }
    json items;
    int code = kExitOk;
    if (!FetchHistory(context, limit, kinds, &items, &code)) return code;
    if (context.bJson) {
        PrintJson(context, {{"history", items}});
        return kExitOk;
    }
    if (items.empty()) {
        *context.out << "No connections recorded yet.\n";
        return kExitOk;
    }
    // The names come last and are cut first: the figures keep their columns. A wired
    // connection's profile is its interface, which the device's name begins with: not repeated.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<std::vector<std::string>> rows;
    bool bProfiles = false;
    for (const json& item : items) {
        const bool bRunning = item.value("running", false);
        const int64_t start = item.value("start", 0LL);
        const std::string device = item.value("device", ""), profile = item.value("profile", "");
        // rfind with position 0 tests how the text begins. For the device "eth0 (Ethernet)" and
        // the profile "eth0" it finds "eth0 (" at 0, so the profile is not shown again.
        const bool bOwnProfile = !profile.empty() && device.rfind(profile + " (", 0) != 0;
        bProfiles = bProfiles || bOwnProfile;
        rows.push_back({std::to_string(item.value("position", 0)), FormatRecentTime(start, now),
                        bRunning ? "now" : FormatEnd(start, item.value("end", 0LL)),
                        bRunning ? "running" : FormatDuration(item.value("seconds", 0ULL)), Size(context, item.value("downloaded", 0ULL)),
                        Size(context, item.value("uploaded", 0ULL)), device, bOwnProfile ? profile : ""});
    }
    std::vector<Column> columns = {{"pos", true},  {"start"},    {"end"}, {"duration", true}, {"down", true},
                                   {"up", true}, {"device", false, 0, 4}, {"profile", false, 0, 4}};
    // When no item has a profile of its own, the last cell is empty in all the rows and its column
    // is dropped.
    if (!bProfiles) columns.pop_back();
    PrintLines(context, LayOutTable(columns, rows));
    return kExitOk;
}

int Delete(Context& context, const std::vector<int32_t>& positions) {
    const std::string items = positions.size() == 1 ? "history item" : "history items";
    if (!context.bYes) {
        // Comes before the first request, so a script without --yes is turned away without asking
        // the daemon.
        if (!CanAsk(context, "delete " + Numbered(positions.size(), "history item"))) return kExitFailure;
        // The question names each item, as `history` shows it now.
        std::string named;
        size_t found = 0;
        // Positions need not be neighbours, so each is looked up by a request for one item.
        for (int32_t position : positions) {
            json answer;
            int code = kExitOk;
            if (!Ask(context, {{"op", "history"}, {"offset", position}, {"limit", 1}}, &answer, &code)) return code;
            const json page = answer.value("history", json::array());
            // An answer that is empty or carries another position adds nothing to the question.
            // The position stays in `positions` and is still part of the delete request.
            if (!page.is_array() || page.empty() || !page[0].is_object() || page[0].value("position", -1) != position) continue;
            const json& item = page[0];
            // `found++` serves twice: its old value decides on the comma, and its new value counts
            // the items named.
            named += std::string(found++ == 0 ? "" : ", ") + std::to_string(position) + " (" + item.value("device", "") + ", " +
                     FormatTime(item.value("start", 0LL)) + ", " +
                     Size(context, item.value("downloaded", 0ULL) + item.value("uploaded", 0ULL)) + ")";
        }
        // With none of the positions found there is nothing to agree to, so the command ends
        // without a question.
        if (found == 0) {
            *context.err << "netinfo: nothing deleted: " << NoItemsAt(positions) << "." << std::endl;
            return kExitNothingMatched;
        }
        if (!Agrees(context, "Delete " + std::string(found == 1 ? "history item " : "history items ") + named + "?", "Nothing deleted.")) {
            return kExitFailure;
        }
    }
    // The history can change while the question waits for its reply. What counts is therefore this
    // answer, not what was found above.
    json answer;
    int code = kExitOk;
    if (!Ask(context, {{"op", "delete"}, {"positions", positions}}, &answer, &code)) return code;
    const int deleted = answer.value("deleted", 0);
    const json running = answer.value("running", json::array());
    // Items of the running connection do exist, so they are not reported as missing; they go on to
    // the messages below.
    if (deleted == 0 && running.empty()) {
        *context.err << "netinfo: nothing deleted: " << NoItemsAt(positions) << "." << std::endl;
        return kExitNothingMatched;
    }
    // What was neither deleted nor running was not there: of 4 positions with 2 deleted and 1
    // running, 1 is missing.
    const int missing = static_cast<int>(positions.size()) - deleted - static_cast<int>(running.size());
    *context.out << "Deleted " << deleted << " of " << positions.size() << " " << items
                 << (missing > 0 ? " (the others were not in the history)" : "") << ".\n";
    for (const json& position : running) {
        *context.err << "netinfo: item " << position.get<int>() << " is the running connection; it can be deleted once it has ended."
                     << std::endl;
    }
    // A running item that was asked for makes the command fail even when the other items were
    // deleted.
    return running.empty() ? kExitOk : kExitFailure;
}

int Reset(Context& context, const std::string& kind) {
    std::vector<int32_t> kinds;
    if (!ParseKinds(kind, &kinds)) {
        UnknownKind(context, kind);
        return kExitUsage;
    }
    // The same text serves the question and the closing message, so the two name the same periods
    // and kinds.
    const std::string periods = "today, this week, this month, this year and since-reset of " +
                                (kind == "all" ? "every kind (" + netinfo::DeviceKindWordList() + ")" : KindText(kinds[0]));
    // The order of the tests matters: --yes skips both checks, and CanAsk must pass before Agrees
    // prints a question and reads the reply.
    if (!context.bYes &&
        (!CanAsk(context, "reset every period of " + kind) || !Agrees(context, "Reset " + periods + "?", "Nothing reset."))) {
        return kExitFailure;
    }
    int code = kExitOk;
    // Kinds are reset one request at a time. A failure on the way ends the command, and the kinds
    // before it stay reset.
    for (int32_t k : kinds) {
        json answer;
        if (!Ask(context, {{"op", "reset"}, {"kind", k}}, &answer, &code)) return code;
    }
    *context.out << "Reset " << periods << ".\n";
    return kExitOk;
}

namespace {

using netinfod::ArchiveUnit;

// These words go into the archive request and also into a sentence through Numbered, so they must
// be what the daemon expects and take a plain s in the plural.
const char* UnitWord(ArchiveUnit unit) {
    return unit == ArchiveUnit::kHour ? "hour" : unit == ArchiveUnit::kDay ? "day" : unit == ArchiveUnit::kMonth ? "month" : "year";
}

// A local date of --begin or --end as Unix seconds; false with the sentence written.
bool ViewDate(Context& context, const char* option, const std::string& text, int64_t* seconds) {
    if (ParseLocalDate(text, seconds)) return true;
    *context.err << "netinfo: " << option << " \"" << text << "\" is not a date (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)." << std::endl;
    return false;
}

// The archive request's filters of `view`, its range in whole slots of `unit`: --begin from the
// start of the slot that holds it, --end to the end of the slot that holds it, a date alone
// with its whole day. False, with the sentence written, for what the view cannot take.
bool ViewFilters(Context& context, ArchiveUnit unit, const ViewRequest& view, json* request) {
    int64_t begin = 0, end = 0;
    if (!view.begin.empty() && !ViewDate(context, "--begin", view.begin, &begin)) return false;
    if (!view.end.empty() && !ViewDate(context, "--end", view.end, &end)) return false;
    // Compares the moments as given, before they are widened to slots. Equal ones pass: the same
    // bare date for both options means that one day.
    if (!view.begin.empty() && !view.end.empty() && begin > end) {
        *context.err << "netinfo: --begin " << view.begin << " is after --end " << view.end << "." << std::endl;
        return false;
    }
    if (!view.begin.empty()) (*request)["begin"] = SlotStart(unit, begin);
    if (!view.end.empty()) {
        // `last` is the final second that --end covers: of the day for a bare date, else of the
        // hour. For days, an end of 14:30 gives 14:59:59 and the range closes at the next
        // midnight; for months, the 10th gives 23:59:59 that day and the range closes on the 1st
        // of the next month. Without the - 1 a bare date would already stand at the next midnight,
        // and a day view would take in one day too many.
        const int64_t last = NextSlotStart(view.end.size() == 10 ? ArchiveUnit::kDay : ArchiveUnit::kHour, end) - 1;
        (*request)["end"] = NextSlotStart(unit, last);
    }
    std::vector<int32_t> kinds;
    if (!view.kind.empty() && !ParseKinds(view.kind, &kinds)) {
        UnknownKind(context, view.kind);
        return false;
    }
    // "all" names every kind, which is what no kinds match.
    if (!view.kind.empty() && view.kind != "all") (*request)["kinds"] = kinds;
    if (!view.device.empty()) (*request)["device"] = view.device;
    if (!view.profile.empty()) (*request)["profile"] = view.profile;
    return true;
}

std::vector<ViewSlot> SlotsOf(const json& slots) {
    std::vector<ViewSlot> shown;
    // An answer without a usable array counts as no slots, and entries that are not objects are
    // passed over.
    if (!slots.is_array()) return shown;
    for (const json& s : slots) {
        if (!s.is_object()) continue;
        ViewSlot slot;
        slot.start = s.value("start", 0LL);
        slot.end = s.value("end", 0LL);
        slot.received = s.value("received", 0ULL);
        slot.sent = s.value("sent", 0ULL);
        slot.bRunning = s.value("running", false);
        const json estimate = s.value("estimate", json());
        // An estimate is taken over for a slot that is still running. A missing one is null here
        // and fails the is_object test.
        slot.bEstimate = slot.bRunning && estimate.is_object();
        if (slot.bEstimate) {
            slot.estimatedReceived = estimate.value("received", 0ULL);
            slot.estimatedSent = estimate.value("sent", 0ULL);
        }
        shown.push_back(slot);
    }
    return shown;
}

// The slots of an answer's view (an object) as the command prints them; an empty view says why
// in one line.
int PrintSlots(Context& context, ArchiveUnit unit, const json& view) {
    const std::vector<ViewSlot> slots = SlotsOf(view.value("slots", json::array()));
    // Handled before the check for no slots, so that a script reading CSV does not get a sentence
    // for people instead.
    if (context.bCsv) {
        *context.out << SlotCsv(slots);
        return kExitOk;
    }
    // With no first_hour, or 0, the archive holds nothing at all; otherwise the filters matched
    // nothing.
    if (slots.empty()) {
        *context.out << (view.value("first_hour", 0LL) == 0 ? "The archive is empty: netinfod adds to it every hour while a device is connected.\n"
                                                             : "No traffic in the archive matches.\n");
        return kExitOk;
    }
    PrintLines(context, SlotTable(unit, slots, context.bBytes));
    if (view.value("truncated", false)) {
        *context.out << Wrapped("Only the newest " + Numbered(slots.size(), UnitWord(unit)) +
                                " are shown, the most an answer holds; an earlier --end shows those before.");
    }
    return kExitOk;
}

// The archive request for the slots of `unit`, the empty ones between included; the last
// `defaultLimit` unless the view names a limit (0: all) or a --begin (from there on).
bool SlotsRequest(Context& context, ArchiveUnit unit, const ViewRequest& view, int defaultLimit, json* request) {
    *request = {{"op", "archive"}, {"unit", UnitWord(unit)}, {"contiguous", true}};
    if (!ViewFilters(context, unit, view, request)) return false;
    // A negative view.limit means that none was given. For hours with a default of 24: no options
    // gives 24, a --begin alone gives 0, and an explicit limit wins over both. With 0 the request
    // carries no limit at all.
    const int limit = view.limit >= 0 ? view.limit : view.begin.empty() ? defaultLimit : 0;
    if (limit > 0) (*request)["limit"] = limit;
    return true;
}

// Asks for the view the answer carries as `key`. True, with *view (an object), when the command
// goes on to print it; else *code says how the command ends: the failure, or the answer printed
// for --json.
bool AskView(Context& context, const json& request, const char* key, json* view, int* code) {
    json answer;
    if (!Ask(context, request, &answer, code)) return false;
    *view = answer.value(key, json::object());
    // *code is not set on this path, so the caller must start it at kExitOk for a printed JSON
    // answer to end in success.
    if (context.bJson) {
        PrintJson(context, {{key, *view}});
        return false;
    }
    // Done after the JSON output, which shows the value as the daemon sent it, while the text
    // views need an object to call value() on.
    if (!view->is_object()) *view = json::object();
    return true;
}

}  // namespace

int Slots(Context& context, ArchiveUnit unit, const ViewRequest& view) {
    json request;
    // Without options the last 24 hours, 30 days or 12 months are shown; for years 0 means all of
    // them.
    const int defaultLimit = unit == ArchiveUnit::kHour ? 24 : unit == ArchiveUnit::kDay ? 30 : unit == ArchiveUnit::kMonth ? 12 : 0;
    if (!SlotsRequest(context, unit, view, defaultLimit, &request)) return kExitUsage;
    json archive;
    int code = kExitOk;
    return AskView(context, request, "archive", &archive, &code) ? PrintSlots(context, unit, archive) : code;
}

// Fetches the same slots as the Slots command but prints no answer, whatever the context says of
// JSON or CSV. An archive without matches still gives true, with an empty list.
bool ContiguousSlots(Context& context, ArchiveUnit unit, const ViewRequest& view, int defaultLimit, std::vector<ViewSlot>* slots,
                     int* code) {
    json request;
    if (!SlotsRequest(context, unit, view, defaultLimit, &request)) {
        *code = kExitUsage;
        return false;
    }
    json answer;
    if (!Ask(context, request, &answer, code)) return false;
    *slots = SlotsOf(answer.value("archive", json::object()).value("slots", json::array()));
    return true;
}

int Top(Context& context, const ViewRequest& view) {
    // Without a limit the ten busiest days are asked for; an explicit 0 is sent as it is.
    json request = {{"op", "top"}, {"limit", view.limit < 0 ? 10 : view.limit}};
    // The range is widened to whole days, since days are what this view ranks.
    if (!ViewFilters(context, ArchiveUnit::kDay, view, &request)) return kExitUsage;
    json top;
    int code = kExitOk;
    return AskView(context, request, "top", &top, &code) ? PrintSlots(context, ArchiveUnit::kDay, top) : code;
}

int Networks(Context& context, const std::string& period, const ViewRequest& view) {
    // The period is checked against the fixed words here because it goes into the request and into
    // the heading as it stands.
    if (period != "day" && period != "week" && period != "month" && period != "year" && period != "all") {
        *context.err << "netinfo: --period takes day, week, month, year or all (not \"" << period << "\")." << std::endl;
        return kExitUsage;
    }
    json request = {{"op", "networks"}, {"period", period}};
    if (!ViewFilters(context, ArchiveUnit::kDay, view, &request)) return kExitUsage;
    json networks;
    int code = kExitOk;
    if (!AskView(context, request, "networks", &networks, &code)) return code;
    std::vector<NetworkRow> rows;
    const json items = networks.value("items", json::array());
    for (const json& item : items.is_array() ? items : json::array()) {
        if (!item.is_object()) continue;
        rows.push_back({item.value("profile", ""), item.value("kind", 0), item.value("received", 0ULL), item.value("sent", 0ULL)});
    }
    // CSV is written before the heading, which would not be a row of it.
    if (context.bCsv) {
        *context.out << NetworkCsv(rows);
        return kExitOk;
    }
    const int64_t begin = networks.value("begin", 0LL);
    // Week, month and year read as "this week" and so on, while "all" and "day" need wordings of
    // their own.
    const std::string window = period == "all" ? "all of the archive" : period == "day" ? "today" : "this " + period;
    *context.out << Wrapped("Networks, " + window + (begin != 0 ? " (since " + FormatMoment(begin) + ")" : std::string()) + ":");
    if (rows.empty()) {
        *context.out << "No traffic in the archive matches.\n";
        return kExitOk;
    }
    PrintLines(context, NetworkTable(rows, context.bBytes));
    return kExitOk;
}

int ArchivePrune(Context& context, const std::string& date) {
    int64_t before = 0;
    if (!ParseLocalDate(date, &before)) {
        *context.err << "netinfo: \"" << date << "\" is not a date (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)." << std::endl;
        return kExitUsage;
    }
    // The question shows the moment as it was understood, local time included, rather than the
    // text that was typed.
    if (!context.bYes && (!CanAsk(context, "delete the archive's hours before " + date) ||
                          !Agrees(context, "Delete the archive's hourly rows of the hours before " + FormatMoment(before) + "?",
                                  "Nothing deleted."))) {
        return kExitFailure;
    }
    json answer;
    int code = kExitOk;
    if (!Ask(context, {{"op", "archive_prune"}, {"before", before}}, &answer, &code)) return code;
    const int64_t deleted = answer.value("deleted", 0LL);
    if (context.bJson) {
        PrintJson(context, {{"deleted", deleted}, {"before", before}});
        return kExitOk;
    }
    *context.out << deleted << " hourly row" << (deleted == 1 ? "" : "s") << " before " << date << " deleted.\n";
    return kExitOk;
}

namespace {

const char* const kNoPlans = "No plans are set (see [plan NAME] in the settings file).\n";

// Events the live view keeps under its tables, the newest last.
constexpr size_t kKeptEvents = 3;

// Keeps the order of the percentages and passes over entries that are not whole numbers.
std::vector<int> PercentsOf(const json& value) {
    std::vector<int> percents;
    if (!value.is_array()) return percents;
    for (const json& each : value) {
        if (each.is_number_integer()) percents.push_back(each.get<int>());
    }
    return percents;
}

PlanItem PlanItemOf(const json& item) {
    PlanItem plan;
    plan.name = item.value("name", "");
    plan.profile = item.value("profile", "");
    // An answer without a kind gives -1 here, unlike the 0 that devices fall back to.
    plan.kind = item.value("kind", -1);
    plan.device = item.value("device", "");
    plan.period = item.value("period", "month");
    plan.count = item.value("count", "total");
    plan.limit = item.value("limit", 0ULL);
    plan.warn = PercentsOf(item.value("warn", json::array()));
    plan.begin = item.value("begin", 0LL);
    plan.end = item.value("end", 0LL);
    plan.used = item.value("used", 0ULL);
    plan.percent = item.value("percent", 0ULL);
    plan.remaining = item.value("remaining", 0ULL);
    plan.projected = item.value("projected", 0ULL);
    plan.dailyBudget = item.value("daily_budget", 0ULL);
    plan.reached = PercentsOf(item.value("reached", json::array()));
    return plan;
}

// A plan event of the daemon's stream as the live view shows it; empty for any other line.
std::string PlanEventOf(const json& line) {
    // The try covers a line that is no object as well as a field of the wrong type, since value()
    // throws for both.
    try {
        if (line.value("event", "") != "plan") return std::string();
        return PlanEventText(line.value("plan", ""), line.value("threshold", 0), line.value("used", 0ULL), line.value("limit", 0ULL),
                             line.value("time", 0LL));
    } catch (const json::exception&) {
        return std::string();  // a field of another type: no event to show, and no reason to end the view
    }
}

}  // namespace

int Plans(Context& context, bool bCheck) {
    json answer;
    int code = kExitOk;
    if (!Ask(context, {{"op", "plans"}}, &answer, &code)) return code;
    json view = answer.value("plans", json::object());
    if (!view.is_object()) view = json::object();
    std::vector<PlanItem> plans;
    const json items = view.value("items", json::array());
    for (const json& item : items.is_array() ? items : json::array()) {
        if (item.is_object()) plans.push_back(PlanItemOf(item));
    }
    std::vector<std::string> problems;
    const json faults = view.value("problems", json::array());
    for (const json& fault : faults.is_array() ? faults : json::array()) {
        if (fault.is_object()) problems.push_back(PlanProblemText(fault.value("name", ""), fault.value("line", 0ULL), fault.value("reason", "")));
    }
    // A limit reached anywhere outweighs the warnings.
    int checked = kExitOk;
    // The outcome does not depend on the order of the plans: a plan over its limit sets the code
    // whatever it was, and a warning sets it just while it is still kExitOk. Over then warned, and
    // warned then over, both end as kExitPlanLimit.
    for (const PlanItem& plan : plans) {
        const PlanLevel level = LevelOf(plan);
        if (level == PlanLevel::kOver) checked = kExitPlanLimit;
        if (level == PlanLevel::kWarned && checked == kExitOk) checked = kExitPlanWarning;
    }
    // JSON output can be combined with the check: the exit code carries the result either way.
    if (context.bJson) {
        PrintJson(context, {{"plans", view}});
        return bCheck ? checked : kExitOk;
    }
    if (plans.empty() && problems.empty()) {
        *context.out << kNoPlans;
        return kExitOk;
    }
    if (bCheck) {
        // Standard output stays a line per plan for the script; what is left out goes aside.
        for (const std::string& problem : problems) *context.err << "netinfo: " << problem << std::endl;
        for (const PlanItem& plan : plans) *context.out << PlanCheckLine(plan) << "\n";
        return checked;
    }
    // The figures belong to the moment the daemon evaluated them, so the blocks measure time from
    // there. A 0 means that this has not happened yet, and the present time stands in.
    const int64_t evaluated = view.value("evaluated", 0LL);
    const int64_t now = evaluated != 0 ? evaluated : static_cast<int64_t>(std::time(nullptr));
    for (size_t i = 0; i < plans.size(); ++i) {
        if (i > 0) *context.out << "\n";
        PrintLines(context, PlanBlock(plans[i], now));
    }
    // The blank line sets the plans apart from the remarks about problems or figures still to
    // come, and is left out when neither follows.
    if (!plans.empty() && (!problems.empty() || evaluated == 0)) *context.out << "\n";
    for (const std::string& problem : problems) *context.out << Wrapped(problem);
    if (!plans.empty() && evaluated == 0) *context.out << Wrapped("netinfod has not evaluated the plans yet; their figures follow within a minute.");
    // Any other text than "desktop" is shown as the reason why notifications are off. A missing
    // field counts as "desktop" and prints nothing.
    const std::string notifications = view.value("notifications", std::string("desktop"));
    if (!plans.empty() && notifications != "desktop") *context.out << Wrapped("Desktop notifications are off: " + Printable(notifications) + ".");
    return kExitOk;
}

int Watch(Context& context, int frames) {
    // This connection is kept for the stream of events. The figures are asked for on connections
    // of their own, so their answers do not mix with event lines.
    ControlClient events(context.socketPath);
    int reached = kExitOk;
    // Checked before the live view starts, so the error appears as an ordinary line.
    if (!Reached(context, events, &reached)) return reached;
    // The daemon's events pace the view: one arrives every beat while a device is connected.
    try {
        // A refusal is thrown so that it takes the same path as a failed exchange.
        if (!events.Ask({{"op", "subscribe"}}).value("ok", false)) throw std::runtime_error("the daemon refused the subscription");
    } catch (const std::exception& e) {
        *context.err << "netinfo: " << e.what() << "." << std::endl;
        return kExitFailure;
    }
    // The plans' warnings stay under the view, the last few of them.
    std::deque<std::string> planEvents;
    // Tells whether a line arrived, not whether it was shown: events other than plan warnings also
    // count as a reason to refresh. A null line means that nothing came.
    const auto take = [&planEvents](const json& line) {
        if (line.is_null()) return false;
        std::string shown = PlanEventOf(line);
        if (!shown.empty()) planEvents.push_back(std::move(shown));
        if (planEvents.size() > kKeptEvents) planEvents.pop_front();
        return true;
    };
    const auto waitForEvent = [&events, &take] {
        // Waits in short turns so that an interruption is noticed between them. After 12 turns
        // without an event it returns anyway, and the view is refreshed even while no device
        // raises events.
        for (int i = 0; i < 12 && !LiveViewInterrupted(); ++i) {
            if (take(events.ReadLine(100))) {
                // One beat raises an event per kind: take them all as one refresh.
                while (take(events.ReadLine(50))) {
                }
                return;
            }
        }
    };
    LiveView view(*context.out, netinfod::StandardOutputIsTerminal());
    // Needed apart from the view's own result, because the frame function can report no more than
    // true or false.
    int ended = kExitOk;  // why the view ended early
    const int viewCode = RunLiveView(view, frames, [&](LiveFrame* frame) {
        json devices, answer;
        int code = kExitOk;
        // A copy of the context whose errors go into a string, so that a failed request does not
        // write across the tables. The text reaches the user when the view ends because of it, and
        // is dropped otherwise.
        Context quiet = context;
        std::ostringstream problems;
        quiet.err = &problems;
        if (!Ask(quiet, {{"op", "devices"}}, &devices, &code)) {
            // A daemon that ends closes its clients a moment before its socket: a request in
            // between fails as if the daemon were broken. Whether it is gone decides.
            ControlClient probe(context.socketPath);
            // The probe is a fresh connection. If it finds no daemon, the first error is cleared
            // and Reached writes the usual sentence and sets kExitNoDaemon instead. A code that is
            // already kExitNoDaemon needs no second look.
            if (code != kExitNoDaemon && probe.State() == ControlConnect::kNotRunning) {
                problems.str(std::string());
                Reached(quiet, probe, &code);
            }
            *context.err << problems.str();  // why the view ends
            ended = code;
            return false;
        }
        // The frame is filled by appending, so rows and kinds from before must go first.
        frame->rows.clear();
        frame->kinds.clear();
        json status;
        // From here on a failed request does not end the view: it leaves the notice or the figures
        // of a kind empty until the next frame.
        frame->notice = Ask(quiet, {{"op", "status"}}, &status, &code) ? SaveFailureOf(status["status"]) : std::string();
        if (!devices["devices"].is_array()) devices["devices"] = json::array();
        for (const auto& [kind, bConnected] : KindsOf(devices["devices"])) {
            LiveKind totals;
            totals.kind = kind;
            totals.bConnected = bConnected;
            if (Ask(quiet, {{"op", "current"}, {"kind", kind}}, &answer, &code) && answer["current"].is_object()) {
                const json& current = answer["current"];
                totals.connection = {current.value("downloaded", 0ULL), current.value("uploaded", 0ULL)};
            }
            if (Ask(quiet, {{"op", "usage"}, {"kind", kind}}, &answer, &code) && answer["periods"].is_object()) {
                for (const char* p : {"today", "week", "month", "year"}) {
                    const json period = answer["periods"].value(p, json::object());
                    // The periods have no names in the frame and go by their place: today, week,
                    // month, year. A gap therefore ends the list, as going on would move later
                    // periods into the wrong place.
                    if (!period.is_object()) break;
                    totals.periods.push_back({period.value("downloaded", 0ULL), period.value("uploaded", 0ULL)});
                }
            }
            frame->kinds.push_back(totals);
        }
        for (const json& d : devices["devices"]) frame->rows.push_back(DeviceRow(d));
        frame->events.assign(planEvents.begin(), planEvents.end());
        return true;
    }, waitForEvent);
    // A failure inside a frame takes precedence over what the view itself returns.
    return ended != kExitOk ? ended : viewCode;
}

namespace {

// The settings file as netinfod reads it; false, with the sentence written, when it ignores it.
bool LoadSettings(Context& context, hostcommon::SettingsFile* file) {
    std::string why;
    if (file->Load(std::string(), &why)) return true;
    *context.err << "netinfo: " << why << "." << std::endl;
    return false;
}

// `key` as netinfod reads it, with the warning for a text it does not take as written.
bool Reading(Context& context, const hostcommon::SettingsFile& file, const std::string& key, hostcommon::SettingReading* reading) {
    std::string why;
    if (!hostcommon::ReadSetting(file, key, reading, &why)) {
        *context.err << "netinfo: " << why << "." << std::endl;
        return false;
    }
    // A warning goes to the error stream and does not fail the command; the reading holds the
    // value that applies.
    if (!reading->warning.empty()) *context.err << "netinfo: " << reading->warning << "." << std::endl;
    return true;
}

json ReadingJson(const std::string& key, const hostcommon::SettingReading& reading) {
    // `source` tells a value set in the file from a default. `written` is added when the reading
    // carries the file's own text, so it can be compared with the value in effect.
    json value = {{"key", key}, {"value", reading.value}, {"default", reading.byDefault}, {"source", reading.bFromFile ? "file" : "default"}};
    if (!reading.written.empty()) value["written"] = reading.written;
    return value;
}

}  // namespace

int ConfigGet(Context& context, const std::string& key) {
    std::string section, name, why;
    // A malformed key is a usage error and is found before the file is opened. Trouble with the
    // file itself gives kExitFailure.
    if (!hostcommon::ParseSettingKey(key, &section, &name, &why)) {
        *context.err << "netinfo: " << why << "." << std::endl;
        return kExitUsage;
    }
    hostcommon::SettingsFile file;
    hostcommon::SettingReading reading;
    if (!LoadSettings(context, &file) || !Reading(context, file, key, &reading)) return kExitFailure;
    if (context.bJson) {
        json value = ReadingJson(key, reading);
        value["file"] = file.Path();
        PrintJson(context, value);
    } else {
        *context.out << reading.value << (reading.bFromFile ? "" : " (default)") << "\n";
    }
    return kExitOk;
}

int ConfigList(Context& context) {
    hostcommon::SettingsFile file;
    std::vector<std::string> keys;
    std::string why;
    if (!LoadSettings(context, &file)) return kExitFailure;
    if (!hostcommon::ListedSettingKeys(file, &keys, &why)) {
        *context.err << "netinfo: " << why << "." << std::endl;
        return kExitFailure;
    }
    // Both output forms are made from this array. It is complete before anything goes to standard
    // output, so a key that cannot be read leaves no partial list there.
    json settings = json::array();
    for (const std::string& key : keys) {
        hostcommon::SettingReading reading;
        if (!Reading(context, file, key, &reading)) return kExitFailure;
        settings.push_back(ReadingJson(key, reading));
    }
    if (context.bJson) {
        PrintJson(context, {{"settings", settings}, {"file", file.Path()}});
        return kExitOk;
    }
    *context.out << Wrapped("file " + file.Path());
    std::vector<std::vector<std::string>> rows;
    for (const json& setting : settings) {
        rows.push_back({setting["key"].get<std::string>(), setting["value"].get<std::string>(), setting["default"].get<std::string>(),
                        setting["source"].get<std::string>()});
    }
    PrintLines(context, LayOutTable({{"setting", false, 0, 16}, {"value", false, 0, 10}, {"default"}, {"from"}}, rows));
    return kExitOk;
}

int ConfigSet(Context& context, const std::string& key, const std::string& value) {
    std::string section, name, why;
    // The value is checked before the file is touched. ParseSettingKey then splits the key into
    // the section and name that Set takes.
    if (!hostcommon::ValidateSetting(key, value, &why) || !hostcommon::ParseSettingKey(key, &section, &name, &why)) {
        *context.err << "netinfo: " << why << "." << std::endl;
        return kExitUsage;
    }
    hostcommon::SettingsFile file;
    // The file is loaded first so that the change is made to its present contents. The steps stop
    // at the first failure, so nothing is saved after a failed Load or Set, and `why` holds the
    // reason of the step that failed.
    if (!file.Load(std::string(), &why) || !file.Set(section, name, value, &why) || !file.Save(&why)) {
        *context.err << "netinfo: " << why << "." << std::endl;
        return kExitFailure;
    }
    *context.out << "Set " << key << " = " << value << " in " << file.Path() << "; netinfod takes it within a few seconds.\n";
    return kExitOk;
}

}  // namespace netinfo_cli
