#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace netinfod {

// One network interface as the kernel reports it.
struct LinkState {
    int index = 0;
    std::string name;
    unsigned int type = 0;       // ARPHRD_*
    unsigned int flags = 0;      // IFF_*
    bool bCarrier = false;
    unsigned char mac[6] = {0};
    bool bHasMac = false;
};

// Every interface of the current network namespace, in one RTM_GETLINK dump. False when the
// kernel could not be asked. Thread-safe.
bool ReadLinkStates(std::vector<LinkState>* links);

// Calls `onChange` on its own thread whenever the kernel announces a link change (rtnetlink
// RTNLGRP_LINK notifications, no polling). The callback reads the states itself. Start and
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
