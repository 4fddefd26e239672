#pragma once
#include <cstdint>

#include "LinkCache.h"

namespace hostdialup {

// The kernel's link announcements (RTNLGRP_LINK) on a socket kept for them, opened on first use
// and again after a failure or for a caller in another network namespace. Not thread-safe: its
// owner serialises the calls.
class LinkEvents {
public:
    LinkEvents() = default;
    ~LinkEvents() { Close(); }
    LinkEvents(const LinkEvents&) = delete;
    LinkEvents& operator=(const LinkEvents&) = delete;

    // The next announcement for network namespace `network`, without waiting. Unwatched when the
    // socket was opened by this call (what came before was not heard) or has just failed.
    LinkEvent Next(uint64_t network);

private:
    void Close();

    int m_fd = -1;
    uint64_t m_network = 0;  // the namespace m_fd listens to
};

}  // namespace hostdialup
