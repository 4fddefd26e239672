/*
 * The constructor starts a thread that connects to the bus, exports the Notify method, claims the
 * service name and then processes messages until the destructor stops it. Each Notify is parsed
 * into a NotifyCall, stored under m_mutex and only then answered. The test's thread learns of
 * progress through m_changed: Serving waits for the start to succeed or fail, WaitForCalls for a
 * number of stored calls. Calling Serving before the first notification is sent ensures that there
 * is someone to receive it.
 */
#pragma once
// The desktop's notification service, org.freedesktop.Notifications, played on a test's private
// bus (PrivateDbus.h) with sd-bus linked into the test: it records each Notify and answers as told.
#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateDbus.h"
#include "hostcommon/Mutex.h"

namespace test_support {

inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
inline constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";

// One Notify call as the service read it; a hint's value as its type and value, e.g. "y 2".
struct NotifyCall {
    std::string appName;
    uint32_t replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
    int32_t expireTimeout = 0;

    bool operator==(const NotifyCall& other) const {
        return appName == other.appName && replacesId == other.replacesId && icon == other.icon && summary == other.summary &&
               body == other.body && actions == other.actions && hints == other.hints && expireTimeout == other.expireTimeout;
    }
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a call in a failed
// comparison. Actions appear only as a count.
inline void PrintTo(const NotifyCall& call, std::ostream* out) {
    *out << "{" << call.appName << ", " << call.replacesId << ", " << call.icon << ", \"" << call.summary << "\", \"" << call.body
         << "\", actions " << call.actions.size() << ", hints";
    for (const auto& [key, value] : call.hints) *out << " " << key << "=" << value;
    *out << ", " << call.expireTimeout << "}";
}

// Values follow the member order of NotifyCall. The hint has the form that Notify records, so
// urgency 2 becomes "y 2"; the -1 leaves the expiry time to the server.
inline NotifyCall ExpectedNotify(const std::string& summary, const std::string& body, int urgency) {
    return {"netinfo", 0, "network-transmit-receive", summary, body, {}, {{"urgency", "y " + std::to_string(urgency)}}, -1};
}

// org.freedesktop.Notifications on the private bus, served by a thread of its own that alone
// uses its connection: it records each Notify and answers as told.
class FakeNotifications {
public:
    enum class Answer {
        kId,      // the notification's id, as a real server does
        kError,   // an error with a message
        kSilent,  // nothing, ever
    };
    static constexpr uint32_t kId = 42;
    static constexpr char kErrorName[] = "org.freedesktop.Notifications.Error.Refused";
    static constexpr char kErrorMessage[] = "Too many notifications";

    FakeNotifications(const std::string& address, Answer answer) : m_answer(answer) {
        // The address is captured by copy, as the caller's string may be gone before the thread
        // reads it.
        m_thread = std::thread([this, address] { Serve(address); });
    }
    ~FakeNotifications() {
        // Must be set before the join, or Serve would keep looping and the join would not return.
        m_bStop = true;
        m_thread.join();
    }
    FakeNotifications(const FakeNotifications&) = delete;
    FakeNotifications& operator=(const FakeNotifications&) = delete;

    // Whether the service got its name and serves, once it has tried.
    bool Serving() {
        hostcommon::MutexLock lock(m_mutex);
        // Running out of patience while still starting also ends the wait, and then the answer is
        // false.
        lock.WaitFor(m_changed, test_support::kBusPatience, [&]() REQUIRES(m_mutex) { return m_state != State::kStarting; });
        return m_state == State::kServing;
    }
    // The calls so far once there are `count` of them, or after the patience with fewer.
    std::vector<NotifyCall> WaitForCalls(size_t count) {
        hostcommon::MutexLock lock(m_mutex);
        // The result may hold more than `count` calls; a count of 0 returns at once with what is
        // there.
        lock.WaitFor(m_changed, test_support::kBusPatience, [&]() REQUIRES(m_mutex) { return m_calls.size() >= count; });
        return m_calls;
    }

private:
    enum class State { kStarting, kServing, kFailed };

    void SetState(State state) {
        hostcommon::MutexLock lock(m_mutex);
        m_state = state;
        m_changed.notify_all();
    }

