/*
 * Serves a Unix stream socket on which clients send request lines and read answer lines, and on
 * which subscribers also receive event lines. One thread runs an epoll loop and owns the client
 * table; it answers short requests itself and queues long ones for a worker thread. Finished
 * answers and published events come back through mutex-guarded queues, and an eventfd for each
 * queue wakes the loop. Input flows from ReadFrom through Serve and ProcessInput to Flush, after
 * which UpdateInterest tells epoll what to wait for. Stop joins both threads before the
 * descriptors are closed.
 */
#include "ControlServer.h"

#include <malloc.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "ControlProtocol.h"
#include "RetryEintr.h"
#include "hosttrace/TraceSrv.h"

namespace netinfod {

using namespace std::chrono_literals;

// State of one connection, used by the server thread alone while it runs; the worker knows a
// client by its id. The offsets keep inputStart <= scanned <= input.size() and outputStart <=
// output.size(). Spent bytes before the start offsets are erased late, so that a short line does
// not shift the whole buffer.
struct ControlServer::Client {
    uint64_t id = 0;
    int fd = -1;
    std::string input;
    size_t inputStart = 0;  // input before it is answered
    size_t scanned = 0;     // input[inputStart, scanned) holds no newline
    std::string output;
    size_t outputStart = 0;  // output before it is written
    // Kept so that UpdateInterest can skip the epoll_ctl call when nothing changes.
    uint32_t interest = 0;   // what epoll watches on fd now
    bool bSubscribed = false;
    bool bPeerDone = false;          // the peer will send nothing more
    bool bCloseWhenFlushed = false;  // refused: no more requests, close once the error is out
    bool bAwaiting = false;          // its long request is with the worker thread
    bool bClosed = false;            // erased at the end of the loop turn
    // Set on accept, when a request is taken or answered, and when bytes are written. Merely
    // receiving bytes does not count, so a client that trickles an unfinished line still goes
    // idle.
    Clock::time_point lastActivity;

    // Counts events as well as answers, so unread events also hold back a subscriber's next
    // request.
    size_t Pending() const { return output.size() - outputStart; }
    bool HasUnansweredInput() const { return inputStart < input.size(); }
};

namespace {

const char* const kTag = "netinfod";

// Ids below kFirstClientId mark the server's own descriptors in epoll's user data. Ids are used
// instead of descriptor numbers because the kernel reuses a number as soon as it is closed, while
// m_nextClientId only counts up during a run.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr uint64_t kAnsweredId = 2;
constexpr uint64_t kFirstClientId = 3;
// Size of one read, and also the number of spent bytes from which the client buffers are
// compacted.
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kMaxEvents = 64;
constexpr int kMaxAcceptsPerTurn = 64;
constexpr auto kAcceptRetry = 1s;

void Trace(int level, const std::string& message) { TraceSrv_Trace(level, kTag, message.c_str()); }

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// "/a/b/c.sock" -> "/a/b"; "c.sock" -> "" (the working directory, nothing to create).
std::string DirectoryOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/a//b" has its last slash at index 3, which leaves "/a/", and the trailing slash is then
    // stripped to give "/a".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    // "/c.sock" lies in the root; cutting at index 0 would give "", which means the working
    // directory.
    if (slash == 0) return "/";
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Creates the missing directories from the top down: it recurses to the nearest ancestor that
// exists, then makes one level on each return. Directories that already exist keep their mode; the
// ones made here get `mode`. On failure *why is set, so it must not be null, and levels already
// made stay.
bool MakeDirectories(const std::string& directory, mode_t mode, std::string* why) {
    if (directory.empty()) return true;
    struct stat info {};
    if (::stat(directory.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        *why = directory + " is not a directory";
        return false;
    }
    if (errno != ENOENT) {
        *why = SystemError("cannot examine " + directory, errno);
        return false;
    }
    if (!MakeDirectories(DirectoryOf(directory), mode, why)) return false;
    if (::mkdir(directory.c_str(), mode) != 0) {
        // Saved because the stat below may overwrite errno.
        const int error = errno;
        // Another process may have made the directory since the first stat; that is as good as
        // having made it here, though its mode is then left alone.
        if (error == EEXIST && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
        *why = SystemError("cannot create the directory " + directory, error);
        return false;
    }
    // The umask may have taken bits away; the mode must be exactly this.
    if (::chmod(directory.c_str(), mode) != 0) {
        *why = SystemError("cannot set the mode of " + directory, errno);
        return false;
    }
    return true;
}

// A socket file nobody listens on is left over from a server that ended without removing it.
bool RemoveStaleSocket(const std::string& path, const sockaddr_un& address, std::string* why) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this path is refused below as not being
    // a socket, and its target is never probed or removed.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        *why = SystemError("cannot examine " + path, errno);
        return false;
    }
    if (!S_ISSOCK(info.st_mode)) {
        *why = path + " exists and is not a socket";
        return false;
    }
    // Non-blocking, so that a live server with a full backlog gives EAGAIN at once instead of
    // stalling the start.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        *why = SystemError("socket", errno);
        return false;
    }
    const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Taken before close(), which may change errno.
    const int error = errno;
    ::close(probe);
    // EAGAIN: a live server whose backlog is full.
    if (result == 0 || error == EAGAIN || error == EINPROGRESS) {
        *why = "another server answers on " + path;
        return false;
    }
    // The file vanished between lstat and connect, so there is nothing left to remove.
    if (error == ENOENT) return true;
    // ECONNREFUSED alone shows that nobody listens. After any other error, such as a lack of
    // permission, the file stays and the start fails.
    if (error != ECONNREFUSED) {
        *why = SystemError("cannot tell whether " + path + " is in use", error);
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *why = SystemError("cannot remove the stale socket " + path, errno);
        return false;
    }
    return true;
}

// Whether the peer is in `group`: its primary group, or one of its supplementary groups as they
// were when it connected (SO_PEERGROUPS, Linux 4.13; without it, the primary group alone).
bool PeerInGroup(int fd, const ucred& peer, gid_t group) {
    if (peer.gid == group) return true;
    std::vector<gid_t> groups(32);
    for (;;) {
        // In: the room in bytes. Out: the bytes filled, or with ERANGE the bytes needed. For a
        // peer with 40 groups the first call offers 32 * 4 = 128 bytes and learns 160, so the
        // second pass runs with 40 entries.
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), group) != groups.end();
        }
        // ERANGE tells the length needed; anything else (ENOPROTOOPT) leaves the primary group.
        if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) return false;
        groups.resize(length / sizeof(gid_t));
    }
}

}  // namespace

