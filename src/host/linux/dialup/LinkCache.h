#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hostcommon/Mutex.h"
#include "hostdialup/LinkTable.h"

namespace hostdialup {

// Who is asking, as far as the answer depends on it: the network namespace the kernel answers
// for and the mount namespace whose /sys names the links. Zero where it cannot be told.
struct CallerScope {
    uint64_t network = 0;
    uint64_t mount = 0;
    bool operator==(const CallerScope& other) const { return network == other.network && mount == other.mount; }
    bool operator!=(const CallerScope& other) const { return !(*this == other); }
};

// What the kernel announced of its links since the last look (ILinkSource::NextEvent).
enum class LinkEvent {
    None,        // nothing (more) announced
    Changed,     // a link was added, changed or deleted
    Overflowed,  // announcements were lost: the queue ran full (ENOBUFS)
    Unwatched,   // nobody listened until now: the listening socket is new or failed
};

// How a read of every link's counters ended (ILinkSource::ReadCounters).
enum class CountersRead {
    Read,
    Changed,      // the kernel's links changed while it dumped them
    Unsupported,  // the kernel has no counters dump (before Linux 4.7)
    Failed,
};

// Where the cache gets its answers: the kernel and /sys in the library, a fake in tests. Called
// one call at a time, under the cache's lock.
class ILinkSource {
public:
    virtual ~ILinkSource() = default;
    // Every link, in one RTM_GETLINK dump for `scope`, with its counters; false when the kernel
    // could not be asked.
    virtual bool Dump(const CallerScope& scope, std::vector<LinkInfo>* links) = 0;
    // The next of the kernel's link announcements (RTNLGRP_LINK) not yet looked at, without
    // waiting; None when there is none.
    virtual LinkEvent NextEvent(const CallerScope& scope) = 0;
    // Every link's byte counters, in one RTM_GETSTATS dump for `scope`.
    virtual CountersRead ReadCounters(const CallerScope& scope, std::vector<LinkCounters>* counters) = 0;
    // The link's text as DescribeLink gives it: the slow part, a few files per link. *bSettled
    // false: the system's files do not show the link (yet), and the text is the kernel's kind.
    virtual std::string Describe(const LinkInfo& link, bool* bSettled) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual CallerScope Scope() = 0;
};

// The links and the text of each (descriptions[i] names links[i]; empty for loopback).
struct LinkSnapshot {
    std::vector<LinkInfo> links;
    std::vector<std::string> descriptions;
};

// The kernel's links, their texts and counters, shared by the calls of one beat. The table (names,
// kinds, addresses, flags) is dumped again only when it may have changed: the kernel announced a
// change or lost announcements, the caller's scope changed, or the counters name other links
// than the table. Each fresh read takes the counters afresh, in a counters dump (where the
// kernel has none, in a full dump); a shared one reuses a read made within kShareWindow. A text
// is read once per (index, name, type): a re-created link has a new index, a renamed one a new
// name; one the system's files did not show is asked again at each fresh read until they do; the
// text of a link gone from the table is dropped. A change of caller scope drops everything; a
// thread's shared reads within the window of the read that looked its scope up are the rest of
// its beat and do not look it up again. Thread-safe.
class LinkCache {
public:
    // Short beside the beat's second, long beside the few milliseconds one beat's calls take.
    static constexpr std::chrono::milliseconds kShareWindow{250};

    enum class Age {
        Fresh,   // counters read for this call
        Shared,  // a read made within kShareWindow, else a fresh one
    };

    explicit LinkCache(ILinkSource* pSource) : m_pSource(pSource) {}
    LinkCache(const LinkCache&) = delete;
    LinkCache& operator=(const LinkCache&) = delete;

    // Calls use(const LinkSnapshot&) under the lock with a read of the age asked for; false,
    // without calling it, when the kernel could not be read. `use` must not call the cache.
    template <typename Use>
    bool Read(Age age, Use&& use) EXCLUDES(m_mutex) {
        hostcommon::MutexLock lock(m_mutex);
        if (!Refresh(age)) return false;
        use(static_cast<const LinkSnapshot&>(m_snapshot));
        return true;
    }

private:
    struct Text {
        std::string name;
        unsigned int type = 0;
        std::string text;
        bool bSettled = false;
        uint64_t seen = 0;  // the table dump that last held the link
    };

    bool Refresh(Age age) REQUIRES(m_mutex);
    bool ReadFresh(const CallerScope& scope) REQUIRES(m_mutex);
    bool TableMayHaveChanged(const CallerScope& scope) REQUIRES(m_mutex);
    bool MergeCounters() REQUIRES(m_mutex);
    bool DumpTable(const CallerScope& scope) REQUIRES(m_mutex);
    void Describe() REQUIRES(m_mutex);
    void DescribeUnsettled() REQUIRES(m_mutex);
    bool DescribeAt(size_t position) REQUIRES(m_mutex);

    ILinkSource* const m_pSource PT_GUARDED_BY(m_mutex);  // not owned
    hostcommon::Mutex m_mutex;
    LinkSnapshot m_snapshot GUARDED_BY(m_mutex);
    bool m_bValid GUARDED_BY(m_mutex) = false;  // m_snapshot holds a whole read for m_scope
    bool m_bTableKept GUARDED_BY(m_mutex) = false;  // m_snapshot's links, bar counters, stand for m_scope's
    bool m_bNoCountersDump GUARDED_BY(m_mutex) = false;  // the kernel has none: full dumps only
    std::vector<LinkCounters> m_counters GUARDED_BY(m_mutex);  // the last counters dump
    std::unordered_map<int, size_t> m_positions GUARDED_BY(m_mutex);  // index -> position in m_snapshot
    std::vector<size_t> m_unsettled GUARDED_BY(m_mutex);  // positions whose text the system's files did not give
    std::vector<uint64_t> m_merged GUARDED_BY(m_mutex);   // by position: the merge that last filled it
    uint64_t m_merges GUARDED_BY(m_mutex) = 0;
    std::chrono::steady_clock::time_point m_readAt GUARDED_BY(m_mutex);
    CallerScope m_scope GUARDED_BY(m_mutex);
    std::thread::id m_scopeReader GUARDED_BY(m_mutex);  // the thread whose scope m_scope is
    uint64_t m_dumps GUARDED_BY(m_mutex) = 0;
    std::unordered_map<int, Text> m_texts GUARDED_BY(m_mutex);  // by link index
};

// The library's one cache, over the kernel's links and /sys; never destroyed, so callers on
// other threads may still use it while the process exits.
LinkCache& SystemLinkCache();

}  // namespace hostdialup
