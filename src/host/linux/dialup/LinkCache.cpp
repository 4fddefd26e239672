#include "LinkCache.h"

#include <iterator>

namespace hostdialup {

namespace {

// More announcements than this in one look are a storm: the table is dumped again anyway, and
// the rest is looked at by the next call.
constexpr int kMaxEventsPerCall = 4096;

}  // namespace

constexpr std::chrono::milliseconds LinkCache::kShareWindow;

bool LinkCache::Refresh(Age age) {
    const auto now = m_pSource->Now();
    const bool bYoung = m_bValid && now - m_readAt < kShareWindow;
    // The scope's look-up (a few /proc links) is the dearest part of a shared read.
    if (age == Age::Shared && bYoung && m_scopeReader == std::this_thread::get_id()) return true;
    const CallerScope scope = m_pSource->Scope();
    m_scopeReader = std::this_thread::get_id();
    if (scope != m_scope) {
        // Another namespace's links or another /sys: nothing kept holds for it.
        m_scope = scope;
        m_bValid = false;
        m_bTableKept = false;
        m_texts.clear();
    }
    if (age == Age::Shared && m_bValid && now - m_readAt < kShareWindow) return true;
    // Valid again only once the links and their texts are complete, whatever throws between.
    m_bValid = false;
    if (!ReadFresh(scope)) return false;
    m_readAt = now;
    m_bValid = true;
    return true;
}

// Announcements first, so that a change made before this call is in the table it reads; then
// the counters of the kept table, or a full dump whose own counters are as fresh.
bool LinkCache::ReadFresh(const CallerScope& scope) {
    if (!TableMayHaveChanged(scope)) {
        switch (m_pSource->ReadCounters(scope, &m_counters)) {
            case CountersRead::Read:
                if (MergeCounters()) {
                    DescribeUnsettled();
                    return true;
                }
                break;  // the counters name other links than the table: dump it again
            case CountersRead::Changed:
                break;
            case CountersRead::Unsupported:
                m_bNoCountersDump = true;
                break;
            case CountersRead::Failed:
                return false;
        }
    }
    return DumpTable(scope);
}

bool LinkCache::TableMayHaveChanged(const CallerScope& scope) {
    if (m_bNoCountersDump) return true;  // each call dumps anyway: nobody needs to listen
    bool bChanged = !m_bTableKept;
    for (int looked = 0; looked < kMaxEventsPerCall; ++looked) {
        const LinkEvent event = m_pSource->NextEvent(scope);
        if (event == LinkEvent::None) return bChanged;
        bChanged = true;
        // Nothing more to drain from a socket that is new or gone.
        if (event == LinkEvent::Unwatched) return true;
    }
    return true;
}

// The counters into the kept table's links, matched by index. False, with the table to be
// dumped again, unless the counters name exactly the table's links, each once.
bool LinkCache::MergeCounters() {
    std::vector<LinkInfo>& links = m_snapshot.links;
    if (m_counters.size() != links.size()) return false;
    ++m_merges;
    for (size_t i = 0; i < m_counters.size(); ++i) {
        const LinkCounters& counters = m_counters[i];
        // The two dumps walk the kernel's links in one order; a look-up only where they differ.
        size_t at = i;
        if (links[i].index != counters.index) {
            const auto found = m_positions.find(counters.index);
            if (found == m_positions.end()) return false;
            at = found->second;
        }
        if (m_merged[at] == m_merges) return false;  // an index twice, so another one missing
        m_merged[at] = m_merges;
        links[at].received = counters.received;
        links[at].sent = counters.sent;
    }
    return true;
}

bool LinkCache::DumpTable(const CallerScope& scope) {
    // Kept again only once the dump and its texts are complete.
    m_bTableKept = false;
    if (!m_pSource->Dump(scope, &m_snapshot.links)) return false;
    m_positions.clear();
    for (size_t i = 0; i < m_snapshot.links.size(); ++i) m_positions[m_snapshot.links[i].index] = i;
    m_merged.assign(m_snapshot.links.size(), 0);
    Describe();
    m_bTableKept = true;
    return true;
}

void LinkCache::Describe() {
    ++m_dumps;
    m_unsettled.clear();
    m_snapshot.descriptions.resize(m_snapshot.links.size());
    for (size_t i = 0; i < m_snapshot.links.size(); ++i) {
        const LinkInfo& link = m_snapshot.links[i];
        if (IsLoopback(link)) {
            m_snapshot.descriptions[i].clear();
            continue;
        }
        Text& text = m_texts[link.index];
        if (text.bSettled && (text.name != link.name || text.type != link.type)) text.bSettled = false;
        text.seen = m_dumps;
        if (!DescribeAt(i)) m_unsettled.push_back(i);
    }
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        it = it->second.seen == m_dumps ? std::next(it) : m_texts.erase(it);
    }
}

void LinkCache::DescribeUnsettled() {
    size_t kept = 0;
    for (size_t i = 0; i < m_unsettled.size(); ++i) {
        if (!DescribeAt(m_unsettled[i])) m_unsettled[kept++] = m_unsettled[i];
    }
    m_unsettled.resize(kept);
}

// The text of the link at `position`, asked for unless it is settled; true once it is. REQUIRES
// the link's entry in m_texts.
bool LinkCache::DescribeAt(size_t position) {
    const LinkInfo& link = m_snapshot.links[position];
    Text& text = m_texts[link.index];
    if (!text.bSettled) {
        text.text = m_pSource->Describe(link, &text.bSettled);
        text.name = link.name;
        text.type = link.type;
    }
    m_snapshot.descriptions[position].assign(text.text);
    return text.bSettled;
}

}  // namespace hostdialup
