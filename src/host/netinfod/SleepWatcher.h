#pragma once
#include <functional>
#include <string>
#include <thread>

struct sd_bus;

namespace netinfod {

// Follows logind's PrepareForSleep signal on the D-Bus system bus and calls `onSleep` on its own
// thread: true just before the machine suspends or hibernates, false once it has woken. Only
// signals sent by the owner of org.freedesktop.login1 count, so no other client of the bus can
// fake one. Callbacks come one at a time, in the order logind sent them; an exception thrown by
// the callback is dropped and the watching goes on.
//
// Start and Stop from one thread (not from the callback: Stop waits for the thread that runs
// it); the destructor stops. Should the bus go away while watching, the thread ends quietly and
// no more callbacks come; Stop is still needed.
class SleepWatcher {
public:
    // An empty `busAddress` is the system bus; tests pass the address of a bus of their own
    // ("unix:path=...").
    explicit SleepWatcher(std::string busAddress = std::string());
    ~SleepWatcher();
    SleepWatcher(const SleepWatcher&) = delete;
    SleepWatcher& operator=(const SleepWatcher&) = delete;

    // Connects and subscribes before returning, so a signal sent after a true return is seen.
    // A bus daemon that accepts the connection but never answers holds it up to sd-bus's call
    // time-out (25 s).
    // False, with `*why` set to a short reason without a final full stop, when the bus cannot be
    // reached or refuses the subscription, or when already started.
    bool Start(std::function<void(bool bGoingToSleep)> onSleep, std::string* why);

    // Ends the thread and drops the connection; returns at once when idle. Harmless when not
    // started or already stopped. After Stop, Start may be called again.
    void Stop();

private:
    struct SignalHandler;  // sd-bus's entry point, beside the code
    void Run();

    std::string m_busAddress;
    std::function<void(bool)> m_onSleep;
    sd_bus* m_pBus = nullptr;  // used by the watching thread alone while it runs
    int m_wakeFd = -1;         // eventfd that ends the thread
    std::thread m_thread;
};

}  // namespace netinfod