    void Serve(const std::string& address) {
        test_support::BusConnection client(address);
        // The object is registered before the name is claimed, so a client that sees the name can
        // already call Notify.
        if (!client.Connected() || sd_bus_add_object_vtable(client.Bus(), nullptr, kNotificationsPath, kNotificationsInterface, kVtable, this) < 0 ||
            !client.Own(kNotificationsService)) {
            SetState(State::kFailed);
            return;
        }
        SetState(State::kServing);
        while (!m_bStop) {
            const int result = sd_bus_process(client.Bus(), nullptr);
            if (result < 0) return;  // the bus went away
            // Zero means nothing was pending, so only then does the thread sleep. The timeout is
            // in microseconds: 20 ms at most before m_bStop is looked at again. A positive result
            // goes straight on to the next message.
            if (result == 0) sd_bus_wait(client.Bus(), 20000);
        }
    }

    // sd-bus takes a plain function, so the object travels as the user data given to
    // sd_bus_add_object_vtable.
    static int OnNotify(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
        return static_cast<FakeNotifications*>(self)->Notify(message);
    }
    int Notify(sd_bus_message* message) {
        NotifyCall call;
        const char* words[4] = {nullptr, nullptr, nullptr, nullptr};
        // Reads must follow the signature in order: these five values, then the actions, the hints
        // and the timeout. A negative return makes sd-bus answer with an error, and the call is
        // not recorded.
        if (sd_bus_message_read(message, "susss", &words[0], &call.replacesId, &words[1], &words[2], &words[3]) < 0) return -EINVAL;
        // The strings read point into the message, so they are copied to outlive it.
        call.appName = words[0];
        call.icon = words[1];
        call.summary = words[2];
        call.body = words[3];
        char** actions = nullptr;
        // This call allocates the array and each string in it, and both are the caller's to free.
        // An empty list may come back as null, hence the check in the loop.
        if (sd_bus_message_read_strv(message, &actions) < 0) return -EINVAL;
        for (char** action = actions; action != nullptr && *action != nullptr; ++action) {
            call.actions.emplace_back(*action);
            free(*action);
        }
        free(actions);
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return -EINVAL;
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            const char* contents = nullptr;
            // Peeking at the variant yields its content type without consuming it, so the value
            // can still be read or skipped below.
            if (sd_bus_message_read(message, "s", &key) < 0 || sd_bus_message_peek_type(message, nullptr, &contents) < 0) return -EINVAL;
            std::string value = contents;
            // Only a byte is recorded with its value, such as "y 2"; for other types the type
            // alone is kept, so a string hint becomes "s".
            if (value == "y") {
                uint8_t byte = 0;
                if (sd_bus_message_read(message, "v", "y", &byte) < 0) return -EINVAL;
                value += " " + std::to_string(byte);
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return -EINVAL;
            }
            call.hints[key] = value;
            if (sd_bus_message_exit_container(message) < 0) return -EINVAL;
        }
        if (sd_bus_message_exit_container(message) < 0 || sd_bus_message_read(message, "i", &call.expireTimeout) < 0) return -EINVAL;
        {
            // Stored before the reply goes out, so a client that has its answer can rely on the
            // call being visible to WaitForCalls.
            hostcommon::MutexLock lock(m_mutex);
            m_calls.push_back(call);
            m_changed.notify_all();
        }
        switch (m_answer) {
            case Answer::kId:
                return sd_bus_reply_method_return(message, "u", kId);
            case Answer::kError:
                return sd_bus_reply_method_errorf(message, kErrorName, "%s", kErrorMessage);
            case Answer::kSilent:
                break;
        }
        // A positive return tells sd-bus that the message was handled, so it sends no reply of its
        // own and the caller waits until its own timeout.
        return 1;
    }

    static const sd_bus_vtable kVtable[];

    const Answer m_answer;
    hostcommon::Mutex m_mutex;
    std::condition_variable m_changed;
    State m_state GUARDED_BY(m_mutex) = State::kStarting;
    std::vector<NotifyCall> m_calls GUARDED_BY(m_mutex);
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// The argument signature has to match what Notify reads, and "u" the id it returns. The
// unprivileged flag lets callers use the method without special rights.
inline const sd_bus_vtable FakeNotifications::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotifications::OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace test_support
