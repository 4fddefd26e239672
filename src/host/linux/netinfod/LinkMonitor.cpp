/*
 * Runs one thread that waits on three descriptors (the rtnetlink socket, the settings watch and an
 * eventfd) and turns link or settings activity into a callback. Start prepares them before the
 * thread exists. Stop writes the eventfd, joins the thread and only then releases the socket and
 * the eventfd. What the messages say is discarded, since the callback reads the states itself.
 */
#include "LinkMonitor.h"

#include <cerrno>
#include <cstring>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "RetryEintr.h"
#include "hosttrace/TraceSrv.h"

namespace netinfod {

namespace {
// NL_OK lets libnl go on to the next message of the same batch.
int IgnoreMessage(nl_msg*, void*) { return NL_OK; }
}  // namespace

LinkMonitor::~LinkMonitor() { Stop(); }

bool LinkMonitor::Start(std::function<void()> onChange, const std::string& settingsPath, std::string* why) {
    m_onChange = std::move(onChange);
    nl_sock* socket = nl_socket_alloc();
    if (socket == nullptr) {
        if (why) *why = "cannot allocate a netlink socket";
        return false;
    }
    // Notifications answer no request of this socket, so their sequence numbers would fail libnl's
    // check.
    nl_socket_disable_seq_check(socket);
    nl_socket_modify_cb(socket, NL_CB_VALID, NL_CB_CUSTOM, &IgnoreMessage, nullptr);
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
    std::string problem;
    if (!m_settings.Start(settingsPath, &problem)) {
        const std::string message = "settings checked every " + std::to_string(FileWatch::kRetryMs / 1000) + " s: " + problem;
        TraceSrv_Trace(TRACE_LEVEL_FAILURE, "netinfod", message.c_str());
    }
    m_pSocket = socket;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void LinkMonitor::Stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof(one));
        // Joined before the socket is freed and the eventfd closed, because Run uses both until it
        // returns.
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

void LinkMonitor::Notify() {
    try {
        m_onChange();
    } catch (...) {
    }
}

void LinkMonitor::Run() {
    nl_sock* socket = static_cast<nl_sock*>(m_pSocket);
    pollfd fds[3] = {{nl_socket_get_fd(socket), POLLIN, 0}, {m_settings.Fd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        const int ready = hostcommon::RetryEintr([&] { return ::poll(fds, 3, m_settings.RetryMs()); });
        if (ready < 0) return;
        // Looked at before the other two, so a stop ends the thread without one more callback,
        // even with changes pending.
        if (fds[2].revents != 0) return;
        bool bChanged = false;
        if (fds[0].revents != 0) {
            // Drain what arrived; the states are read afresh by the callback.
            while (nl_recvmsgs_default(socket) == 0) {
            }
            bChanged = true;
        }
        // Also on a time-out: without a watch, that is the check.
        if (fds[1].revents != 0 || ready == 0) bChanged = m_settings.Changed() || bChanged;
        // One callback a pass: a burst of messages, or a link and a settings change seen together,
        // is reported once.
        if (bChanged) Notify();
    }
}

}  // namespace netinfod
