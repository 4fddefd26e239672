#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FileWatch.h"
#include "hostdialup/LinkTable.h"

namespace netinfod {

// One network interface as the kernel reports it.
using LinkState = hostdialup::LinkInfo;

// Every interface of the current network namespace (hostdialup::ReadLinks). False when the
// kernel could not be asked. Thread-safe.
inline bool ReadLinkStates(std::vector<LinkState>* links) { return hostdialup::ReadLinks(links); }

// Calls `onChange` on its own thread whenever the kernel announces a link change (rtnetlink
// RTNLGRP_LINK notifications) and whenever the settings file may have changed (see FileWatch),
// so that a [devices] setting takes effect without a link change. Idle, the thread sleeps until
// one of these comes; only when the settings cannot be watched does it check them every
// FileWatch::kRetryMs. The callback reads the states itself; an exception it throws is dropped.
// Start and Stop from one thread; the destructor stops.
class LinkMonitor {
public:
    LinkMonitor() = default;
    ~LinkMonitor();
    LinkMonitor(const LinkMonitor&) = delete;
    LinkMonitor& operator=(const LinkMonitor&) = delete;

    // False, with `*why` set, when link changes cannot be followed. A settings file that cannot
    // be watched goes to the trace, and the monitor runs on with timed checks.
    bool Start(std::function<void()> onChange, const std::string& settingsPath, std::string* why);
    void Stop();

private:
    void Run();
    void Notify();

    std::function<void()> m_onChange;
    void* m_pSocket = nullptr;  // nl_sock*, used by the monitor thread only
    int m_wakeFd = -1;          // eventfd that ends the thread
    FileWatch m_settings;       // used by the monitor thread only, once started
    std::thread m_thread;
};

}  // namespace netinfod
