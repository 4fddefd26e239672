#include "DesktopNotifier.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "SdBus.h"

namespace netinfod {

namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
const char kAppName[] = "netinfo";
const char kIcon[] = "network-transmit-receive";
const uint8_t kUrgencyNormal = 1;
const uint8_t kUrgencyCritical = 2;
const int32_t kServerDecidesExpiry = -1;

std::string ErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

// Where sd_bus_open_user connects, or empty (with `*problem`) when it would find no bus: then
// libsystemd is not even loaded, which is the system service's case on every evaluation.
std::string SessionBusAddress(std::string* problem) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return address;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || runtimeDir[0] == '\0') {
        *problem = "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set";
        return std::string();
    }
    const std::string socket = std::string(runtimeDir) + "/bus";
    struct stat st;
    if (::stat(socket.c_str(), &st) != 0 && errno == ENOENT) {
        *problem = "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no " + socket;
        return std::string();
    }
    return "unix:path=" + socket;
}

// The answer to one call, filled in by sd-bus's callback.
struct Answer {
    const SdBus* api = nullptr;
    bool bCame = false;
    std::string error;  // what an error answer says; empty for a return

    static int OnAnswer(sd_bus_message* reply, void* self, sd_bus_error* /*error*/) {
        auto* answer = static_cast<Answer*>(self);
        answer->bCame = true;
        const sd_bus_error* error = answer->api->sd_bus_message_get_error(reply);
        if (answer->api->sd_bus_error_is_set(error)) {
            // Nothing may unwind through sd-bus's C frames; an error without text is still one.
            try {
                answer->error = error->message != nullptr && error->message[0] != '\0' ? error->message : error->name;
            } catch (...) {
                answer->error = "?";
            }
            if (answer->error.empty()) answer->error = "?";
        }
        return 0;
    }
};

uint64_t UsecUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count());
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

DesktopNotifier::~DesktopNotifier() {
    hostcommon::MutexLock lock(m_mutex);
    Disconnect();
}

bool DesktopNotifier::Notify(const std::string& summary, const std::string& body, bool bCritical, std::string* why,
                             bool* pbAlreadySaid) {
    try {
        hostcommon::MutexLock lock(m_mutex);
        // One deadline for everything below, connecting and reconnecting included.
        const Deadline deadline = std::chrono::steady_clock::now() + m_timeout;
        const bool bWasConnected = Connected();
        std::string problem;
        if (!bWasConnected && !Connect(deadline, &problem)) return Outcome(false, problem, why, pbAlreadySaid);
        Sent sent = Send(summary, body, bCritical, deadline, &problem);
        // A connection kept from before may have outlived its bus (a restarted session bus):
        // worth one more, fresh, connection. A fresh one that fails would only fail again.
        if (sent == Sent::kLost && bWasConnected) {
            Disconnect();
            problem.clear();
            if (!Connect(deadline, &problem)) return Outcome(false, problem, why, pbAlreadySaid);
            sent = Send(summary, body, bCritical, deadline, &problem);
        }
        if (sent == Sent::kLost) Disconnect();
        return Outcome(sent == Sent::kShown, problem, why, pbAlreadySaid);
    } catch (const std::exception& error) {
        if (why) *why = std::string("cannot notify: ") + error.what();
        return false;
    }
}

bool DesktopNotifier::Available(std::string* why, bool* pbAlreadySaid) {
    try {
        hostcommon::MutexLock lock(m_mutex);
        std::string problem;
        const bool bOk = Connected() || Connect(std::chrono::steady_clock::now() + m_timeout, &problem);
        return Outcome(bOk, problem, why, pbAlreadySaid);
    } catch (const std::exception& error) {
        if (why) *why = std::string("cannot reach the session bus: ") + error.what();
        return false;
    }
}

bool DesktopNotifier::Outcome(bool bOk, const std::string& problem, std::string* why, bool* pbAlreadySaid) {
    if (bOk) {
        m_lastProblem.clear();
        if (pbAlreadySaid) *pbAlreadySaid = false;
        return true;
    }
    if (pbAlreadySaid) *pbAlreadySaid = problem == m_lastProblem;
    m_lastProblem = problem;
    if (why) *why = problem;
    return false;
}

// Whether the connection kept is still there: reading what came in meanwhile (nothing is
// subscribed to, so little) is how a hang-up of the bus shows.
bool DesktopNotifier::Connected() {
    if (m_pBus == nullptr) return false;
    int result = 0;
    do {
        result = m_pSdBus->sd_bus_process(m_pBus, nullptr);
    } while (result > 0);
    if (result >= 0 && m_pSdBus->sd_bus_is_open(m_pBus) > 0) return true;
    Disconnect();
    return false;
}