// Opens nothing; Start does. The backend is called from the server thread and from the worker
// thread, possibly at the same time, so it has to bear concurrent calls and must outlive the
// running server.
ControlServer::ControlServer(std::string path, IControlBackend& backend, ControlServerOptions options)
    : m_path(std::move(path)), m_backend(backend), m_options(options) {}

ControlServer::~ControlServer() { Stop(); }

// Takes the steps in a fixed order: clear the path, bind, set the mode, listen, then epoll and the
// eventfds, and the threads last, since they use all of these. May be called again after Stop.
// `why` may be null.
bool ControlServer::Start(std::string* why) {
    // Undoes whatever has been opened so far; descriptors not yet open are -1 and are skipped. The
    // callers build `text` from errno before this runs, so the closing cannot spoil the message.
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        CloseDescriptors();
        return false;
    };
    // Returns directly and not through fail(), which would close the descriptors of the running
    // server.
    if (m_thread.joinable()) {
        if (why) *why = "the control server is already running";
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.empty()) return fail("no control socket path was given");
    // sun_path must keep room for a terminating zero: with Linux's 108 bytes, a path of 107 still
    // fits and one of 108 is refused. The zeroed address supplies the terminator.
    if (m_path.size() >= sizeof(address.sun_path)) {
        return fail("the control socket path " + m_path + " is longer than " + std::to_string(sizeof(address.sun_path) - 1) + " bytes");
    }
    std::memcpy(address.sun_path, m_path.data(), m_path.size());

    std::string problem;
    // Applies to directories created here. With group access the group may enter and list them but
    // not write, so it cannot replace the socket file.
    const mode_t directoryMode = m_options.bGroupAccess ? 0750 : 0700;
    if (!MakeDirectories(DirectoryOf(m_path), directoryMode, &problem) || !RemoveStaleSocket(m_path, address, &problem)) {
        return fail(problem);
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return fail(SystemError("socket", errno));
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return fail(SystemError("cannot bind " + m_path, errno));
    }
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0) return fail(SystemError("cannot examine " + m_path, errno));
    // Device and inode identify the file this server made, so that CloseDescriptors removes that
    // one and no other. Until they are set, a failing start leaves the path alone.
    m_socketDevice = info.st_dev;
    m_socketInode = info.st_ino;
    m_socketGroup = info.st_gid;  // our group, or the directory's when it hands its own down
    // Nobody can connect before listen(), so the mode holds before anyone could use the socket.
    const mode_t socketMode = m_options.bGroupAccess ? 0660 : 0600;
    if (::chmod(m_path.c_str(), socketMode) != 0) return fail(SystemError("cannot set the mode of " + m_path, errno));
    if (::listen(m_listenFd, SOMAXCONN) != 0) return fail(SystemError("cannot listen on " + m_path, errno));

    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd < 0) return fail(SystemError("epoll_create1", errno));
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return fail(SystemError("eventfd", errno));
    {
        // Threads that publish may already be calling PublishLine, which reads m_wakeFd under this
        // mutex.
        hostcommon::MutexLock lock(m_eventsMutex);
        m_wakeFd = wakeFd;
    }
    m_answeredFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_answeredFd < 0) return fail(SystemError("eventfd", errno));
    for (const auto& [fd, id] :
         {std::pair{m_listenFd, kListenId}, std::pair{wakeFd, kWakeId}, std::pair{m_answeredFd, kAnsweredId}}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = id;
        if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) return fail(SystemError("epoll_ctl", errno));
    }
    m_ownUid = ::geteuid();
    m_readBuffer.resize(kReadChunk);
    // Numbering may start over, because CloseDescriptors emptied the client table and both work
    // queues: no answer from an earlier run can reach a new client with the same id.
    m_nextClientId = kFirstClientId;
    m_bStopping = false;
    // Reset here and not in CloseDescriptors, so Load still reports the peak after a stop.
    m_loadPeak = 0;
    {
        // Left true by the last StopWorker; without the reset a restarted worker would return at
        // once.
        hostcommon::MutexLock lock(m_workMutex);
        m_bWorkerStopping = false;
    }
    try {
        m_worker = std::thread([this] { Work(); });
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        // If the second thread could not start, the worker is already running and must be joined
        // before its eventfd is closed. If the worker itself failed to start, this does nothing.
        StopWorker();
        return fail(std::string("cannot start the control server's threads: ") + e.what());
    }
    return true;
}

