// The library's link cache over the kernel and /sys, and the host's link reads through it.
#include <sys/stat.h>

#include "LinkCache.h"
#include "LinkEvents.h"
#include "LinkSocket.h"
#include "hostdialup/InterfaceName.h"

namespace hostdialup {

namespace {

// stat follows the link in /proc, so the inode number is that of the namespace and is equal for
// threads sharing it. A failed stat gives 0.
uint64_t NamespaceOfThisThread(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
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
        // The host's own description wins. When it is empty, the text is made from the link's name
        // and type and reported as not settled.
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
    // Created once, on first use, even when threads race here. It is never deleted, so code
    // running during process exit can still use it.
    static LinkCache* const s_pCache = new LinkCache(new SystemLinkSource);
    return *s_pCache;
}

bool ReadLinks(std::vector<LinkInfo>* links) {
    try {
        links->clear();
        // The callback copies the links out, so the caller's list doesn't depend on the snapshot
        // afterwards.
        return SystemLinkCache().Read(LinkCache::Age::Fresh, [&](const LinkSnapshot& snapshot) { *links = snapshot.links; });
    } catch (...) {
        // An exception yields an empty list and false.
        links->clear();
        return false;
    }
}

}  // namespace hostdialup
