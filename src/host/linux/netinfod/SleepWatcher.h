#pragma once
#include <functional>
#include <string>
#include <thread>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace netinfod {

struct SdBus;

// Follows logind's PrepareForSleep signal on the D-Bus system bus and calls `onSleep` on its own
// thread: true just before the machine suspends or hibernates, false once it has woken. Only
// signals sent by the owner of org.freedesktop.login1 count, so no other client of the bus can
// fake one. Callbacks come one at a time, in the order logind sent them; an exception thrown by
// the callback is dropped and the watching goes on.
//
// While watching it holds a logind delay lock on sleep, so that the machine waits for the
// callback: the lock is released once `onSleep(true)` has returned, and taken again after
// `onSleep(false)`. Without the lock (no logind, or its policy refuses) the watching goes on and
// the machine merely does not wait.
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
    // time-out (25 s), and so does a logind that never answers for the lock.
    // False, with `*why` set to a short reason without a final full stop, when the bus cannot be
    // reached or refuses the subscription, when libsystemd cannot be loaded (it is loaded here,
    // and only once a bus may be there), or when already started.
    // The first time the delay lock cannot be had, `onNoLock` (when given) hears why, in the same
    // form; once per Start, from Start itself or from the watching thread after a wake-up.
    bool Start(std::function<void(bool bGoingToSleep)> onSleep, std::string* why,
               std::function<void(const std::string& why)> onNoLock = nullptr);

    // Ends the thread and drops the connection; returns at once when idle. Harmless when not
    // started or already stopped. After Stop, Start may be called again.
    void Stop();

private:
    struct SignalHandler;  // sd-bus's entry points, beside the code
    void Run();
    void OnSleepSignal(bool bGoingToSleep);
    void TakeLock(sd_bus_message* reply, const std::string& failure);
    void AskForLock();
    void ReleaseLock();
    void NoLock(const std::string& why);

    std::string m_busAddress;
    const SdBus* m_pSdBus = nullptr;  // set by the first Start that finds a bus may be there
    std::function<void(bool)> m_onSleep;
    std::function<void(const std::string&)> m_onNoLock;
    // Used by Start until the thread runs, then by the watching thread alone, then by Stop once
    // it has ended: an sd_bus is not to be touched from two threads at once.
    sd_bus* m_pBus = nullptr;
    sd_bus_slot* m_pLockCall = nullptr;  // the Inhibit call under way after a wake-up
    int m_lockFd = -1;                   // logind's delay lock, held while this is open
    bool m_bNoLockSaid = false;
    int m_wakeFd = -1;  // eventfd that ends the thread
    std::thread m_thread;
};

}  // namespace netinfod