// Lets the worker finish the request in hand but take no further one; queued requests stay
// unanswered. Setting the flag under the mutex keeps the worker from missing it between testing
// its condition and going to sleep.
void ControlServer::StopWorker() {
    if (!m_worker.joinable()) return;
    {
        hostcommon::MutexLock lock(m_workMutex);
        m_bWorkerStopping = true;
    }
    m_workReady.notify_all();
    m_worker.join();  // after the request it is answering, if any
}

// Can be repeated, and does nothing harmful if the server never started. It blocks until a backend
// call in progress returns. The server thread ends first because it feeds the worker's queue; the
// worker ends before the close because it writes to m_answeredFd.
void ControlServer::Stop() {
    if (m_thread.joinable()) {
        // Set before the wake-up is written, so the loop finds it true when epoll_wait returns.
        m_bStopping = true;
        {
            hostcommon::MutexLock lock(m_eventsMutex);
            const uint64_t one = 1;
            (void)!::write(m_wakeFd, &one, sizeof(one));
        }
        m_thread.join();
    }
    StopWorker();
    CloseDescriptors();
}

// Returns the object to its state before Start. Neither thread may be running, since the client
// table and most descriptors are touched here without a lock. Each descriptor is set to -1 after
// closing, so a second call closes nothing twice.
void ControlServer::CloseDescriptors() {
    for (auto& entry : m_clients) {
        // A closed client that was not yet erased has already given up its descriptor.
        if (!entry.second->bClosed) ::close(entry.second->fd);
    }
    m_clients.clear();
    m_openClients = 0;
    m_bFullTraced = false;
    m_subscriberCount = 0;
    m_loadClients = 0;
    m_loadAnswering = 0;
    m_loadUnwritten = 0;
    {
        hostcommon::MutexLock lock(m_workMutex);
        m_work.clear();
        m_answered.clear();
    }
    if (m_answeredFd >= 0) ::close(m_answeredFd);
    m_answeredFd = -1;
    m_bAcceptPaused = false;
    if (m_epollFd >= 0) ::close(m_epollFd);
    m_epollFd = -1;
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    if (m_socketInode != 0) {
        struct stat info {};
        // Another server may have put its own socket at this path since; a different device or
        // inode means the file is not ours to remove.
        if (::lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_socketDevice && info.st_ino == m_socketInode) {
            ::unlink(m_path.c_str());
        }
    }
    m_socketDevice = 0;
    m_socketInode = 0;
    // Held to the end of the function: a concurrent PublishLine either finishes its write before
    // the descriptor closes or sees -1 and drops its line.
    hostcommon::MutexLock lock(m_eventsMutex);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_wakeFd = -1;
    m_pendingEvents.clear();
    m_pendingBytes = 0;
    m_bEventsOverflowed = false;
    m_bWakePending = false;
}

