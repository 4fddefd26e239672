#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace hostdialup {

// A raw NETLINK_ROUTE socket, close-on-exec, of the calling thread's network namespace, listening
// to the multicast `groups` (RTMGRP_* bits; 0 for none). -1 when it cannot be opened.
int OpenRouteSocket(uint32_t groups);

// The next datagram the kernel sent to `fd`, into `size` bytes at `buffer`, with `flags` for
// recvfrom (MSG_TRUNC is added): the datagram's whole length, more than `size` when cut short,
// or -1 with errno set. Retried on EINTR; datagrams from other processes are dropped.
ssize_t ReceiveFromKernel(int fd, void* buffer, size_t size, int flags);

}  // namespace hostdialup
