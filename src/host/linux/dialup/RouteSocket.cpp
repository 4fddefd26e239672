/*
 * Opens rtnetlink sockets and receives from them, passing on only what the kernel sent. The caller
 * owns the descriptor OpenRouteSocket returns and must close it.
 */
#include "RouteSocket.h"

#include <cerrno>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RetryEintr.h"

namespace hostdialup {

int OpenRouteSocket(uint32_t groups) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    // nl_pid stays 0, so the kernel assigns the port and one process can hold several such
    // sockets.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ssize_t ReceiveFromKernel(int fd, void* buffer, size_t size, int flags) {
    for (;;) {
        sockaddr_nl from{};
        // Set again on each pass, because recvfrom overwrites it with the sender address's length.
        socklen_t length = sizeof(from);
        const ssize_t received = hostcommon::RetryEintr(
            [&] { return ::recvfrom(fd, buffer, size, flags | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length); });
        // Any process may send to a netlink port; only the kernel speaks for the links.
        if (received >= 0 && from.nl_pid != 0) continue;
        return received;
    }
}

}  // namespace hostdialup
