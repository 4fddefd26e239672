#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveTypes.h"

// How the archive's views print: tables within 80 columns, CSV, and the local slots the
// command line's dates are taken to. Pure functions of their arguments and of TZ.
namespace netinfo_cli {

// One slot as the daemon's archive answer gives it (its connected seconds are not shown).
struct ViewSlot : netinfod::ArchiveSlot {
    bool bRunning = false;
    bool bEstimate = false;  // the running slot's figures projected to its whole length follow
    uint64_t estimatedReceived = 0;
    uint64_t estimatedSent = 0;
};

struct NetworkRow {
    std::string profile;
    int32_t kind = 0;
    uint64_t received = 0;
    uint64_t sent = 0;
};

// The local start of the slot of `unit` that holds `moment`, and the next slot's start.
int64_t SlotStart(netinfod::ArchiveUnit unit, int64_t moment);
int64_t NextSlotStart(netinfod::ArchiveUnit unit, int64_t moment);

// A slot's local start as its table labels it: "2026-12-24 13:00", "2026-12-24", "2026-12",
// "2026".
std::string SlotLabel(netinfod::ArchiveUnit unit, int64_t start);

// The slots' table: label, received, sent, total, and a bar of the total ('#' received, '='
// sent) in the columns left, scaled to the largest total shown. Under the running slot, a line
// "estimated" with its projected figures. `bBytes`: exact byte counts.
std::vector<std::string> SlotTable(netinfod::ArchiveUnit unit, const std::vector<ViewSlot>& slots, bool bBytes);
// profile, kind, received, sent, total; the profile cut first.
std::vector<std::string> NetworkTable(const std::vector<NetworkRow>& rows, bool bBytes);

// A CSV field as RFC 4180 has it: in double quotes, its quotes doubled, when it holds a comma,
// a quote or a line break.
std::string CsvField(const std::string& text);
// "start,received,sent,total" and a line per slot: the start in ISO 8601 local time with its
// offset, exact bytes. Lines end in '\n'.
std::string SlotCsv(const std::vector<ViewSlot>& slots);
// "profile,kind,received,sent,total" and a line per network.
std::string NetworkCsv(const std::vector<NetworkRow>& rows);

// ISO 8601 local time with its UTC offset, "2026-12-24T13:00:00+01:00".
std::string IsoLocalTime(int64_t seconds);

}  // namespace netinfo_cli