// Callable from any thread. The early test only saves building a line; PublishLine tests again.
void ControlServer::Publish(int code, int32_t kind, int64_t time) noexcept {
    if (m_subscriberCount.load() == 0) return;  // no line to build
    try {
        PublishLine(ControlEventLine(code, kind, time));
    } catch (...) {
        // An event lost for want of memory; nothing may reach the module's thread.
    }
}

// Queues one line for the subscribers and wakes the server thread; it never touches a client or a
// client's socket. Once the queue has overflowed, further lines are dropped until TakeEvents has
// handled it.
void ControlServer::PublishLine(std::string line) noexcept {
    if (m_subscriberCount.load() == 0) return;
    try {
        line.push_back('\n');
        hostcommon::MutexLock lock(m_eventsMutex);
        if (m_wakeFd < 0 || m_bEventsOverflowed) return;
        // The newline is counted too. If the limit were 1000 bytes with 950 pending, a line of 50
        // would still fit and one of 51 would overflow.
        if (m_pendingBytes + line.size() > m_options.maxSubscriberQueueBytes) {
            // The server thread is this far behind (a slow backend call): every subscriber would
            // be past its limit, so they all go, and the events with them.
            m_bEventsOverflowed = true;
            m_pendingEvents.clear();
            m_pendingBytes = 0;
        } else {
            m_pendingBytes += line.size();
            m_pendingEvents.push_back(std::move(line));
        }
        // One eventfd write serves a whole batch: the flag stays set until TakeEvents empties the
        // queue under the same mutex.
        if (!m_bWakePending) {
            m_bWakePending = true;
            const uint64_t one = 1;
            (void)!::write(m_wakeFd, &one, sizeof(one));
        }
    } catch (...) {
        // An event lost for want of memory; nothing may reach the caller's thread.
    }
}

// The server thread. Each turn handles the reported events, then closes idle clients, resumes
// accepting if due, erases closed clients and publishes the load figures.
void ControlServer::Run() {
    epoll_event events[kMaxEvents];
    while (!m_bStopping.load()) {
        const int count = ::epoll_wait(m_epollFd, events, kMaxEvents, NextTimeoutMs());
        if (count < 0) {
            if (errno == EINTR) continue;
            Trace(TRACE_LEVEL_FAILURE, SystemError("the control server stops: epoll_wait", errno));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListenId) {
                AcceptClients();
            } else if (id == kWakeId) {
                TakeEvents();
            } else if (id == kAnsweredId) {
                TakeAnswers();
            } else {
                const auto it = m_clients.find(id);
                // The client may have been closed earlier in this same turn while its event was
                // already in the array; such an event is ignored.
                if (it != m_clients.end() && !it->second->bClosed) HandleClient(*it->second, events[i].events);
            }
        }
        // Runs after the events, so that activity seen in this turn counts before a client is
        // judged idle.
        CloseIdleClients();
        if (m_bAcceptPaused && Clock::now() >= m_acceptResumeAt) ResumeAccepting();
        // Erasing waits until here because the handlers hold Client references and iterate over
        // m_clients while they close clients.
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            it = it->second->bClosed ? m_clients.erase(it) : std::next(it);
        }
        MeasureLoad();
    }
}

// Copies the figures into atomics so that Load can read them from other threads without touching
// m_clients. The peak is sampled at the end of each turn, so a backlog that comes and goes within
// one turn is not seen.
void ControlServer::MeasureLoad() {
    size_t unwritten = 0, answering = 0;
    for (const auto& entry : m_clients) {
        unwritten += entry.second->Pending();
        answering += entry.second->bAwaiting ? 1 : 0;
    }
    m_loadClients = m_openClients;
    m_loadAnswering = answering;
    m_loadUnwritten = unwritten;
    if (unwritten > m_loadPeak) m_loadPeak = unwritten;
}

