#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "hostcommon/Mutex.h"

struct sd_bus;
struct sd_bus_message;

namespace netinfod {

struct SdBus;

// Desktop notifications through org.freedesktop.Notifications on the user's session bus (the
// address in DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus, as sd-bus finds it). The
// connection is opened on first use and kept for the next notification; when the bus went away
// meanwhile, a notification reconnects once. Every call returns within the time-out given at
// construction, whatever the bus or the service do, so a caller is never held long.
//
// Thread-safe: calls are taken one at a time. No exception leaves; without libsystemd every call
// fails with the reason.
class DesktopNotifier {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{2000};

    explicit DesktopNotifier(std::chrono::milliseconds timeout = kDefaultTimeout);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Shows `summary` and `body` (UTF-8), with critical urgency when `bCritical`, else normal.
    // False, with `*why` set to one short sentence without its full stop, when no session bus can
    // be reached or the service refuses or does not answer. `*pbAlreadySaid` (when given) tells
    // whether the same reason was given by the failure before, with no success in between: a
    // caller that writes the reason only when it is false says it once, e.g. that a daemon
    // running as the system service has no session bus.
    bool Notify(const std::string& summary, const std::string& body, bool bCritical, std::string* why,
                bool* pbAlreadySaid = nullptr) EXCLUDES(m_mutex);

    // Whether a session bus can be reached (connecting when not yet connected); the service itself
    // is not asked, as the bus starts it on demand. Fails as Notify does.
    bool Available(std::string* why, bool* pbAlreadySaid = nullptr) EXCLUDES(m_mutex);

private:
    enum class Sent { kShown, kRefused, kLost };
    using Deadline = std::chrono::steady_clock::time_point;

    bool Connected() REQUIRES(m_mutex);
    bool Connect(Deadline deadline, std::string* problem) REQUIRES(m_mutex);
    void Disconnect() REQUIRES(m_mutex);
    Sent Send(const std::string& summary, const std::string& body, bool bCritical, Deadline deadline, std::string* problem)
        REQUIRES(m_mutex);
    Sent Call(sd_bus_message* call, Deadline deadline, std::string* problem) REQUIRES(m_mutex);
    bool Outcome(bool bOk, const std::string& problem, std::string* why, bool* pbAlreadySaid) REQUIRES(m_mutex);

    const std::chrono::milliseconds m_timeout;
    hostcommon::Mutex m_mutex;
    const SdBus* m_pSdBus GUARDED_BY(m_mutex) = nullptr;  // once a bus may be there
    sd_bus* m_pBus GUARDED_BY(m_mutex) = nullptr;
    std::string m_address GUARDED_BY(m_mutex);      // where m_pBus was opened, for messages
    std::string m_lastProblem GUARDED_BY(m_mutex);  // empty after a success
};

}  // namespace netinfod
