#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostdialup/LinkTable.h"

namespace netinfod {

// One network interface as the kernel reports it.
using LinkState = hostdialup::LinkInfo;

// Every interface of the current network namespace (hostdialup::ReadLinks). False when the
// kernel could not be asked. Thread-safe.
inline bool ReadLinkStates(std::vector<LinkState>* links) { return hostdialup::ReadLinks(links); }

// Calls `onChange` on its own thread whenever the kernel announces a link change (rtnetlink
// RTNLGRP_LINK notifications), and every 5 s without one, so that settings changes are seen.
// The callback reads the states itself. Start and
// Stop from one thread; the destructor stops.
class LinkMonitor {
public:
    LinkMonitor() = default;
    ~LinkMonitor();
    LinkMonitor(const LinkMonitor&) = delete;
    LinkMonitor& operator=(const LinkMonitor&) = delete;

    bool Start(std::function<void()> onChange, std::string* why);
    void Stop();

private:
    void Run();

    std::function<void()> m_onChange;
    void* m_pSocket = nullptr;  // nl_sock*, used by the monitor thread only
    int m_wakeFd = -1;          // eventfd that ends the thread
    std::thread m_thread;
};

}  // namespace netinfod
