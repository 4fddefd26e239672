#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ArchiveTypes.h"
#include "Views.h"

namespace netinfo_cli {

// Exit codes of every command.
enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
    kExitNoDaemon = 3,
    kExitNothingMatched = 4,
    kExitPlanWarning = 5,  // plan --check: a plan has reached a warning
    kExitPlanLimit = 6,    // plan --check: a plan has reached its limit
};

struct Context {
    std::string socketPath;
    bool bJson = false;   // machine output with the daemon's field names and a "version"
    bool bBytes = false;  // exact byte counts instead of IEC units
    bool bYes = false;    // no confirmation
    std::ostream* out;
    std::ostream* err;
    bool bCsv = false;    // the archive's views as CSV
};

// What the archive's views are asked for; empty texts ask for every row.
struct ViewRequest {
    std::string begin, end;  // local dates as ParseLocalDate takes them
    std::string device, kind, profile;
    int limit = -1;          // -1: the command's default; 0: all
};

// The kinds a --kind word names: dialup 0, wifi 1, adsl 4, other 7, all of them; false for an
// unknown word.
bool ParseKinds(const std::string& word, std::vector<int32_t>* kinds);
// Local "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" (a blank for the T too) as Unix seconds.
bool ParseLocalDate(const std::string& text, int64_t* seconds);

// What to say when a command word is missing or names none of `names`, the commands of
// `parent` ("" for netinfo's own): the nearest name when it is a slip or two away, else all
// of them. An empty `word`: none was given.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& names, const std::string& parent);

int Status(Context& context);
// Every kind's periods, bar the kinds that never carried anything (unless `bAllKinds`, or when
// `kind` names one).
int Usage(Context& context, const std::string& kind, bool bAllKinds);
int Since(Context& context, const std::string& date);
int History(Context& context, int limit, const std::string& kind);
int Delete(Context& context, const std::vector<int32_t>& positions);
int Reset(Context& context, const std::string& kind);
// hours, days, months, years: the archive's slots of `unit` as a table, CSV or the daemon's
// answer; by default the last 24 hours, 30 days, 12 months, every year.
int Slots(Context& context, netinfod::ArchiveUnit unit, const ViewRequest& view);
// What a graph of `unit` draws: the archive's slots with the empty ones between, the last
// `defaultLimit` unless the view names a limit (0: all). True with *slots; else the sentence is
// written and *code says how the command ends.
bool ContiguousSlots(Context& context, netinfod::ArchiveUnit unit, const ViewRequest& view, int defaultLimit,
                     std::vector<ViewSlot>* slots, int* code);
// netinfo graph: `unit` is hours, days or months; the file's extension (.png or .svg) picks the
// format; `output` empty: netinfo-<unit>.png in the current directory.
int Graph(Context& context, const std::string& unit, const ViewRequest& view, const std::string& output, int width, int height);
// The days of most traffic, 10 by default.
int Top(Context& context, const ViewRequest& view);
// The traffic per network of `period`: day, week, month, year or all.
int Networks(Context& context, const std::string& period, const ViewRequest& view);
// Deletes the archive's hourly rows of the hours before the local `date`; asks unless --yes.
int ArchivePrune(Context& context, const std::string& date);
// The data plans as netinfod last evaluated them, a block each, and the plans it left out. With
// `bCheck` a line per plan, and the exit code says the furthest any plan has gone: 0 all under
// their first warning, kExitPlanWarning, kExitPlanLimit.
int Plans(Context& context, bool bCheck);
// The live view: each connected kind's speeds and connection bytes, and the period totals,
// every second; `frames` > 0 ends after that many (0: until interrupted).
int Watch(Context& context, int frames);
// The value in force, "(default)" after it when the file does not set it; a text netinfod does
// not take as written gets a warning on the error stream.
int ConfigGet(Context& context, const std::string& key);
// Every known setting and each devices.<interface> of the file: value in force, default, source.
int ConfigList(Context& context);
int ConfigSet(Context& context, const std::string& key, const std::string& value);

}  // namespace netinfo_cli
