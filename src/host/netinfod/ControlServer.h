#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ControlBackend.h"

namespace netinfod {

struct ControlServerOptions {
    // A longer request line is answered "request too large" and its connection closed.
    size_t maxRequestBytes = 65536;
    // A client that is not subscribed is closed when it completes no request (and takes none of
    // its answers) for this long; connecting counts as the start.
    std::chrono::milliseconds idleTimeout{30000};
    // A subscriber with more than this waiting to be written is dropped.
    size_t maxSubscriberQueueBytes = 1024 * 1024;
};

// The daemon's control socket: a Unix stream socket served on its own thread, one JSON request
// per line and one answer line each (ControlProtocol.h), plus event lines for subscribers.
// Only peers with the server's own uid, or root, are served. Every backend call is made on the
// server's thread. Start and Stop from one thread, never from inside a backend call; the
// destructor stops.
class ControlServer {
public:
    ControlServer(std::string path, IControlBackend& backend, ControlServerOptions options = ControlServerOptions());
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Creates the socket's missing directories (0700), replaces a stale socket file, binds the
    // socket (0600) and starts serving. False, with one sentence in *why, when the path exists
    // and is not a socket, another server answers on it, or a system call fails.
    bool Start(std::string* why);
    // Closes every connection and removes the socket file, unless another server has put its own
    // there since. Does nothing when not running.
    void Stop();

    // Streams a connection event to the subscribers. Thread-safe; never blocks on clients or the
    // backend and never throws, so it may be called from inside the module's callbacks. Dropped
    // when nobody subscribes or the server is not running.
    void Publish(int code, int32_t kind, int64_t time) noexcept;

    const std::string& Path() const { return m_path; }

private:
    struct Client;
    using Clock = std::chrono::steady_clock;

    void Run();
    void CloseDescriptors();
    void AcceptClients();
    void TakeEvents();
    void HandleClient(Client& client, uint32_t events);
    void ReadFrom(Client& client);
    void Serve(Client& client);
    bool ProcessInput(Client& client);
    void Flush(Client& client);
    void Deliver(Client& client, const std::string& line);
    void UpdateInterest(Client& client);
    void CloseClient(Client& client);
    void CloseIdleClients();
    int NextTimeoutMs() const;
    void PauseAccepting();
    void ResumeAccepting();

    const std::string m_path;
    IControlBackend& m_backend;
    const ControlServerOptions m_options;

    // Set by Start before the thread begins and released by Stop after it ends; in between the
    // server thread's own.
    int m_listenFd = -1;
    int m_epollFd = -1;
    uid_t m_ownUid = 0;
    dev_t m_socketDevice = 0;  // the socket file we bound, so Stop removes only ours
    ino_t m_socketInode = 0;
    std::thread m_thread;
    std::atomic<bool> m_bStopping{false};

    // The server thread's own.
    std::unordered_map<uint64_t, std::unique_ptr<Client>> m_clients;
    uint64_t m_nextClientId = 0;
    bool m_bAcceptPaused = false;
    Clock::time_point m_acceptResumeAt;
    std::vector<char> m_readBuffer;

    // Events on their way from Publish to the server thread.
    std::mutex m_eventsMutex;
    int m_wakeFd = -1;                       // GUARDED_BY(m_eventsMutex); read by the server thread while it runs
    std::vector<std::string> m_pendingEvents;  // GUARDED_BY(m_eventsMutex)
    size_t m_pendingBytes = 0;               // GUARDED_BY(m_eventsMutex)
    bool m_bEventsOverflowed = false;        // GUARDED_BY(m_eventsMutex)
    bool m_bWakePending = false;             // GUARDED_BY(m_eventsMutex)
    std::atomic<size_t> m_subscriberCount{0};  // written by the server thread
};

}  // namespace netinfod