// Each figure is read on its own, so together they may mix two turns of the loop.
ControlServerLoad ControlServer::Load() const {
    ControlServerLoad load;
    load.clients = m_loadClients.load();
    load.answering = m_loadAnswering.load();
    load.unwrittenBytes = m_loadUnwritten.load();
    load.peakUnwrittenBytes = m_loadPeak.load();
    return load;
}

// The worker thread: answers the long requests, one at a time, in the order they came.
void ControlServer::Work() {
    for (;;) {
        Answered job;
        {
            hostcommon::MutexLock lock(m_workMutex);
            lock.Wait(m_workReady, [this]() REQUIRES(m_workMutex) { return m_bWorkerStopping || !m_work.empty(); });
            // Stopping takes precedence over queued work, so a stop waits for one request at most.
            if (m_bWorkerStopping) return;
            // The job carries the client's id, and its line holds the request now and the answer
            // later.
            job = std::move(m_work.front());
            m_work.pop_front();
        }
        try {
            job.line = AnswerControlRequest(job.line, m_backend).line;
        } catch (...) {
            job.line = ControlErrorLine("the request failed");  // out of memory; nothing may end this thread
        }
        {
            hostcommon::MutexLock lock(m_workMutex);
            m_answered.push_back(std::move(job));
        }
        const uint64_t one = 1;
        (void)!::write(m_answeredFd, &one, sizeof(one));
        // A long answer (two years of days, a history page) leaves this thread's heap grown;
        // the daemon idles afterwards, so what the answer took goes back to the system.
        ::malloc_trim(0);
    }
}

// Passes the worker's finished answers to their clients. A client is looked up by id because it
// may have been closed, or even erased, while its request was being worked on.
void ControlServer::TakeAnswers() {
    uint64_t count = 0;
    (void)!::read(m_answeredFd, &count, sizeof(count));  // before the swap, as in TakeEvents
    std::vector<Answered> answers;
    {
        hostcommon::MutexLock lock(m_workMutex);
        answers.swap(m_answered);
    }
    for (Answered& answer : answers) {
        const auto it = m_clients.find(answer.clientId);
        if (it == m_clients.end() || it->second->bClosed) continue;  // gone while it was answered
        Client& client = *it->second;
        // Cleared before Serve, which could otherwise not go on to the requests held back behind
        // this one.
        client.bAwaiting = false;
        client.output.append(answer.line).push_back('\n');
        // The idle time counts from the answer, so a slow request does not use up the client's
        // allowance.
        client.lastActivity = Clock::now();
        Serve(client);
        if (!client.bClosed) UpdateInterest(client);
    }
}

// Takes a bounded number of connections per turn so that a rush of them cannot starve the clients
// already served. Epoll is level-triggered here, so whatever is left is reported again in the next
// turn.
void ControlServer::AcceptClients() {
    for (int i = 0; i < kMaxAcceptsPerTurn; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            // These concern one connection attempt or an interrupted call, not the listening
            // socket, so the next one is tried.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            // Out of descriptors or memory: the listening socket would report ready at once,
            // over and over.
            Trace(TRACE_LEVEL_FAILURE, SystemError("cannot accept a control client", error) + "; trying again in a second");
            PauseAccepting();
            return;
        }
        ucred peer{};
        socklen_t length = sizeof(peer);
        const bool bKnown = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        // Served are the server's own user and root, and with group access also members of the
        // socket file's group. A peer whose credentials cannot be read is refused.
        const bool bServed = bKnown && (peer.uid == m_ownUid || peer.uid == 0 ||
                                        (m_options.bGroupAccess && PeerInGroup(fd, peer, m_socketGroup)));
        if (!bServed) {
            // One short line into an empty socket buffer always fits: nothing waits for this peer.
            const std::string refusal = ControlErrorLine("permission denied") + "\n";
            (void)!::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            Trace(TRACE_LEVEL_STATE, bKnown ? "refused a control client of uid " + std::to_string(peer.uid)
                                            : "refused a control client whose uid is unknown");
            continue;
        }
        // Counted apart from m_clients.size(), which still includes clients closed in this turn.
        if (m_openClients >= m_options.maxClients) {
            const std::string refusal = ControlErrorLine("busy") + "\n";
            (void)!::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            // Traced once per run, so that refused clients cannot flood the trace.
            if (!m_bFullTraced) {
                Trace(TRACE_LEVEL_STATE, "serving " + std::to_string(m_options.maxClients) +
                                             " control clients, the most it serves; further ones are refused as busy");
                m_bFullTraced = true;
            }
            continue;
        }
        auto client = std::make_unique<Client>();
        client->id = m_nextClientId++;
        client->fd = fd;
        client->interest = EPOLLIN;
        client->lastActivity = Clock::now();
        epoll_event event{};
        event.events = client->interest;
        event.data.u64 = client->id;
        if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            Trace(TRACE_LEVEL_FAILURE, SystemError("cannot watch a control client", errno));
            ::close(fd);
            continue;
        }
        m_clients.emplace(client->id, std::move(client));
        ++m_openClients;
    }
}

