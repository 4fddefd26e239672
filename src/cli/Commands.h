#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace netinfo_cli {

// Exit codes of every command.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitNoDaemon = 3, kExitNothingMatched = 4 };

struct Context {
    std::string socketPath;
    bool bJson = false;   // machine output with the daemon's field names and a "version"
    bool bBytes = false;  // exact byte counts instead of IEC units
    bool bYes = false;    // no confirmation
    std::ostream* out;
    std::ostream* err;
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
