#include "LinkEvents.h"

#include <cerrno>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RouteSocket.h"

namespace hostdialup {

LinkEvent LinkEvents::Next(uint64_t network) {
    if (m_fd >= 0 && network != m_network) Close();
    if (m_fd < 0) {
        m_fd = OpenRouteSocket(RTMGRP_LINK);
        m_network = network;
        return LinkEvent::Unwatched;
    }
    // That a message came is all that counts; the rest of it is dropped with the read.
    unsigned char head[64];
    if (ReceiveFromKernel(m_fd, head, sizeof(head), MSG_DONTWAIT) >= 0) return LinkEvent::Changed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return LinkEvent::None;
    if (errno == ENOBUFS) return LinkEvent::Overflowed;  // the socket goes on after it
    Close();
    return LinkEvent::Unwatched;
}

void LinkEvents::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace hostdialup
