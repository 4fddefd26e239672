#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ControlBackend.h"
#include "hostcommon/Mutex.h"

namespace netinfod {

struct ControlServerOptions {
    // A longer request line is answered "request too large" and its connection closed.
    size_t maxRequestBytes = 65536;
    // A client that is not subscribed is closed when it completes no request (and takes none of
    // its answers) for this long; connecting counts as the start.
    std::chrono::milliseconds idleTimeout{30000};
    // A subscriber with more than this waiting to be written is dropped.
    size_t maxSubscriberQueueBytes = 256 * 1024;
    // Connections served at once; a further one is answered "busy" and closed.
    size_t maxClients = 64;
    // Also serve the members of the socket file's group (the system daemon's users): the socket
    // 0660, directories it creates 0750. Otherwise only the server's uid and root: 0600, 0700.
    bool bGroupAccess = false;
};

// What the server holds now, and the most it has held since Start.
struct ControlServerLoad {
    size_t clients = 0;
    size_t answering = 0;       // clients whose long request is being answered or waits for it
    size_t unwrittenBytes = 0;  // answers and events not yet taken by the clients' sockets
    size_t peakUnwrittenBytes = 0;
};

// The daemon's control socket: a Unix stream socket served on its own thread, one JSON request
// per line and one answer line each (ControlProtocol.h), plus event lines for subscribers.
// Only peers with the server's own uid, or root, are served (with bGroupAccess also the members
// of the socket file's group), at most maxClients at once.
// Requests that may take long (IsLongControlRequest) are answered on a second thread, one at a
// time, so that the others are answered meanwhile; a client's own answers stay in order.
// Memory: a client's next request is taken only once its earlier answers have all gone into
// its socket, and no answer is longer than kMaxControlAnswerBytes, so unwritten answers never
// pass maxClients * kMaxControlAnswerBytes (16 MiB); events add at most
// maxSubscriberQueueBytes per subscriber. Start and Stop from one thread, never from inside a
// backend call; the destructor stops.
class ControlServer {
public:
    ControlServer(std::string path, IControlBackend& backend, ControlServerOptions options = ControlServerOptions());
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Creates the socket's missing directories (0700, or 0750 with bGroupAccess), replaces a stale
    // socket file, binds the socket (0600, or 0660) and starts serving. False, with one sentence in *why, when the path exists
    // and is not a socket, another server answers on it, or a system call fails.
    bool Start(std::string* why);
    // Closes every connection and removes the socket file, unless another server has put its own
    // there since. Does nothing when not running.
    void Stop();

    // Streams a connection event to the subscribers. Thread-safe; never blocks on clients or the
    // backend and never throws, so it may be called from inside the module's callbacks. Dropped
    // when nobody subscribes or the server is not running.
    void Publish(int code, int32_t kind, int64_t time) noexcept;
    // Streams any other event line (ControlProtocol.h: a plan's, ControlPlanEventLine), without
    // its newline, as Publish does: thread-safe, never blocking, never throwing.
    void PublishLine(std::string line) noexcept;

    const std::string& Path() const { return m_path; }
    // Thread-safe.
    ControlServerLoad Load() const;

private:
    struct Client;
    struct Answered {
        uint64_t clientId = 0;
        std::string line;
    };
    using Clock = std::chrono::steady_clock;

    void Run();
    void Work();
    void StopWorker();
    void TakeAnswers();
    void MeasureLoad();
    void CloseDescriptors();
    void AcceptClients();
    void TakeEvents();
    // The wake descriptor, for the server thread: set before that thread starts and closed after
    // it is joined, so the thread reads it without the lock, an order the analysis cannot see.
    int ServerWakeFd() const NO_THREAD_SAFETY_ANALYSIS { return m_wakeFd; }
    void HandleClient(Client& client, uint32_t events);
    void ReadFrom(Client& client);
    void Serve(Client& client);
    bool ProcessInput(Client& client);
    bool MayTakeRequest(const Client& client) const;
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
    gid_t m_socketGroup = 0;  // whose members bGroupAccess serves
    std::thread m_thread;
    std::thread m_worker;
    std::atomic<bool> m_bStopping{false};

    // The server thread's own.
    std::unordered_map<uint64_t, std::unique_ptr<Client>> m_clients;
    size_t m_openClients = 0;  // those of m_clients not closed
    bool m_bFullTraced = false;
    uint64_t m_nextClientId = 0;
    bool m_bAcceptPaused = false;
    Clock::time_point m_acceptResumeAt;
    std::vector<char> m_readBuffer;

    // Events on their way from Publish to the server thread.
    hostcommon::Mutex m_eventsMutex;
    int m_wakeFd GUARDED_BY(m_eventsMutex) = -1;  // the server thread reads it through ServerWakeFd
    std::vector<std::string> m_pendingEvents GUARDED_BY(m_eventsMutex);
    size_t m_pendingBytes GUARDED_BY(m_eventsMutex) = 0;
    bool m_bEventsOverflowed GUARDED_BY(m_eventsMutex) = false;
    bool m_bWakePending GUARDED_BY(m_eventsMutex) = false;
    std::atomic<size_t> m_subscriberCount{0};  // written by the server thread

    // Long requests on their way to the worker thread and their answers on the way back.
    hostcommon::Mutex m_workMutex;
    std::condition_variable m_workReady;
    int m_answeredFd = -1;               // set by Start, released by Stop; written by the worker
    std::deque<Answered> m_work GUARDED_BY(m_workMutex);  // the request lines
    std::vector<Answered> m_answered GUARDED_BY(m_workMutex);
    bool m_bWorkerStopping GUARDED_BY(m_workMutex) = false;

    // Written by the server thread at the end of each turn.
    std::atomic<size_t> m_loadClients{0};
    std::atomic<size_t> m_loadAnswering{0};
    std::atomic<size_t> m_loadUnwritten{0};
    std::atomic<size_t> m_loadPeak{0};
};

}  // namespace netinfod
