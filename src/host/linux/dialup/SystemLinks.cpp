// The library's link cache over the kernel and /sys, and the host's link reads through it.
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "LinkCache.h"
#include "LinkEvents.h"
#include "LinkSocket.h"
#include "hostdialup/InterfaceName.h"

namespace hostdialup {

namespace {

// The namespace's inode from the link's text, "net:[4026531840]": reading the link costs less
// than half of a stat through it, and the calls of every beat make it.
uint64_t NamespaceOfThisThread(const char* path) {
    char text[64];
    const ssize_t length = ::readlink(path, text, sizeof(text) - 1);
    if (length <= 0) return 0;
    text[length] = '\0';
    const char* open = std::strchr(text, '[');
    if (open == nullptr) return 0;
    uint64_t inode = 0;
    const auto [end, error] = std::from_chars(open + 1, text + length, inode);
    return error == std::errc() && *end == ']' ? inode : 0;
}

class SystemLinkSource final : public ILinkSource {
public:
    // ILinkSource
    bool Dump(const CallerScope& scope, std::vector<LinkInfo>* links) override { return m_socket.Dump(scope.network, links); }
    LinkEvent NextEvent(const CallerScope& scope) override { return m_events.Next(scope.network); }
    CountersRead ReadCounters(const CallerScope& scope, std::vector<LinkCounters>* counters) override {
        return m_socket.ReadCounters(scope.network, counters);
    }
    std::string Describe(const LinkInfo& link, bool* bSettled) override {
        std::string text = HostInterfaceDescription(link.name);
        *bSettled = !text.empty();
        return *bSettled ? text : DescribeLink(link.name, link.type);
    }
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
    // A thread may have joined other namespaces than the process's.
    CallerScope Scope() override {
        return {NamespaceOfThisThread("/proc/thread-self/ns/net"), NamespaceOfThisThread("/proc/thread-self/ns/mnt")};
    }

private:
    LinkSocket m_socket;
    LinkEvents m_events;
};

}  // namespace

LinkCache& SystemLinkCache() {
    static LinkCache* const s_pCache = new LinkCache(new SystemLinkSource);
    return *s_pCache;
}

bool ReadLinks(std::vector<LinkInfo>* links) {
    try {
        links->clear();
        return SystemLinkCache().Read(LinkCache::Age::Fresh, [&](const LinkSnapshot& snapshot) { *links = snapshot.links; });
    } catch (...) {
        links->clear();
        return false;
    }
}

}  // namespace hostdialup
