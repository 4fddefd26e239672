#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ThreadAnnotations.h"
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

// Where the cache gets its answers: the kernel and /sys in the library, a fake in tests. Called
// one call at a time, under the cache's lock.
class ILinkSource {
public:
    virtual ~ILinkSource() = default;
    // Every link, in one RTM_GETLINK dump for `scope`; false when the kernel could not be asked.
    virtual bool Dump(const CallerScope& scope, std::vector<LinkInfo>* links) = 0;
    // The link's text as DescribeLink gives it: the slow part, a few files per link. *bSettled
    // false: the system's files do not show the link (yet), and the text is the kernel's kind.
    virtual std::string Describe(const LinkInfo& link, bool* bSettled) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual CallerScope Scope() = 0;
};

// One dump and the text of each of its links (descriptions[i] names links[i]; empty for loopback).
struct LinkSnapshot {
    std::vector<LinkInfo> links;
    std::vector<std::string> descriptions;
};

// The last link dump, shared by the calls of one beat, and the links' texts, kept while the
// links last. The counters are never older than kShareWindow: a fresh read dumps again, a
// shared one reuses a dump only that young. A text is read once per (index, name, type): a
// re-created link has a new index, a renamed one a new name; one the system's files did not
// show is asked again at each dump until they do; the text of a link gone from a dump is
// dropped. A change of caller scope drops everything. Thread-safe.
class LinkCache {
public:
    // Short beside the beat's second, long beside the few milliseconds one beat's calls take.
    static constexpr std::chrono::milliseconds kShareWindow{250};

    enum class Age {
        Fresh,   // a dump made for this call
        Shared,  // a dump made within kShareWindow, else a fresh one
    };

    explicit LinkCache(ILinkSource* pSource) : m_pSource(pSource) {}
    LinkCache(const LinkCache&) = delete;
    LinkCache& operator=(const LinkCache&) = delete;

    // Calls use(const LinkSnapshot&) under the lock with a dump of the age asked for; false,
    // without calling it, when no dump could be made. `use` must not call the cache.
    template <typename Use>
    bool Read(Age age, Use&& use) EXCLUDES(m_mutex) {
        MutexLock lock(&m_mutex);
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
        uint64_t seen = 0;  // the dump that last held the link
    };

    bool Refresh(Age age) REQUIRES(m_mutex);
    void Describe() REQUIRES(m_mutex);

    ILinkSource* const m_pSource;  // not owned; called under m_mutex only
    Mutex m_mutex;
    LinkSnapshot m_snapshot GUARDED_BY(m_mutex);
    bool m_bValid GUARDED_BY(m_mutex) = false;  // m_snapshot holds a dump of m_scope
    std::chrono::steady_clock::time_point m_dumpedAt GUARDED_BY(m_mutex);
    CallerScope m_scope GUARDED_BY(m_mutex);
    uint64_t m_dumps GUARDED_BY(m_mutex) = 0;
    std::unordered_map<int, Text> m_texts GUARDED_BY(m_mutex);  // by link index
};

// The library's one cache, over the kernel's links and /sys; never destroyed, so callers on
// other threads may still use it while the process exits.
LinkCache& SystemLinkCache();

}  // namespace hostdialup
