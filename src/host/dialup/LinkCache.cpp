/*
 * Serves link dumps from a kept snapshot where the caller's scope and the dump's age allow it.
 * Refresh decides whether to dump again, and Describe then matches each link with its text, asking
 * the source only for new, changed or unsettled links.
 */
#include "LinkCache.h"

#include <iterator>

namespace hostdialup {

constexpr std::chrono::milliseconds LinkCache::kShareWindow;

bool LinkCache::Refresh(Age age) {
    const CallerScope scope = m_pSource->Scope();
    if (scope != m_scope) {
        // Another namespace's links or another /sys: nothing kept holds for it.
        m_scope = scope;
        m_bValid = false;
        m_texts.clear();
    }
    const auto now = m_pSource->Now();
    // A dump taken at 0 ms serves a Shared call at 249 ms but not one at 250 ms.
    if (age == Age::Shared && m_bValid && now - m_dumpedAt < kShareWindow) return true;
    // Valid again only once the dump and its texts are complete, whatever throws between.
    m_bValid = false;
    if (!m_pSource->Dump(scope, &m_snapshot.links)) return false;
    Describe();
    m_dumpedAt = now;
    m_bValid = true;
    return true;
}

void LinkCache::Describe() {
    ++m_dumps;
    m_snapshot.descriptions.resize(m_snapshot.links.size());
    for (size_t i = 0; i < m_snapshot.links.size(); ++i) {
        const LinkInfo& link = m_snapshot.links[i];
        std::string& description = m_snapshot.descriptions[i];
        if (IsLoopback(link)) {
            description.clear();
            continue;
        }
        Text& text = m_texts[link.index];
        if (!text.bSettled || text.name != link.name || text.type != link.type) {
            // Cleared first, so a source that leaves the flag untouched counts as unsettled.
            text.bSettled = false;
            text.text = m_pSource->Describe(link, &text.bSettled);
            text.name = link.name;
            text.type = link.type;
        }
        text.seen = m_dumps;
        description.assign(text.text);
    }
    // Links in this dump were just marked with m_dumps; an entry with an older number belongs to a
    // link that is gone.
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        it = it->second.seen == m_dumps ? std::next(it) : m_texts.erase(it);
    }
}

}  // namespace hostdialup