bool DesktopNotifier::Connect(Deadline deadline, std::string* problem) {
    const std::string address = SessionBusAddress(problem);
    if (address.empty()) return false;
    const std::string busName = "the session bus at " + address;
    if (m_pSdBus == nullptr) {
        std::string failure;
        m_pSdBus = LoadSdBus(&failure);
        if (m_pSdBus == nullptr) {
            *problem = "cannot connect to " + busName + ": " + failure;
            return false;
        }
    }
    // As sd_bus_open_user would, but at the address found above, which the messages name.
    sd_bus* bus = nullptr;
    int result = m_pSdBus->sd_bus_new(&bus);
    if (result >= 0) result = m_pSdBus->sd_bus_set_address(bus, address.c_str());
    if (result >= 0) result = m_pSdBus->sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = m_pSdBus->sd_bus_start(bus);
    if (result < 0) {
        m_pSdBus->sd_bus_close_unref(bus);
        *problem = "cannot connect to " + busName + ": " + ErrorText(result);
        return false;
    }
    m_pBus = bus;
    m_address = address;
    // The socket may be there with nobody, or no bus, behind it: asking the bus itself shows it
    // now rather than as a notification lost later.
    sd_bus_message* ping = nullptr;
    int built = m_pSdBus->sd_bus_message_new_method_call(bus, &ping, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus.Peer", "Ping");
    std::string failure;
    const Sent sent = built < 0 ? Sent::kLost : Call(ping, deadline, &failure);
    m_pSdBus->sd_bus_message_unref(ping);
    if (sent == Sent::kShown) return true;
    *problem = busName + " does not answer: " + (built < 0 ? ErrorText(built) : failure);
    Disconnect();
    return false;
}

void DesktopNotifier::Disconnect() {
    // No flush: nothing waits to go out that is worth holding the caller for.
    if (m_pBus != nullptr) m_pSdBus->sd_bus_close_unref(m_pBus);
    m_pBus = nullptr;
    m_address.clear();
}

DesktopNotifier::Sent DesktopNotifier::Send(const std::string& summary, const std::string& body, bool bCritical, Deadline deadline,
                                            std::string* problem) {
    sd_bus_message* call = nullptr;
    int result = m_pSdBus->sd_bus_message_new_method_call(m_pBus, &call, kService, kPath, kInterface, "Notify");
    // No actions; one hint. Arrays are given by their count, a variant by its signature.
    if (result >= 0) {
        result = m_pSdBus->sd_bus_message_append(call, "susssasa{sv}i", kAppName, uint32_t{0}, kIcon, summary.c_str(), body.c_str(), 0,
                                                 1, "urgency", "y", bCritical ? kUrgencyCritical : kUrgencyNormal,
                                                 kServerDecidesExpiry);
        if (result < 0) {
            m_pSdBus->sd_bus_message_unref(call);
            // The one way text fails here: D-Bus carries UTF-8 only.
            *problem = "cannot notify: the summary or body is not UTF-8 (" + ErrorText(result) + ")";
            return Sent::kRefused;
        }
    }
    if (result < 0) {
        *problem = "cannot notify through " + m_address + ": " + ErrorText(result);
        return Sent::kLost;
    }
    std::string failure;
    const Sent sent = Call(call, deadline, &failure);
    m_pSdBus->sd_bus_message_unref(call);
    if (sent != Sent::kShown) *problem = std::string("cannot notify through ") + kService + ": " + failure;
    return sent;
}

// Sends `call` and handles the connection until its answer came or `deadline` passed. Not
// sd_bus_call: that first waits for the connection's authentication without a bound of ours.
DesktopNotifier::Sent DesktopNotifier::Call(sd_bus_message* call, Deadline deadline, std::string* problem) {
    const SdBus& api = *m_pSdBus;
    Answer answer;
    answer.api = m_pSdBus;
    sd_bus_slot* slot = nullptr;
    // sd-bus's own time-out comes later than the deadline, so that a silent service always
    // shows as the deadline passing, never as the answer sd-bus makes up for it.
    const uint64_t kLater = 1000000;
    int result = api.sd_bus_call_async(m_pBus, &slot, call, &Answer::OnAnswer, &answer, UsecUntil(deadline) + kLater);
    if (result < 0) {
        *problem = ErrorText(result);
        return Sent::kLost;
    }
    while (!answer.bCame) {
        result = api.sd_bus_process(m_pBus, nullptr);
        if (result < 0) break;  // the connection is gone
        if (result > 0) continue;
        const uint64_t left = UsecUntil(deadline);
        if (left == 0) break;
        result = api.sd_bus_wait(m_pBus, left);
        if (result < 0 && result != -EINTR) break;
        result = 0;
    }
    api.sd_bus_slot_unref(slot);  // a call still waiting is forgotten, and its late answer dropped
    const bool bOpen = api.sd_bus_is_open(m_pBus) > 0;
    if (answer.bCame && answer.error.empty()) return Sent::kShown;
    if (answer.bCame) {
        *problem = answer.error;
    } else if (result < 0) {
        *problem = ErrorText(result);
    } else {
        *problem = "no answer within " + std::to_string(m_timeout.count()) + " ms";
    }
    return bOpen ? Sent::kRefused : Sent::kLost;
}

}  // namespace netinfod
