#pragma once
// A system call interrupted by a signal before it did anything fails with EINTR; the host code
// calls it again rather than treat the signal as a fault.
#include <cerrno>

namespace hostcommon {

// Calls `call` until it returns something other than a negative result with errno EINTR, and
// returns that (errno as the last call left it).
template <typename Call>
auto RetryEintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace hostcommon