// Keeps the listening socket registered but with no events asked for. NextTimeoutMs then wakes the
// loop at m_acceptResumeAt; CloseClient resumes earlier if a descriptor comes free.
void ControlServer::PauseAccepting() {
    epoll_event event{};
    event.data.u64 = kListenId;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &event);
    m_bAcceptPaused = true;
    m_acceptResumeAt = Clock::now() + kAcceptRetry;
}

void ControlServer::ResumeAccepting() {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenId;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &event);
    m_bAcceptPaused = false;
}

// Takes all queued event lines at once and copies them to every subscriber. The sockets are
// written after the lock is released, so publishing threads never wait for them.
void ControlServer::TakeEvents() {
    uint64_t count = 0;
    // Read before taking the queue: a Publish after the swap then wakes the thread again.
    (void)!::read(ServerWakeFd(), &count, sizeof(count));
    std::vector<std::string> lines;
    bool bOverflowed = false;
    {
        hostcommon::MutexLock lock(m_eventsMutex);
        lines.swap(m_pendingEvents);
        m_pendingBytes = 0;
        bOverflowed = m_bEventsOverflowed;
        m_bEventsOverflowed = false;
        m_bWakePending = false;
    }
    for (auto& entry : m_clients) {
        Client& client = *entry.second;
        if (client.bClosed || !client.bSubscribed) continue;
        // The queued lines are already lost, and a subscriber kept on would miss events without
        // knowing it; a closed connection tells it.
        if (bOverflowed) {
            Trace(TRACE_LEVEL_STATE, "dropped a control subscriber: events came faster than the server could pass them on");
            CloseClient(client);
            continue;
        }
        for (const std::string& line : lines) {
            Deliver(client, line);
            if (client.bClosed) break;
        }
        if (client.bClosed) continue;
        Serve(client);  // writing may make room for requests held back
        if (!client.bClosed) UpdateInterest(client);
    }
}

// Appends one whole line, newline included, so events and answers never mix within a line. With a
// limit of 1000 and 950 bytes pending, a line of 100 forces a Flush; if the socket takes 400, 550
// + 100 fits, and if it takes nothing, the subscriber is dropped.
void ControlServer::Deliver(Client& client, const std::string& line) {
    if (client.Pending() + line.size() > m_options.maxSubscriberQueueBytes) {
        Flush(client);  // the socket may take some now
        if (client.bClosed) return;
    }
    if (client.Pending() + line.size() > m_options.maxSubscriberQueueBytes) {
        Trace(TRACE_LEVEL_STATE, "dropped a control subscriber that does not read its events");
        CloseClient(client);
        return;
    }
    client.output.append(line);
}

void ControlServer::HandleClient(Client& client, uint32_t events) {
    // Hung up in both directions: nobody is left to read an answer.
    if (events & (EPOLLHUP | EPOLLERR)) {
        CloseClient(client);
        return;
    }
    if (events & EPOLLIN) ReadFrom(client);
    if (!client.bClosed && (events & EPOLLOUT)) {
        Flush(client);
        if (!client.bClosed) Serve(client);  // requests held back while answers waited
    }
    if (!client.bClosed) UpdateInterest(client);
}

// One read per readiness report, so a client that writes fast cannot keep the others waiting.
void ControlServer::ReadFrom(Client& client) {
    const ssize_t count = ::recv(client.fd, m_readBuffer.data(), m_readBuffer.size(), 0);
    if (count > 0) {
        client.input.append(m_readBuffer.data(), static_cast<size_t>(count));
    } else if (count == 0) {
        // The peer has shut down its sending side but may still be reading, so the requests it
        // sent are answered first. Serve must run for this case too: it handles a last line
        // without a newline and lets Flush close a client with nothing left to do.
        client.bPeerDone = true;
    } else {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) CloseClient(client);
        return;
    }
    Serve(client);
}

