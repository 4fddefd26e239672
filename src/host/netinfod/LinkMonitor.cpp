/*
 * Waits on a netlink socket and an eventfd in one thread and turns link notifications into calls
 * of a callback. Start sets up both descriptors before the thread that polls them; Stop writes to
 * the eventfd, joins, and only then frees them. Message contents are not looked at, since a
 * notification only says that something changed.
 */
#include "LinkMonitor.h"

#include <cerrno>
#include <cstring>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace netinfod {

namespace {
int IgnoreMessage(nl_msg*, void*) { return NL_OK; }
const int kSettingsCheckMs = 5000;
}  // namespace

LinkMonitor::~LinkMonitor() { Stop(); }

bool LinkMonitor::Start(std::function<void()> onChange, std::string* why) {
    m_onChange = std::move(onChange);
    nl_sock* socket = nl_socket_alloc();
    if (socket == nullptr) {
        if (why) *why = "cannot allocate a netlink socket";
        return false;
    }
    // Notifications answer no request, so their sequence numbers would fail libnl's check.
    nl_socket_disable_seq_check(socket);
    nl_socket_modify_cb(socket, NL_CB_VALID, NL_CB_CUSTOM, &IgnoreMessage, nullptr);
    // Non-blocking mode lets the drain loop in Run end when the queue is empty; otherwise it would
    // block there and miss the wake-up from Stop.
    if (nl_connect(socket, NETLINK_ROUTE) != 0 || nl_socket_add_membership(socket, RTNLGRP_LINK) != 0 ||
        nl_socket_set_nonblocking(socket) != 0) {
        nl_socket_free(socket);
        if (why) *why = "cannot subscribe to link notifications";
        return false;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        nl_socket_free(socket);
        if (why) *why = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // Stored before the thread starts, because Run reads it at once.
    m_pSocket = socket;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void LinkMonitor::Stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof(one));
        m_thread.join();
    }
    if (m_pSocket != nullptr) {
        nl_socket_free(static_cast<nl_sock*>(m_pSocket));
        m_pSocket = nullptr;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

void LinkMonitor::Run() {
    nl_sock* socket = static_cast<nl_sock*>(m_pSocket);
    pollfd fds[2] = {{nl_socket_get_fd(socket), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        // Link changes wake it at once; the timeout also lets a changed [devices] setting take
        // effect without a link change.
        const int ready = ::poll(fds, 2, kSettingsCheckMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready == 0) {
            // An exception leaving the thread function would end the process, so a failed callback
            // is dropped and the next wake-up tries again.
            try {
                m_onChange();
            } catch (...) {
            }
            continue;
        }
        // Tested before the socket, so a stop wins over pending link changes. The eventfd is never
        // read, as the thread ends here.
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            // Drain what arrived; the states are read afresh by the callback.
            while (nl_recvmsgs_default(socket) == 0) {
            }
            // One call covers the whole drained burst: five queued notifications give a single
            // refresh.
            try {
                m_onChange();
            } catch (...) {
            }
        }
    }
}

}  // namespace netinfod
