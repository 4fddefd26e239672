#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ControlBackend.h"

// The control socket's language: one JSON object per line in each direction. The field names
// are a public contract (docs/control-protocol.md); clients are written against them.

namespace netinfod {

// Carried in every answer and event as "version".
constexpr int kControlProtocolVersion = 1;

// No answer line is longer (without its newline): a history page ends before the item that
// would pass it. The server's memory bound for unread answers rests on it.
constexpr size_t kMaxControlAnswerBytes = 256 * 1024;
// Items of one history page when the request names no "limit", and the most it may name.
constexpr int kDefaultHistoryLimit = 500;
constexpr int kMaxHistoryLimit = 1000;
// Slots of one archive answer at most (two years of hours are 17,520: far past the answer's
// bound): the newest are kept and "truncated" says so. A slot takes under 260 bytes.
constexpr int kMaxArchiveSlots = 1000;
// Days of a top answer when the request names no "limit".
constexpr int kDefaultTopLimit = 10;

struct ControlReply {
    std::string line;         // the answer, without its newline
    bool bSubscribe = false;  // the client asked for the event stream
};

// Answers one request line (without its newline) by calling `backend`. A bad request, or a
// backend that throws, gives an error answer; nothing but std::bad_alloc leaves. Thread-safe as
// far as the backend is.
ControlReply AnswerControlRequest(const std::string& line, IControlBackend& backend);
// The same at the moment `now` (UTC seconds), which decides the archive's running slot and the
// networks' windows; the one above takes time(nullptr).
ControlReply AnswerControlRequest(const std::string& line, IControlBackend& backend, int64_t now);

// Whether answering the line may take long (it walks or rewrites the whole history): such
// requests are answered away from the thread that serves the other clients. Thread-safe;
// throws nothing but std::bad_alloc.
bool IsLongControlRequest(const std::string& line);

// {"version":1,"ok":false,"error":message}. Thread-safe; throws nothing but std::bad_alloc.
std::string ControlErrorLine(const std::string& message);

// What subscribers receive for one connection event (code 1 connected, 0 disconnected).
// Thread-safe.
std::string ControlEventLine(int code, int32_t kind, int64_t time);
// What subscribers receive when a plan's usage reaches one of its thresholds (a warning's
// percent, or 100 for its limit). Thread-safe; throws nothing but std::bad_alloc.
std::string ControlPlanEventLine(const std::string& plan, int threshold, uint64_t used, uint64_t limit, int64_t time);

// ISO 8601 local time with its UTC offset, "2026-12-22T13:40:10+01:00"; empty for 0 or a time
// the C library cannot convert. Follows TZ as of the last tzset(). Thread-safe.
std::string ControlTimeText(int64_t seconds);

}  // namespace netinfod