// Alternates between answering and writing until the input runs out, the socket is full or the
// worker has a request. It may close the client, so callers test bClosed afterwards.
void ControlServer::Serve(Client& client) {
    for (;;) {
        const bool bHeldBack = ProcessInput(client);
        if (!client.bClosed) Flush(client);
        // Once the socket has taken the answers, the requests held back can be answered now: no
        // event would come for them if the client has nothing more to send.
        if (client.bClosed || !bHeldBack || !MayTakeRequest(client)) return;
    }
}

// One answer unwritten at most (besides events): a client that asks without reading makes the
// server hold no more than that for it.
bool ControlServer::MayTakeRequest(const Client& client) const {
    // Waiting for the worker as well as for the output keeps answers in the order of their
    // requests: a short request sent after a long one is not answered before it.
    return !client.bAwaiting && !client.bClosed && !client.bCloseWhenFlushed && client.Pending() == 0;
}

// Answers the next complete line, if the client may have one taken. Returns true when input was
// left because an answer is outstanding, false when more bytes are needed or the client is
// finished with.
bool ControlServer::ProcessInput(Client& client) {
    bool bHeldBack = false;
    for (;;) {
        if (client.bClosed || client.bCloseWhenFlushed) break;
        if (!MayTakeRequest(client)) {
            bHeldBack = client.HasUnansweredInput();
            break;
        }
        const size_t available = client.input.size() - client.inputStart;
        // With "abc\ndef" the first line has length 3 and consumes 4, so inputStart and scanned
        // become 4. The next search finds no newline and sets scanned to 7. When "g\n" arrives,
        // the search starts at 7 and finds index 8, giving "defg" without rereading "def".
        const size_t newline = client.input.find('\n', client.scanned);
        size_t length = 0;
        size_t consumed = 0;
        if (newline == std::string::npos) {
            client.scanned = client.input.size();
            // Waits for more bytes while the line may still be completed within the limit. After
            // the end of the stream nothing can complete it, so a non-empty rest is taken as a
            // line.
            if (available <= m_options.maxRequestBytes && (!client.bPeerDone || available == 0)) break;
            // Either too long already, or the last line, ended by the end of the stream.
            length = consumed = available;
        } else {
            length = newline - client.inputStart;
            consumed = length + 1;
        }
        // The end of the line may not have arrived, so there is no sure place to resume. The input
        // is dropped and the connection closes once the error is written.
        if (length > m_options.maxRequestBytes) {
            client.output.append(ControlErrorLine("request too large")).push_back('\n');
            client.bCloseWhenFlushed = true;
            client.input.clear();
            client.inputStart = client.scanned = 0;
            return false;
        }
        const std::string line = client.input.substr(client.inputStart, length);
        client.inputStart += consumed;
        client.scanned = client.inputStart;
        // Leaves lastActivity alone, so blank lines do not keep a connection open.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank lines ask nothing

        if (IsLongControlRequest(line)) {
            {
                hostcommon::MutexLock lock(m_workMutex);
                // Passes the id and a copy of the line, not a pointer, since the client may be
                // gone before the worker gets to it.
                m_work.push_back({client.id, line});
            }
            m_workReady.notify_one();
            client.bAwaiting = true;
            client.lastActivity = Clock::now();
            continue;  // held back from here until the answer is in
        }
        const ControlReply reply = AnswerControlRequest(line, m_backend);
        client.output.append(reply.line).push_back('\n');
        // A repeated subscription must not be counted twice, because CloseClient subtracts one per
        // client.
        if (reply.bSubscribe && !client.bSubscribed) {
            client.bSubscribed = true;
            ++m_subscriberCount;
        }
        client.lastActivity = Clock::now();
    }
    if (client.inputStart == client.input.size()) {
        client.input.clear();
        client.inputStart = client.scanned = 0;
    } else if (client.inputStart >= kReadChunk) {
        // Erasing waits for 64 KiB of spent input, so a run of short requests does not move the
        // rest each time. As scanned >= inputStart, the subtraction cannot wrap: 70,000 and 70,500
        // become 0 and 500.
        client.input.erase(0, client.inputStart);
        client.scanned -= client.inputStart;
        client.inputStart = 0;
    }
    return bHeldBack;
}

