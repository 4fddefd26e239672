#pragma once
// A dial-up library for tests: linking FakeDialup.cpp into a test executable replaces the host
// library's functions there; the test sets the rows and connections they report.
#include <cstdint>
#include <string>
#include <vector>

namespace fake_dialup {

// 64-bit counters; the 32-bit table carries their low 32 bits.
struct Row {
    unsigned char mac[6] = {0};
    uint64_t received = 0;
    uint64_t sent = 0;
    std::string description;
};

struct Ras {
    uint32_t handle = 0;
    std::u16string name;
    uint64_t sent = 0;
    uint64_t received = 0;
    bool bStateFails = false;
    bool bStatisticsFails = false;
};

// A row described as `name` with these counters.
Row RowFor(const std::u16string& name, uint64_t received, uint64_t sent);

void SetRows(std::vector<Row> rows);
void SetConnections(std::vector<Ras> connections);
// The table call fails with this result (0: it succeeds); with bNullTable it succeeds with null.
void FailTable(int result, bool bNullTable = false);
// Whether OS_DIALUP_GetIfTable2 hands out 64-bit rows (the default) or fails with 1, so that the
// 32-bit table is read. FailTable applies to both tables.
void OfferWideRows(bool bOffer);
// Tables released, of either kind; 64-bit ones alone.
int TableReleases();
int WideTableReleases();
int ConnectionReleases();
void Reset();

}  // namespace fake_dialup
