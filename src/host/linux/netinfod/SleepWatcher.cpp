#include "SleepWatcher.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "RetryEintr.h"
#include "SdBus.h"

namespace netinfod {

namespace {

const char kSystemBusSocket[] = "/run/dbus/system_bus_socket";
const char kLogindName[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kManagerInterface[] = "org.freedesktop.login1.Manager";
const char kSleepSignal[] = "PrepareForSleep";
// A delay lock on sleep: logind waits (up to its InhibitDelayMaxSec) until the fd is closed.
const char kInhibit[] = "Inhibit";
const char kInhibitWhat[] = "sleep";
const char kInhibitWho[] = "netinfod";
const char kInhibitWhy[] = "Saving the traffic counts before sleep";
const char kInhibitMode[] = "delay";

std::string ErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

// What a failed call or an error reply says, e.g. "Access denied".
std::string ErrorText(const SdBus& api, const sd_bus_error* error, int negativeErrno) {
    if (api.sd_bus_error_is_set(error)) {
        if (error->message != nullptr && error->message[0] != '\0') return error->message;
        return error->name;
    }
    return ErrorText(negativeErrno);
}

// How long poll may sleep before sd-bus has a deadline of its own to handle (a pending call's
// time-out, the authentication); -1 when it has none.
int PollTimeout(const SdBus& api, sd_bus* bus) {
    uint64_t until = UINT64_MAX;
    if (api.sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    if (until <= nowUsec) return 0;
    const uint64_t ms = (until - nowUsec + 999u) / 1000u;  // rounded up so the deadline has passed on waking
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Where sd-bus looks for the system bus: an address in the environment, else its socket.
bool SystemBusMayBeThere() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return true;
    struct stat st;
    return ::stat(kSystemBusSocket, &st) == 0 || errno != ENOENT;
}

}  // namespace

struct SleepWatcher::SignalHandler {
    static int OnSignal(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
        auto* watcher = static_cast<SleepWatcher*>(self);
        // Anything but the single boolean logind sends is not this signal.
        if (watcher->m_pSdBus->sd_bus_message_has_signature(message, "b") <= 0) return 0;
        int bGoingToSleep = 0;
        if (watcher->m_pSdBus->sd_bus_message_read(message, "b", &bGoingToSleep) < 0) return 0;
        watcher->OnSleepSignal(bGoingToSleep != 0);
        return 0;
    }
    static int OnLockReply(sd_bus_message* reply, void* self, sd_bus_error* /*error*/) {
        auto* watcher = static_cast<SleepWatcher*>(self);
        const SdBus& api = *watcher->m_pSdBus;
        watcher->m_pLockCall = api.sd_bus_slot_unref(watcher->m_pLockCall);  // sd-bus holds it until this returns
        const sd_bus_error* error = api.sd_bus_message_get_error(reply);
        watcher->TakeLock(reply, api.sd_bus_error_is_set(error) ? ErrorText(api, error, -EIO) : std::string());
        return 0;
    }
};

void SleepWatcher::OnSleepSignal(bool bGoingToSleep) {
    // Nothing may unwind through sd-bus's C frames.
    try {
        m_onSleep(bGoingToSleep);
    } catch (...) {
    }
    // Only after the callback: logind goes on to sleep as soon as the lock is gone.
    if (bGoingToSleep) {
        ReleaseLock();
    } else {
        AskForLock();
    }
}

// `reply` is Inhibit's answer, unless the call failed for the reason in `failure`.
void SleepWatcher::TakeLock(sd_bus_message* reply, const std::string& failure) {
    if (!failure.empty()) {
        NoLock(failure);
        return;
    }
    int fd = -1;
    if (m_pSdBus->sd_bus_message_read(reply, "h", &fd) <= 0) {
        NoLock("its answer holds no file descriptor");
        return;
    }
    // The message owns its fd and closes it with itself.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) {
        NoLock(std::string("cannot keep the lock: ") + std::strerror(errno));
        return;
    }
    ReleaseLock();  // never two: one more than asked for would hold the sleep up for good
    m_lockFd = kept;
}

// Asynchronous, so that a slow logind holds up neither the next signal nor Stop.
void SleepWatcher::AskForLock() {
    if (m_lockFd >= 0 || m_pLockCall != nullptr) return;
    const int result = m_pSdBus->sd_bus_call_method_async(m_pBus, &m_pLockCall, kLogindName, kLogindPath, kManagerInterface, kInhibit,
                                                &SignalHandler::OnLockReply, this, "ssss", kInhibitWhat, kInhibitWho, kInhibitWhy,
                                                kInhibitMode);
    if (result < 0) NoLock(ErrorText(result));
}

void SleepWatcher::ReleaseLock() {
    // An answer still to come would bring a lock taken for a sleep already under way.
    if (m_pLockCall != nullptr) m_pLockCall = m_pSdBus->sd_bus_slot_unref(m_pLockCall);
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void SleepWatcher::NoLock(const std::string& why) {
    if (m_bNoLockSaid) return;
    m_bNoLockSaid = true;
    if (!m_onNoLock) return;
    try {
        m_onNoLock("no delay lock on sleep from logind: " + why);
    } catch (...) {
    }
}

SleepWatcher::SleepWatcher(std::string busAddress) : m_busAddress(std::move(busAddress)) {}

SleepWatcher::~SleepWatcher() { Stop(); }

bool SleepWatcher::Start(std::function<void(bool)> onSleep, std::string* why, std::function<void(const std::string&)> onNoLock) {
    if (m_thread.joinable()) {
        if (why) *why = "already watching for sleep";
        return false;
    }
    const std::string busName = m_busAddress.empty() ? "the system bus" : "the bus at " + m_busAddress;
    // As sd-bus would find it missing, without loading it.
    if (m_busAddress.empty() && !SystemBusMayBeThere()) {
        if (why) *why = "cannot connect to " + busName + ": " + ErrorText(-ENOENT);
        return false;
    }
    std::string problem;
    m_pSdBus = LoadSdBus(&problem);
    if (m_pSdBus == nullptr) {
        if (why) *why = "cannot connect to " + busName + ": " + problem;
        return false;
    }
    sd_bus* bus = nullptr;
    int result = 0;
    if (m_busAddress.empty()) {
        result = m_pSdBus->sd_bus_open_system(&bus);
    } else {
        result = m_pSdBus->sd_bus_new(&bus);
        if (result >= 0) result = m_pSdBus->sd_bus_set_address(bus, m_busAddress.c_str());
        if (result >= 0) result = m_pSdBus->sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = m_pSdBus->sd_bus_start(bus);
    }
    if (result < 0) {
        m_pSdBus->sd_bus_close_unref(bus);
        if (why) *why = "cannot connect to " + busName + ": " + ErrorText(result);
        return false;
    }
    // Synchronous, so a bus that is there but does not answer shows here rather than as
    // silence later. A floating slot: it goes with the connection.
    result = m_pSdBus->sd_bus_match_signal(bus, nullptr, kLogindName, kLogindPath, kManagerInterface, kSleepSignal, &SignalHandler::OnSignal,
                                 this);
    if (result < 0) {
        m_pSdBus->sd_bus_close_unref(bus);
        if (why) *why = "cannot subscribe to sleep signals on " + busName + ": " + ErrorText(result);
        return false;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        const int error = errno;
        m_pSdBus->sd_bus_close_unref(bus);
        if (why) *why = std::string("eventfd: ") + std::strerror(error);
        return false;
    }
    m_onSleep = std::move(onSleep);
    m_onNoLock = std::move(onNoLock);
    m_bNoLockSaid = false;
    m_pBus = bus;
    // Taken before the thread runs, so the first sleep already waits. A sleep signal that comes
    // while this waits for its answer is kept by sd-bus for the thread.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    result = m_pSdBus->sd_bus_call_method(bus, kLogindName, kLogindPath, kManagerInterface, kInhibit, &error, &reply, "ssss", kInhibitWhat,
                                kInhibitWho, kInhibitWhy, kInhibitMode);
    TakeLock(reply, result < 0 ? ErrorText(*m_pSdBus, &error, result) : std::string());
    m_pSdBus->sd_bus_message_unref(reply);
    m_pSdBus->sd_bus_error_free(&error);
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
    ReleaseLock();  // before the connection: a call slot holds it
    if (m_pBus != nullptr) {
        m_pSdBus->sd_bus_close_unref(m_pBus);
        m_pBus = nullptr;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    m_onSleep = nullptr;
    m_onNoLock = nullptr;
}

void SleepWatcher::Run() {
    sd_bus* bus = m_pBus;
    for (;;) {
        int result = 0;
        do {
            result = m_pSdBus->sd_bus_process(bus, nullptr);
        } while (result > 0);
        if (result < 0) break;  // the connection is gone; sd-bus does not reconnect
        const int events = m_pSdBus->sd_bus_get_events(bus);
        if (events < 0) break;
        pollfd fds[2] = {{m_pSdBus->sd_bus_get_fd(bus), static_cast<short>(events), 0}, {m_wakeFd, POLLIN, 0}};
        // A signal leaves nothing new for sd-bus to process: the poll is simply made again.
        if (hostcommon::RetryEintr([&] { return ::poll(fds, 2, PollTimeout(*m_pSdBus, bus)); }) < 0) break;
        if (fds[1].revents != 0) break;
    }
    // With no callback to come, a lock kept would only hold up every sleep.
    ReleaseLock();
}

}  // namespace netinfod