// Writes until the output is empty or the socket is full, and then closes a client that is
// finished. May close the client on an error too. MSG_NOSIGNAL turns a vanished peer into an error
// return instead of a SIGPIPE that would end the process.
void ControlServer::Flush(Client& client) {
    while (client.Pending() > 0) {
        const ssize_t count = hostcommon::RetryEintr(
            [&] { return ::send(client.fd, client.output.data() + client.outputStart, client.Pending(), MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (count > 0) {
            client.outputStart += static_cast<size_t>(count);
            client.lastActivity = Clock::now();
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        CloseClient(client);
        return;
    }
    if (client.Pending() == 0) {
        client.outputStart = 0;
        client.output.clear();
        // clear() keeps the allocation, so a buffer grown past 256 KiB is replaced by an empty
        // one.
        if (client.output.capacity() > 4 * kReadChunk) std::string().swap(client.output);  // a drained subscriber's peak
        // After the peer's last byte the connection stays while it is subscribed, has a request
        // with the worker or has unanswered input.
        if (client.bCloseWhenFlushed ||
            (client.bPeerDone && !client.bSubscribed && !client.bAwaiting && !client.HasUnansweredInput())) {
            CloseClient(client);
        }
    } else if (client.outputStart >= kReadChunk && client.outputStart * 2 >= client.output.size()) {
        // Erased when at least half is spent, so no more bytes are moved than are dropped: 100,000
        // written of 150,000 moves 50,000, while 100,000 of 300,000 waits.
        client.output.erase(0, client.outputStart);
        client.outputStart = 0;
    }
}

// Asks epoll for what can be acted on now; as it is level-triggered, anything else would wake the
// loop endlessly. Without EPOLLIN, unread requests stay in the socket buffer and slow the sender
// down. After the end of the stream the socket remains readable, hence the bPeerDone test. With no
// events wanted, epoll still reports a hang-up.
void ControlServer::UpdateInterest(Client& client) {
    uint32_t wanted = 0;
    if (!client.bPeerDone && MayTakeRequest(client)) wanted |= EPOLLIN;
    if (client.Pending() > 0) wanted |= EPOLLOUT;
    if (wanted == client.interest) return;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = client.id;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, client.fd, &event) != 0) {
        Trace(TRACE_LEVEL_FAILURE, SystemError("cannot watch a control client", errno));
        CloseClient(client);
        return;
    }
    client.interest = wanted;
}

// Releases the descriptor and buffers at once but leaves the entry in m_clients for Run to erase,
// so references and iterators held by callers stay valid. A second call does nothing, which keeps
// both counters right.
void ControlServer::CloseClient(Client& client) {
    if (client.bClosed) return;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, client.fd, nullptr);
    ::close(client.fd);
    client.fd = -1;
    client.bClosed = true;
    --m_openClients;
    if (client.bSubscribed) --m_subscriberCount;
    std::string().swap(client.input);
    std::string().swap(client.output);
    client.inputStart = client.scanned = client.outputStart = 0;
    if (m_bAcceptPaused) ResumeAccepting();  // a descriptor is free again
}

// Subscribers may rightly be silent for long, and a client waiting for the worker is not the one
// causing the delay; neither is timed out.
void ControlServer::CloseIdleClients() {
    const Clock::time_point now = Clock::now();
    for (auto& entry : m_clients) {
        Client& client = *entry.second;
        if (!client.bClosed && !client.bSubscribed && !client.bAwaiting && now - client.lastActivity >= m_options.idleTimeout) {
            CloseClient(client);
        }
    }
}

// Finds the nearest deadline among the accept pause and the idle limits; -1 lets epoll_wait sleep
// until an event. The clients skipped here must match those in CloseIdleClients: an exempt
// client's expired deadline would give 0 every turn and spin the loop.
int ControlServer::NextTimeoutMs() const {
    std::optional<Clock::time_point> next;
    if (m_bAcceptPaused) next = m_acceptResumeAt;
    for (const auto& entry : m_clients) {
        const Client& client = *entry.second;
        if (client.bClosed || client.bSubscribed || client.bAwaiting) continue;
        const Clock::time_point deadline = client.lastActivity + m_options.idleTimeout;
        if (!next || deadline < *next) next = deadline;
    }
    if (!next) return -1;
    const Clock::time_point now = Clock::now();
    if (*next <= now) return 0;
    // Rounded up, so the loop does not wake just before the deadline and spin on a timeout of 0:
    // 0.4 ms becomes 1. The cap below keeps a very long wait within int; the loop then simply
    // computes it anew.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, INT_MAX));
}

}  // namespace netinfod
