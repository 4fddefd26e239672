#include "SleepWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace netinfod {

namespace {

const char kLogindName[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kManagerInterface[] = "org.freedesktop.login1.Manager";
const char kSleepSignal[] = "PrepareForSleep";

std::string ErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

// How long poll may sleep before sd-bus has a deadline of its own to handle (a pending call's
// time-out, the authentication); -1 when it has none.
int PollTimeout(sd_bus* bus) {
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    if (until <= nowUsec) return 0;
    const uint64_t ms = (until - nowUsec + 999u) / 1000u;  // rounded up so the deadline has passed on waking
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

struct SleepWatcher::SignalHandler {
    static int OnSignal(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
        // Anything but the single boolean logind sends is not this signal.
        if (sd_bus_message_has_signature(message, "b") <= 0) return 0;
        int bGoingToSleep = 0;
        if (sd_bus_message_read(message, "b", &bGoingToSleep) < 0) return 0;
        // Nothing may unwind through sd-bus's C frames.
        try {
            static_cast<SleepWatcher*>(self)->m_onSleep(bGoingToSleep != 0);
        } catch (...) {
        }
        return 0;
    }
};

SleepWatcher::SleepWatcher(std::string busAddress) : m_busAddress(std::move(busAddress)) {}

SleepWatcher::~SleepWatcher() { Stop(); }

bool SleepWatcher::Start(std::function<void(bool)> onSleep, std::string* why) {
    if (m_thread.joinable()) {
        if (why) *why = "already watching for sleep";
        return false;
    }
    const std::string busName = m_busAddress.empty() ? "the system bus" : "the bus at " + m_busAddress;
    sd_bus* bus = nullptr;
    int result = 0;
    if (m_busAddress.empty()) {
        result = sd_bus_open_system(&bus);
    } else {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, m_busAddress.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_start(bus);
    }
    if (result < 0) {
        sd_bus_close_unref(bus);
        if (why) *why = "cannot connect to " + busName + ": " + ErrorText(result);
        return false;
    }
    // Synchronous, so a bus that is there but does not answer shows here rather than as
    // silence later. A floating slot: it goes with the connection.
    result = sd_bus_match_signal(bus, nullptr, kLogindName, kLogindPath, kManagerInterface, kSleepSignal, &SignalHandler::OnSignal,
                                 this);
    if (result < 0) {
        sd_bus_close_unref(bus);
        if (why) *why = "cannot subscribe to sleep signals on " + busName + ": " + ErrorText(result);
        return false;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        const int error = errno;
        sd_bus_close_unref(bus);
        if (why) *why = std::string("eventfd: ") + std::strerror(error);
        return false;
    }
    m_onSleep = std::move(onSleep);
    m_pBus = bus;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        Stop();
        if (why) *why = std::string("cannot start the sleep watcher's thread: ") + error.what();
        return false;
    }
    return true;
}

void SleepWatcher::Stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof(one));
        m_thread.join();
    }
    // Only now, with the thread gone: an sd_bus is not to be touched from two threads at once.
    // No flush: nothing is waiting to go out, and a stuck bus must not hold up the stop.
    if (m_pBus != nullptr) {
        sd_bus_close_unref(m_pBus);
        m_pBus = nullptr;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    m_onSleep = nullptr;
}

void SleepWatcher::Run() {
    sd_bus* bus = m_pBus;
    for (;;) {
        int result = 0;
        do {
            result = sd_bus_process(bus, nullptr);
        } while (result > 0);
        if (result < 0) return;  // the connection is gone; sd-bus does not reconnect
        const int events = sd_bus_get_events(bus);
        if (events < 0) return;
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, PollTimeout(bus)) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
    }
}

}  // namespace netinfod
