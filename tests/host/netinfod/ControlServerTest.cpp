/*
 * Runs a ControlServer on a Unix stream socket in a temporary directory and checks, line by line,
 * what its clients receive. Requests go in through Connection, the server gets its data from
 * FakeBackend, and the answers come back as JSON lines that Contains compares in part or a plain
 * comparison checks in full. Publish and PublishLine feed a second path, in which events reach
 * only the connections that have subscribed. Most tests set the backend and options first, then
 * call Start, then connect. The tests that depend on user ids fork child processes, because
 * changing ids in the test process would affect everything after them.
 */
#include "ControlServer.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlProtocol.h"
#include "TestEnv.h"
#include "hostcommon/Mutex.h"

namespace {

using namespace std::chrono_literals;
using netinfod::ControlServer;
using netinfod::ControlServerOptions;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const auto kDeadline = 10s;  // liveness only: what "never" means here

// The server calls it from its two threads; the tests set it up before starting.
class FakeBackend : public netinfod::IControlBackend {
public:
    // GetHistory reads this without taking the gate's mutex, so it has to keep one value while a
    // server runs.
    int historyItems = 1;

    // The pid is taken at each call, so a server in a forked child reports the child's pid and not
    // that of the test process.
    netinfod::DaemonStatus GetStatus() override { return {"test", static_cast<int64_t>(getpid()), "/data/", 1, 0, true, "", "", ""}; }
    netinfod::PeriodTotals GetPeriod(netinfod::PeriodKind, int32_t kind) override {
        netinfod::PeriodTotals totals;
        totals.kind = kind;
        return totals;
    }
    netinfod::PeriodTotals GetTotalSince(int64_t) override { return {}; }
    void Reset(int32_t) override {}
    netinfod::CurrentSample GetCurrent(int32_t kind) override {
        netinfod::CurrentSample sample;
        // Echoes the kind asked for, which lets a client notice an answer meant for somebody else.
        sample.kind = kind;
        return sample;
    }
    std::vector<netinfod::HostDevice> GetDevices() override { return {{"eth0 (e1000e)", "eth0", 4, true, "eth0", "0011223344AA"}}; }
    netinfod::HistoryPage GetHistory(int32_t offset, int32_t limit) override {
        // The wait comes before any item is built, so a closed gate holds back the whole page.
        PassHistoryGate();
        netinfod::HistoryPage page;
        page.total = historyItems;
        netinfod::HistoryItem item;
        item.profile = std::string(1000, 'p');  // answers large enough to fill socket buffers
        // Stops at the end of the history or at the limit, whichever comes first. With 1200 items,
        // offset 1000 and limit 1000 it yields positions 1000 to 1199; an offset at or past the
        // end yields an empty page that still carries the total.
        for (int32_t i = offset; i < historyItems && i - offset < limit; ++i) {
            item.position = i;
            page.items.push_back(item);
        }
        return page;
    }
    // Answers with the first position, so pipelined answers can be told apart.
    netinfod::DeleteResult DeletePositions(const std::vector<int32_t>& positions) override {
        netinfod::DeleteResult result;
        result.deleted = positions.empty() ? 0 : positions.front();
        return result;
    }

    // While the gate is closed, GetHistory waits in it.
    void CloseHistoryGate() {
        hostcommon::MutexLock lock(m_gateMutex);
        m_bGateClosed = true;
    }
    void OpenHistoryGate() {
        {
            hostcommon::MutexLock lock(m_gateMutex);
            m_bGateClosed = false;
        }
        // Notified after the lock is released, so a woken GetHistory does not run straight into a
        // mutex that is still held. It has to be notify_all, because several requests and the test
        // itself may wait on the same condition variable.
        m_gateChanged.notify_all();
    }
    // Whether a GetHistory waits in the closed gate now.
    bool WaitUntilHistoryWaits() {
        hostcommon::MutexLock lock(m_gateMutex);
        // False when no request arrives within the deadline, so a server that never calls
        // GetHistory fails the test instead of hanging it.
        return lock.WaitFor(m_gateChanged, kDeadline, [this]() REQUIRES(m_gateMutex) { return m_waiting > 0; });
    }

private:
    void PassHistoryGate() {
        hostcommon::MutexLock lock(m_gateMutex);
        // One condition variable works in both directions: this notification wakes
        // WaitUntilHistoryWaits, and OpenHistoryGate's wakes the wait below. Each side checks its
        // own predicate again, so being woken by the other's signal does no harm.
        ++m_waiting;
        m_gateChanged.notify_all();
        lock.Wait(m_gateChanged, [this]() REQUIRES(m_gateMutex) { return !m_bGateClosed; });
        --m_waiting;
    }

    hostcommon::Mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_bGateClosed = false;  // guarded by m_gateMutex
    int m_waiting = 0;           // guarded by m_gateMutex
};

// The zeroed structure and the copy of at most one byte less than the array keep sun_path
// terminated; a longer path is cut short.
sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// One client connection, read line by line with a deadline.
class Connection {
public:
    // A failed connect leaves the descriptor at -1, which Connected reports. A successful one
    // shows only that the listening socket queued the connection, not that the server has accepted
    // it, so tests that need the server's attention wait for an answer.
    explicit Connection(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(path);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return m_fd >= 0; }
    void ShutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    void ShutdownBoth() { ::shutdown(m_fd, SHUT_RDWR); }
    // True once the server has closed its end.
    bool Closed() const { return m_bClosed; }

    bool Send(const std::string& bytes) {
        // A stream socket may take only part of the bytes, so the loop goes on from where the last
        // call stopped. Empty input makes no call and succeeds.
        for (size_t sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
            // would end the whole test process.
            const ssize_t count = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return false;
            sent += static_cast<size_t>(count);
        }
        return true;
    }

    // The next line without its newline; nothing at the end of the stream or after `timeout`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kDeadline) {
        // The end is fixed once, so a server that trickles bytes cannot stretch the wait beyond
        // the timeout.
        const Clock::time_point end = Clock::now() + timeout;
        for (;;) {
            // The buffer is searched before the closed flag is looked at, so lines received ahead
            // of the close are still handed out one at a time. Bytes left without a newline at the
            // end of the stream are not returned.
            const size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            if (m_bClosed || m_fd < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd ready{m_fd, POLLIN, 0};
            // A timeout changes neither the buffer nor the closed flag, so a later ReadLine simply
            // carries on. Less than a millisecond left rounds down to 0 and counts as expired.
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t count = ::recv(m_fd, chunk, sizeof(chunk), 0);
            if (count > 0) {
                m_buffer.append(chunk, static_cast<size_t>(count));
            } else if (count == 0 || errno == ECONNRESET) {
                m_bClosed = true;  // a peer closing with our bytes unread resets instead of ending
            } else if (errno != EINTR && errno != EAGAIN) {
                // Other errors leave m_bClosed unset, so WaitClosed does not mistake them for the
                // server closing.
                return std::nullopt;
            }
        }
    }

    json Ask(const json& request) { return AskLine(request.dump()); }
    // A failed send or a missing answer gives a null value and a malformed answer gives a
    // discarded one. Neither is an object, so Contains rejects both against an expected object
    // without an exception being thrown.
    json AskLine(const std::string& line) {
        if (!Send(line + "\n")) return json();
        const std::optional<std::string> answer = ReadLine();
        return answer ? json::parse(*answer, nullptr, false) : json();
    }

    // Reads until the server closes the connection; the lines it sent before, in `lines`.
    bool WaitClosed(std::chrono::milliseconds timeout = kDeadline, std::vector<std::string>* lines = nullptr) {
        // Each ReadLine gets only the time that remains. True needs both an empty buffer and a
        // closed stream, so by then every complete line has been delivered, to `lines` or, without
        // it, nowhere.
        const Clock::time_point end = Clock::now() + timeout;
        while (Clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            std::optional<std::string> line = ReadLine(left);
            if (line && lines) lines->push_back(*line);
            if (!line && m_bClosed) return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_bClosed = false;
    std::string m_buffer;
};

// Every key of `part` is in `whole` with the same value, recursively for objects.
// Arrays match element by element.
bool Contains(const json& whole, const json& part) {
    if (part.is_array()) {
        // Arrays have to agree in length, unlike objects: {"a":1} is contained in {"a":1,"b":2},
        // but [1] is not contained in [1,2].
        if (!whole.is_array() || whole.size() != part.size()) return false;
        for (size_t i = 0; i < part.size(); ++i) {
            if (!Contains(whole[i], part[i])) return false;
        }
        return true;
    }
    if (!part.is_object()) return whole == part;
    if (!whole.is_object()) return false;
    for (const auto& [key, value] : part.items()) {
        if (!whole.contains(key) || !Contains(whole[key], value)) return false;
    }
    return true;
}

json Error(const std::string& message) { return {{"version", 1}, {"ok", false}, {"error", message}}; }

// Code 1 gives "connected" and any other code "disconnected". The arguments follow the order of
// Publish, and tests compare the result in full, so an additional field in an event line would
// fail them.
json Event(int code, int32_t kind, int64_t time) {
    return {{"version", 1}, {"event", code == 1 ? "connected" : "disconnected"}, {"code", code}, {"kind", kind}, {"time", time}};
}

// lstat describes a symbolic link itself and not its target. The mask keeps the setuid, setgid and
// sticky bits along with the permissions, and a path that cannot be examined gives 0, which none
// of the expected modes equals.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A partial answer for use with Contains. It is filled in when the test program starts, so its pid
// matches only servers that run inside the test process.
const json kStatusAnswer = {{"version", 1}, {"ok", true}, {"status", {{"pid", getpid()}}}};
// json::array is spelled out because nested braces alone can be taken for an object when their
// elements look like key and value pairs.
const json kDevicesAnswer = {{"ok", true}, {"devices", json::array({{{"interface", "eth0"}}})}};
// Has no newline, so each test decides how, or whether, the line ends.
const std::string kStatus = R"({"op":"status"})";

class ControlServerTest : public ::testing::Test {
protected:
    // Neither run nor run/netinfo exists when a test begins; the server creates them unless the
    // test does so first.
    std::string Directory() const { return m_dir.File("run/netinfo"); }
    std::string SocketPath() const { return Directory() + "/ctl.sock"; }

    // The server uses the fixture's backend, which outlives it: the pointer is a local of the test
    // body and is destroyed before the fixture's members. A failed start is recorded but does not
    // end the test here.
    std::unique_ptr<ControlServer> Start(ControlServerOptions options = ControlServerOptions()) {
        auto server = std::make_unique<ControlServer>(SocketPath(), m_backend, options);
        std::string why;
        EXPECT_TRUE(server->Start(&why)) << why;
        return server;
    }
    // Opens a new connection each time, so a true result shows that the server still accepts
    // clients as well as answers them.
    bool Answers() {
        Connection client(SocketPath());
        return Contains(client.Ask({{"op", "status"}}), kStatusAnswer);
    }

    // GoogleTest builds a new fixture for each test, so no directory, socket or backend setting
    // carries over from one to the next.
    TempDir m_dir;
    FakeBackend m_backend;
};

TEST_F(ControlServerTest, AnswersEveryRequestLineOnOneConnection) {
    auto server = Start();
    std::vector<std::string> byteByByte;
    // One string per character: the 15 characters of kStatus and the newline become 16 separate
    // writes.
    for (const char c : kStatus + "\n") byteByByte.emplace_back(1, c);
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::vector<json> answers;
    };
    // The writes of a case need not line up with its requests. In the split case the second write
    // ends the devices request and carries the whole status request but its newline, which comes
    // alone in the third, and two answers are still due.
    const Case cases[] = {
        {"one request", {kStatus + "\n"}, {kStatusAnswer}},
        {"two requests in one write", {kStatus + "\n" + R"({"op":"devices"})" + "\n"}, {kStatusAnswer, kDevicesAnswer}},
        {"one request a byte at a time", byteByByte, {kStatusAnswer}},
        {"a request split across writes", {R"({"op":"dev)", "ices\"}\n" + kStatus, "\n"}, {kDevicesAnswer, kStatusAnswer}},
        {"malformed, then good", {"{not json\n", kStatus + "\n"}, {Error("the request is not a JSON object"), kStatusAnswer}},
        {"bad field, then good",
         {R"({"op":"current","kind":"wifi"})" "\n" + kStatus + "\n"},
         {Error("\"kind\" must be an integer"), kStatusAnswer}},
        {"unknown request, then good", {R"({"op":"halt"})" "\n" + kStatus + "\n"}, {Error("unknown request \"halt\""), kStatusAnswer}},
        {"blank lines ask nothing", {"\n  \n\r\n" + kStatus + "\n"}, {kStatusAnswer}},
        {"CR LF line ends", {kStatus + "\r\n" + kStatus + "\r\n"}, {kStatusAnswer, kStatusAnswer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection client(SocketPath());
        ASSERT_TRUE(client.Connected());
        // Everything is written before the first answer is read, so the answers also have to come
        // back in the order of the requests.
        for (const std::string& bytes : c.writes) ASSERT_TRUE(client.Send(bytes));
        for (const json& expected : c.answers) {
            const std::optional<std::string> line = client.ReadLine();
            ASSERT_TRUE(line) << "no answer";
            // Parsing without exceptions turns a malformed answer into a failed expectation that
            // shows the line.
            EXPECT_TRUE(Contains(json::parse(*line, nullptr, false), expected)) << *line << " is not like " << expected.dump();
        }
        // This also catches a surplus answer of another kind: it would be the next line read, and
        // it would not look like a status.
        EXPECT_TRUE(Contains(client.Ask({{"op", "status"}}), kStatusAnswer)) << "the connection stays usable";
    }
}

TEST_F(ControlServerTest, AClientThatStopsSendingIsAnsweredThenClosedUnlessSubscribed) {
    auto server = Start();
    Connection client(SocketPath());
    // The last request has no newline: the end of the stream ends it.
    ASSERT_TRUE(client.Send(kStatus + "\n" + R"({"op":"devices"})"));
    // Closes only the sending half, so the server sees the end of the stream while the client can
    // still read what it is owed.
    client.ShutdownWrite();
    std::vector<std::string> lines;
    ASSERT_TRUE(client.WaitClosed(kDeadline, &lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Contains(json::parse(lines[0]), kStatusAnswer)) << lines[0];
    EXPECT_TRUE(Contains(json::parse(lines[1]), kDevicesAnswer)) << lines[1];

    // A subscriber that stops sending still wants its events.
    Connection subscriber(SocketPath());
    // No newline here either: the subscription, too, is completed by the end of the stream.
    ASSERT_TRUE(subscriber.Send(R"({"op":"subscribe"})"));
    subscriber.ShutdownWrite();
    // The answer has to be read before Publish is called, because an event published earlier would
    // find no subscriber and be dropped.
    const std::optional<std::string> answer = subscriber.ReadLine();
    ASSERT_TRUE(answer);
    ASSERT_EQ(json::parse(*answer).value("subscribed", false), true);
    server->Publish(0, 4, 9);
    const std::optional<std::string> event = subscriber.ReadLine();
    ASSERT_TRUE(event) << "closed: " << subscriber.Closed();
    EXPECT_EQ(json::parse(*event), Event(0, 4, 9));
}

TEST_F(ControlServerTest, ManyClientsAreServedAtOnce) {
    auto server = Start();
    const int kClients = 16;
    const int kRounds = 50;
    // The threads only count mismatches, and the one expectation runs in the test's own thread
    // after all of them have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Connection client(SocketPath());
            for (int i = 0; i < kRounds; ++i) {
                // Unique across clients and rounds, because the rounds stay below 1000: client 3
                // in round 7 asks for 3007. The backend returns that number as the deleted count,
                // so an answer delivered to the wrong client or out of turn shows up.
                const int position = c * 1000 + i;
                const json answer = client.Ask({{"op", "delete"}, {"positions", json::array({position})}});
                if (answer != json{{"version", 1}, {"ok", true}, {"deleted", position}}) ++wrong;
                if (!Contains(client.Ask({{"op", "current"}, {"kind", c}}), {{"current", {{"kind", c}}}})) ++wrong;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ControlServerTest, IdleClientsAreClosedWhileOthersAreServed) {
    const auto kIdle = 400ms;
    ControlServerOptions options;
    options.idleTimeout = kIdle;
    auto server = Start(options);

    // Subscribed before the idle clients run and silent until the end, so it outlasts several idle
    // timeouts and shows that the timeout does not apply to it.
    Connection subscriber(SocketPath());
    ASSERT_EQ(subscriber.Ask({{"op", "subscribe"}}).value("subscribed", false), true);

    // A busy client keeps asking throughout; every request it completes restarts its clock.
    std::atomic<bool> bStop{false};
    std::atomic<int> busyFailures{0};
    std::atomic<int> busyAnswers{0};
    // Connection has no lock. Only the asking thread uses this one until it is joined, and only
    // then does the test use it again.
    Connection busy(SocketPath());
    std::thread asking([&] {
        while (!bStop) {
            if (Contains(busy.Ask({{"op", "status"}}), kStatusAnswer)) {
                ++busyAnswers;
            } else {
                ++busyFailures;
            }
            // At 20 ms between requests, up to about 20 of them fall within one idle timeout of
            // 400 ms, which leaves ample room for a slow machine.
            std::this_thread::sleep_for(20ms);
        }
    });

    // Each of these has to be closed for a different reason: no bytes at all, bytes that never
    // make a request, and a finished request that restarts the clock only once.
    const std::pair<const char*, std::string> idle[] = {
        {"never says anything", ""},
        {"never finishes its line", R"({"op":"sta)"},
        {"asked once, then went silent", kStatus + "\n"},
    };
    for (const auto& [name, bytes] : idle) {
        SCOPED_TRACE(name);
        Connection client(SocketPath());
        const Clock::time_point connected = Clock::now();
        ASSERT_TRUE(client.Send(bytes));
        // The answer to the client that asked once is read and discarded here, since no list is
        // passed.
        EXPECT_TRUE(client.WaitClosed()) << "still open after " << kDeadline.count() << " s";
        // The test and the server do not start their clocks at the same moment, so 50 ms of slack
        // is allowed: a close after 350 ms still passes, an immediate one does not.
        EXPECT_GE(Clock::now() - connected, kIdle - 50ms) << "closed before its time";
    }
    // Taken before the further sleep, so it counts only answers given while the idle clients were
    // being waited out.
    const int answeredWhileIdleClientsWaited = busyAnswers.load();
    // Keeps the busy client asking for two more timeouts, so it stays connected for far longer
    // than one idle period.
    std::this_thread::sleep_for(kIdle * 2);
    bStop = true;
    asking.join();
    EXPECT_EQ(busyFailures.load(), 0);
    EXPECT_GT(answeredWhileIdleClientsWaited, 0);
    EXPECT_TRUE(Contains(busy.Ask({{"op", "status"}}), kStatusAnswer)) << "a client that keeps asking is not idle";

    server->Publish(1, 4, 77);
    const std::optional<std::string> event = subscriber.ReadLine();
    ASSERT_TRUE(event) << "a subscriber waits for events without a deadline";
    EXPECT_EQ(json::parse(*event), Event(1, 4, 77));
}

TEST_F(ControlServerTest, AnOversizedLineIsRefusedAndItsConnectionClosed) {
    const size_t kLimit = 1024;
    ControlServerOptions options;
    options.maxRequestBytes = kLimit;
    auto server = Start(options);
    // A valid status request of exactly `size` bytes.
    auto statusOfSize = [](size_t size) {
        // The head is 22 bytes and the tail 2, so a size of 1024 takes 1000 padding characters.
        // The size must be at least 24, or the unsigned subtraction would wrap.
        const std::string head = R"({"op":"status","pad":")";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    const json kTooLarge = Error("request too large");
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<json> answers;
        bool bClosed;
    };
    // The limit counts the line without its newline: 1024 bytes are served and 1025 refused. The
    // 5120 braces have no newline at all, so the refusal cannot wait for one. In the last case a
    // line of 2048 spaces is refused for its length although a blank line asks nothing, and the
    // status request after it gets no answer.
    const Case cases[] = {
        {"exactly the limit", statusOfSize(kLimit) + "\n", {kStatusAnswer}, false},
        {"one byte past it", statusOfSize(kLimit + 1) + "\n", {kTooLarge}, true},
        {"past it with no end in sight", std::string(5 * kLimit, '{'), {kTooLarge}, true},
        {"answers already due go first", kStatus + "\n" + std::string(2 * kLimit, ' ') + "\n" + kStatus + "\n",
         {kStatusAnswer, kTooLarge}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection client(SocketPath());
        ASSERT_TRUE(client.Send(c.bytes));
        if (c.bClosed) {
            std::vector<std::string> lines;
            ASSERT_TRUE(client.WaitClosed(kDeadline, &lines));
            // The exact count shows that nothing follows the refusal, not even an answer to a
            // request already sent.
            ASSERT_EQ(lines.size(), c.answers.size());
            for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(Contains(json::parse(lines[i]), c.answers[i])) << lines[i];
        } else {
            for (const json& expected : c.answers) {
                const std::optional<std::string> line = client.ReadLine();
                ASSERT_TRUE(line);
                EXPECT_TRUE(Contains(json::parse(*line), expected)) << *line;
            }
            EXPECT_TRUE(Contains(client.Ask({{"op", "status"}}), kStatusAnswer));
        }
    }
    // A refusal ends one connection only; the server still takes new ones.
    EXPECT_TRUE(Answers());
}

TEST_F(ControlServerTest, AClientThatAsksWithoutReadingGetsEveryAnswerInOrderAndBlocksNobody) {
    m_backend.historyItems = 100;  // about 100 KiB an answer: megabytes of answers in all
    auto server = Start();
    const int kRounds = 40;
    // The requests are small enough for the server to take them all at once, so only its own
    // writing can set off the answers it held back.
    std::string requests;
    // Two requests a round make 80 in all. Large history answers alternate with tiny delete
    // answers, whose number tells which round they belong to.
    for (int i = 0; i < kRounds; ++i) {
        requests += R"({"op":"history"})" "\n" R"({"op":"delete","positions":[)" + std::to_string(i) + "]}\n";
    }
    Connection pipelining(SocketPath());
    ASSERT_TRUE(pipelining.Send(requests));
    std::this_thread::sleep_for(100ms);  // let its answers pile up
    EXPECT_TRUE(Answers()) << "another client waits behind the one that does not read";

    // Read as fast as possible, checking afterwards, so the socket drains while the server writes.
    std::vector<std::string> lines;
    for (int i = 0; i < 2 * kRounds; ++i) {
        std::optional<std::string> line = pipelining.ReadLine();
        if (!line) break;
        lines.push_back(std::move(*line));
    }
    ASSERT_EQ(lines.size(), 2u * kRounds) << "answers stopped";
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(json::parse(lines[2 * i])["history"].size(), 100u);
        EXPECT_EQ(json::parse(lines[2 * i + 1]), (json{{"version", 1}, {"ok", true}, {"deleted", i}}));
    }
}

// Compared as text and not as JSON, so the order of the keys and the spacing matter as well.
const std::string kBusyLine = R"({"version":1,"ok":false,"error":"busy"})";

// Each client costs a descriptor, shared with the module: past the cap a client is told so and
// closed, and the ones served go on.
TEST_F(ControlServerTest, AtMostTheCapOfClientsIsServedAndAFurtherOneIsToldBusy) {
    auto server = Start();
    // Taken from the default options, the same ones Start uses here, and then pinned to 64 so that
    // a changed default is noticed.
    const size_t kCap = ControlServerOptions().maxClients;
    ASSERT_EQ(kCap, 64u);
    std::vector<std::unique_ptr<Connection>> served;
    for (size_t i = 0; i < kCap; ++i) {
        served.push_back(std::make_unique<Connection>(SocketPath()));
        // Waiting for the answer makes sure that this client has been accepted and counted before
        // the next one connects.
        ASSERT_TRUE(Contains(served.back()->Ask({{"op", "status"}}), kStatusAnswer)) << "client " << i;
    }
    EXPECT_EQ(server->Load().clients, kCap);

    for (const std::string& bytes : {std::string(), kStatus + "\n"}) {
        SCOPED_TRACE(bytes.empty() ? "says nothing" : "asks at once");
        Connection refused(SocketPath());
        ASSERT_TRUE(refused.Connected()) << "the refusal is a line, not a failed connect";
        // The server refuses as soon as it accepts: a request may find it gone already (EPIPE),
        // and the busy line is still there to read.
        refused.Send(bytes);
        std::vector<std::string> lines;
        ASSERT_TRUE(refused.WaitClosed(kDeadline, &lines));
        // Exactly one line, whether or not the client sent a request: the request that came along
        // gets no answer of its own.
        EXPECT_EQ(lines, std::vector<std::string>{kBusyLine});
    }
    for (auto& client : served) EXPECT_TRUE(Contains(client->Ask({{"op", "status"}}), kStatusAnswer)) << "a client served before";

    // A client that leaves makes room for the next.
    served.pop_back();
    const Clock::time_point end = Clock::now() + kDeadline;
    bool bServed = false;
    while (!bServed && Clock::now() < end) {
        Connection next(SocketPath());
        const std::optional<std::string> line = next.Send(kStatus + "\n") ? next.ReadLine() : std::nullopt;
        // No line at all and the busy line both mean that the place is not free yet.
        bServed = line && *line != kBusyLine;
        if (!bServed) std::this_thread::sleep_for(10ms);  // until the server has seen the other one go
    }
    EXPECT_TRUE(bServed);
}

// Clients that ask for big answers and never read: the server holds one bounded answer for each
// at most, the others are answered meanwhile, and each gets every answer once it reads.
TEST_F(ControlServerTest, ClientsThatNeverReadHoldOneBoundedAnswerEachAndLoseNone) {
    m_backend.historyItems = 20000;  // 20 MB in all: every page is cut at the answer limit
    ControlServerOptions options;
    options.idleTimeout = 10min;  // the sleepers are not closed for sleeping, however slow the build
    auto server = Start(options);
    // One below the cap, which leaves a place for the client that has to be served while the
    // others sleep.
    const size_t kSleepers = options.maxClients - 1;
    const int kRequests = 6;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += R"({"op":"history"})" "\n";
    std::vector<std::unique_ptr<Connection>> sleepers;
    for (size_t i = 0; i < kSleepers; ++i) {
        sleepers.push_back(std::make_unique<Connection>(SocketPath()));
        ASSERT_TRUE(sleepers.back()->Send(requests));
    }
    // Until every sleeper's socket is full and the server holds what it may: no page is being
    // made, and what waits to be written stays as it is.
    size_t unwritten = 0;
    // Allows 60 seconds for the sockets to fill, since a large page is built for each of the
    // sleepers.
    const Clock::time_point end = Clock::now() + kDeadline * 6;
    for (int stable = 0; stable < 5 && Clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        const netinfod::ControlServerLoad load = server->Load();
        // Counts polls in a row with no page being built and the same number of unwritten bytes as
        // the poll before. Any change sets it back to 0, so five quiet polls of 100 ms each are
        // needed before the load counts as settled.
        stable = load.answering == 0 && load.unwrittenBytes == unwritten ? stable + 1 : 0;
        unwritten = load.unwrittenBytes;
    }
    EXPECT_EQ(server->Load().answering, 0u) << "the server never stopped answering the sleepers";
    // The loop would also settle on a server that holds nothing, so this rules out a run in which
    // the sockets took everything and the bound below was never tested.
    EXPECT_GT(unwritten, 0u) << "the sleepers' sockets never filled";
    // The highest amount ever held, not the present one, so a short excess while the sockets
    // filled would show too. With the six requests of every sleeper answered at once it could go
    // far beyond one answer each.
    EXPECT_LE(server->Load().peakUnwrittenBytes, kSleepers * netinfod::kMaxControlAnswerBytes);
    Connection other(SocketPath());
    EXPECT_TRUE(Contains(other.Ask({{"op", "status"}}), kStatusAnswer)) << "another client waits behind the sleepers";
    ASSERT_TRUE(other.Send(R"({"op":"history"})" "\n"));
    // Serves as the model for the sleepers' answers: they sent the same request against unchanging
    // data, so every page has to be identical to it.
    const std::optional<std::string> page = other.ReadLine();
    ASSERT_TRUE(page);
    EXPECT_EQ(json::parse(*page)["total"], 20000);

    // Every answer, whole and in order, for each client that reads at last.
    for (size_t i = 0; i < kSleepers; ++i) {
        SCOPED_TRACE(i);
        for (int r = 0; r < kRequests; ++r) {
            const std::optional<std::string> line = sleepers[i]->ReadLine();
            ASSERT_TRUE(line) << "answer " << r << " was lost";
            // A plain comparison inside ASSERT_TRUE, because ASSERT_EQ would print both pages in
            // full when they differ.
            ASSERT_TRUE(*line == *page) << "answer " << r << ": " << line->substr(0, 200);
        }
    }
    // Checked again once the sleepers have read everything, since their held back requests were
    // answered in the meantime.
    EXPECT_LE(server->Load().peakUnwrittenBytes, kSleepers * netinfod::kMaxControlAnswerBytes);
}

TEST_F(ControlServerTest, TheHistoryIsPagedWithItsPositions) {
    m_backend.historyItems = 1200;
    auto server = Start();
    Connection client(SocketPath());
    std::vector<int> positions;
    std::vector<size_t> pages;
    // The offset moves on by what really came and not by the limit asked for, as a client of this
    // protocol has to do. The check for an empty page and the cap of 100 pages keep a server that
    // makes no progress from looping for ever.
    for (int offset = 0; offset < 1200 && pages.size() < 100;) {
        const json answer = client.Ask({{"op", "history"}, {"offset", offset}, {"limit", 1000}});
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump().substr(0, 200);
        ASSERT_EQ(answer["total"], 1200);
        ASSERT_EQ(answer["offset"], offset);
        ASSERT_FALSE(answer["history"].empty());
        for (const json& item : answer["history"]) positions.push_back(item["position"]);
        pages.push_back(answer["history"].size());
        offset += static_cast<int>(answer["history"].size());
    }
    ASSERT_EQ(positions.size(), 1200u);
    // Ascending positions without a gap or a repeat show that no item was lost or sent twice where
    // one page ends and the next begins.
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(positions[static_cast<size_t>(i)], i);
    // About 1 KiB an item: a page holds what fits in the answer limit, not the thousand asked.
    EXPECT_EQ(pages.size(), 6u);
    EXPECT_EQ(client.Ask({{"op", "history"}})["history"].size(), 227u) << "a page of the default limit, as the bytes allow";
}

// A history page is built away from the thread that serves everybody; its own client's later
// answers wait for it.
TEST_F(ControlServerTest, OthersAreAnsweredWhileAHistoryPageIsBuilt) {
    m_backend.historyItems = 3;
    // Closed before the server starts, so not even the first history request can slip through.
    m_backend.CloseHistoryGate();
    auto server = Start();
    Connection asking(SocketPath());
    ASSERT_TRUE(asking.Send(R"({"op":"history"})" "\n" + kStatus + "\n"));
    // Until the request is known to be inside the backend, a quick status answer would prove
    // nothing about serving others during the build.
    ASSERT_TRUE(m_backend.WaitUntilHistoryWaits());
    {
        Connection leaving(SocketPath());  // asks too and goes before its answer is made
        ASSERT_TRUE(leaving.Send(R"({"op":"history"})" "\n"));
    }
    Connection other(SocketPath());
    EXPECT_TRUE(Contains(other.Ask({{"op", "status"}}), kStatusAnswer)) << "a status waited for the history";
    EXPECT_TRUE(Contains(other.Ask({{"op", "devices"}}), kDevicesAnswer));
    // This read is expected to time out, hence the short limit. It leaves the connection usable,
    // and the two answers are read from it after the gate opens.
    EXPECT_EQ(asking.ReadLine(200ms), std::nullopt) << "the status overtook the history it followed";

    m_backend.OpenHistoryGate();
    const std::optional<std::string> history = asking.ReadLine();
    ASSERT_TRUE(history);
    EXPECT_EQ(json::parse(*history)["history"].size(), 3u) << *history;
    const std::optional<std::string> status = asking.ReadLine();
    ASSERT_TRUE(status);
    EXPECT_TRUE(Contains(json::parse(*status), kStatusAnswer)) << *status;
    // By now the page for the client that left has had nobody to go to, and the server has to be
    // answering still.
    EXPECT_TRUE(Answers());
}

TEST_F(ControlServerTest, SubscribersReceiveEventsFromAnotherThreadInOrder) {
    auto server = Start();
    Connection first(SocketPath());
    Connection second(SocketPath());
    Connection bystander(SocketPath());
    for (Connection* subscriber : {&first, &second}) {
        // Both subscriptions are confirmed before the publisher starts, so each subscriber is owed
        // every event from the first.
        EXPECT_EQ(subscriber->Ask({{"op", "subscribe"}}), (json{{"version", 1}, {"ok", true}, {"subscribed", true}}));
    }
    EXPECT_TRUE(Contains(bystander.Ask({{"op", "status"}}), kStatusAnswer));

    const int kEvents = 2000;
    std::thread publisher([&] {
        // The time grows by one with each event, so no two are alike and a lost, repeated or
        // swapped event fails at its own index.
        for (int i = 0; i < kEvents; ++i) server->Publish(i % 2, i % 5, 1797943210LL + i);
    });
    // The second subscriber is read only after the first has received all 2000 events, so its own
    // events have to wait for it meanwhile without loss.
    for (Connection* subscriber : {&first, &second}) {
        for (int i = 0; i < kEvents; ++i) {
            const std::optional<std::string> line = subscriber->ReadLine();
            ASSERT_TRUE(line) << "event " << i << " never came";
            ASSERT_EQ(json::parse(*line), Event(i % 2, i % 5, 1797943210LL + i)) << "event " << i;
        }
    }
    publisher.join();
    // Requests still work on a subscribed connection, and the others got no events.
    EXPECT_TRUE(Contains(first.Ask({{"op", "status"}}), kStatusAnswer));
    // Ask takes the next line as its answer, so a stray event waiting on this connection would be
    // read in place of the status.
    EXPECT_TRUE(Contains(bystander.Ask({{"op", "status"}}), kStatusAnswer)) << "an event reached a client that did not subscribe";
}

// A plan's event line goes out like a connection's, in the order both were published, to the
// subscribers only; without a subscriber it is dropped.
TEST_F(ControlServerTest, PlanEventLinesReachTheSubscribersBetweenConnectionEvents) {
    auto server = Start();
    // If the server kept this line for later, the subscriber below would receive it first and the
    // comparison with the connection event would fail.
    server->PublishLine(netinfod::ControlPlanEventLine("early", 80, 1, 2, 3));  // nobody subscribes yet
    Connection subscriber(SocketPath());
    Connection bystander(SocketPath());
    ASSERT_EQ(subscriber.Ask({{"op", "subscribe"}}).value("ok", false), true);
    EXPECT_TRUE(Contains(bystander.Ask({{"op", "status"}}), kStatusAnswer));
    std::thread publisher([&] {
        server->Publish(1, 4, 1797943210);
        // The used amount is 2 to the power of 32, which would become 0 if it were cut to 32 bits
        // anywhere on its way; the limit does not fit in 32 bits either.
        server->PublishLine(netinfod::ControlPlanEventLine("phone-hotspot", 80, 4294967296ULL, 5368709120ULL, 1797943211));
        server->Publish(0, 4, 1797943212);
    });
    // All three are published from one thread and one after the other, so their order is fixed and
    // can be checked exactly.
    publisher.join();
    const json plan = {{"version", 1}, {"event", "plan"}, {"plan", "phone-hotspot"}, {"threshold", 80},
                       {"used", 4294967296ULL}, {"limit", 5368709120ULL}, {"time", 1797943211}};
    for (const json& expected : {Event(1, 4, 1797943210), plan, Event(0, 4, 1797943212)}) {
        const std::optional<std::string> line = subscriber.ReadLine();
        ASSERT_TRUE(line) << expected.dump() << " never came";
        EXPECT_EQ(json::parse(*line), expected);
    }
    EXPECT_TRUE(Contains(bystander.Ask({{"op", "status"}}), kStatusAnswer)) << "an event reached a client that did not subscribe";
}

// What a subscriber that never reads got before it was dropped: the stream's beginning, unbroken.
void ExpectDroppedAfterAPrefix(Connection& sleeper, int published) {
    std::vector<std::string> lines;
    // Closing does not discard what already lies in the client's socket, so the beginning of the
    // stream can still be read here.
    ASSERT_TRUE(sleeper.WaitClosed(kDeadline, &lines)) << "the subscriber was kept";
    EXPECT_LT(lines.size(), static_cast<size_t>(published));
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(json::parse(lines[i]), Event(1, 4, static_cast<int64_t>(i))) << i;
}

TEST_F(ControlServerTest, ASubscriberThatNeverReadsIsDroppedWhileOneThatReadsGetsEverything) {
    ControlServerOptions options;
    // A small queue, so the subscriber that does not read overflows it long before the events run
    // out.
    options.maxSubscriberQueueBytes = 64 * 1024;
    auto server = Start(options);
    Connection sleeper(SocketPath());
    Connection reader(SocketPath());
    for (Connection* subscriber : {&sleeper, &reader}) ASSERT_EQ(subscriber->Ask({{"op", "subscribe"}}).value("ok", false), true);

    // Far more than the socket buffers and the queue hold together, in batches no faster than
    // the reader takes them, so only the sleeper's own queue can overflow.
    const int kBatches = 200;
    // 200 batches of 100 make 20000 events.
    const int kBatch = 100;
    std::atomic<int> readerGot{0};
    std::atomic<bool> bReaderDone{false};
    std::thread reading([&] {
        for (int i = 0; i < kBatches * kBatch; ++i) {
            const std::optional<std::string> line = reader.ReadLine();
            // Stops at the first missing or wrong event, so the counter holds the length of the
            // correct run and not just a number of lines.
            if (!line || json::parse(*line) != Event(1, 4, i)) break;
            ++readerGot;
        }
        bReaderDone = true;
    });
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kBatch; ++i) server->Publish(1, 4, b * kBatch + i);
        // Lets the publisher run only a little ahead: after batch 5 has gone out, 600 events in
        // all, it waits until the reader has 400. For the first two batches the target is 0 or
        // less, so there is no wait. The flag and the deadline end the wait if the reader has
        // stopped.
        const Clock::time_point end = Clock::now() + kDeadline;
        while (!bReaderDone && readerGot < (b - 1) * kBatch && Clock::now() < end) std::this_thread::sleep_for(100us);
    }
    reading.join();
    EXPECT_EQ(readerGot.load(), kBatches * kBatch) << "a subscriber that reads loses nothing";
    ExpectDroppedAfterAPrefix(sleeper, kBatches * kBatch);
}

TEST_F(ControlServerTest, PublishNeverBlocksOnASubscriberThatNeverReads) {
    ControlServerOptions options;
    options.maxSubscriberQueueBytes = 64 * 1024;
    auto server = Start(options);
    Connection sleeper(SocketPath());
    ASSERT_EQ(sleeper.Ask({{"op", "subscribe"}}).value("ok", false), true);

    const int kEvents = 100000;
    // Runs in a thread of its own so that the test can put a limit on it; a Publish that blocked
    // here directly would hang the test without a message.
    auto publishing = std::async(std::launch::async, [&] {
        for (int i = 0; i < kEvents; ++i) server->Publish(1, 4, i);
    });
    ASSERT_EQ(publishing.wait_for(kDeadline * 3), std::future_status::ready) << "Publish waited for the subscriber";
    EXPECT_TRUE(Answers()) << "the server went on serving";
    ExpectDroppedAfterAPrefix(sleeper, kEvents);

    // Dropping one subscriber must not stop the delivery of events to those that come later.
    Connection next(SocketPath());
    ASSERT_EQ(next.Ask({{"op", "subscribe"}}).value("ok", false), true);
    server->Publish(0, 1, 5);
    const std::optional<std::string> event = next.ReadLine();
    ASSERT_TRUE(event) << "a later subscriber gets events again";
    EXPECT_EQ(json::parse(*event), Event(0, 1, 5));
}

// Who connects: the ids a child process takes before it connects.
struct Credentials {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // supplementary
};

// What a peer of `who` receives for a status request on `path`, read until the server closes or
// ten seconds pass; from a child process, which the parent's threads do not disturb.
std::string AskAs(const std::string& path, const Credentials& who) {
    // The address and the request are prepared before the fork, because the child must not
    // allocate memory: another thread of the parent may have held the allocator's lock at that
    // moment.
    const sockaddr_un address = AddressOf(path);
    const char request[] = "{\"op\":\"status\"}\n";
    // The child cannot report through GoogleTest, so the answer travels back through this pipe and
    // failures through the exit code.
    int output[2];
    EXPECT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: the parent may have other threads.
        ::close(output[0]);
        // The user id changes last, since without root the process could no longer change its
        // groups. All three ids are set each time, so none of the old ones remains.
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
            ::setresuid(who.uid, who.uid, who.uid) != 0) {
            ::_exit(10);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(11);
        // Makes a read that waits ten seconds fail with EAGAIN, which the child reports as exit
        // code 12; a server that closes the connection gives 0.
        const timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        (void)!::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t count = 0;
        // A served peer gets its answer and keeps the connection: one line is enough.
        while ((count = ::read(fd, buffer, sizeof(buffer))) > 0) {
            (void)!::write(output[1], buffer, static_cast<size_t>(count));
            // An answer may arrive in several pieces; only the one that ends in a newline
            // completes it.
            if (buffer[count - 1] == '\n') ::_exit(0);
        }
        ::_exit(count < 0 && errno == EAGAIN ? 12 : 0);
    }
    ::close(output[1]);
    std::string received;
    char buffer[4096];
    // Reads until the end of the pipe, which comes when the child exits because the parent has
    // closed its own writing end. Waiting for the child only afterwards means that it cannot be
    // stuck on a full pipe.
    for (ssize_t count = 0; (count = ::read(output[0], buffer, sizeof(buffer))) > 0;) received.append(buffer, static_cast<size_t>(count));
    ::close(output[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 10) << "cannot become uid " << who.uid;
    EXPECT_NE(WEXITSTATUS(status), 11) << "cannot connect as uid " << who.uid;
    EXPECT_NE(WEXITSTATUS(status), 12) << "no line within ten seconds, the connection left open";
    EXPECT_FALSE(received.empty());
    // The first newline has to be the last character. An empty text would pass this comparison
    // too, since both sides become the largest size_t, which is why emptiness is checked
    // separately above.
    EXPECT_EQ(received.find('\n'), received.size() - 1) << "one line only: " << received;
    return received;
}

TEST_F(ControlServerTest, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto server = Start();
    // The modes alone keep other users out before the server sees them; opening them up here
    // leaves the peer check as the only guard.
    for (const std::string& directory : {m_dir.Path().string(), m_dir.File("run"), Directory()}) ::chmod(directory.c_str(), 0755);
    ::chmod(SocketPath().c_str(), 0666);

    // The child has neither the server's user id nor root's, and no supplementary groups that
    // could let it in.
    const std::string received = AskAs(SocketPath(), {65534, 65534, {}});
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(json::parse(received), Error("permission denied"));
    EXPECT_TRUE(Answers()) << "its own user is still served";
}

// A control server run by another user (uid, gid, no supplementary groups), in a child process
// of its own, until destroyed. Started while this process has no other thread, so the child may
// start threads itself.
class ServerProcess {
public:
    ServerProcess(const std::string& path, uid_t uid, gid_t gid, ControlServerOptions options, FakeBackend& backend) {
        int ready[2];
        // The first pipe tells the parent whether the start succeeded, the second tells the child
        // when to stop. Nothing is written to the second: closing it is the signal.
        if (::pipe(ready) != 0 || ::pipe(m_stop) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_stop[1]);
            char started = '0';
            // Groups go first and the user id last, while the process still has the right to
            // change them. The server is built only afterwards, so the socket it creates belongs
            // to the new user.
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0) {
                ControlServer server(path, backend, options);
                std::string why;
                if (server.Start(&why)) started = '1';
                (void)!::write(ready[1], &started, 1);
                // The read returns when the last writing end is closed, so the child also stops if
                // the parent goes away without running the destructor.
                char ignored;
                (void)!::read(m_stop[0], &ignored, 1);  // until the parent closes its end
                server.Stop();
            } else {
                (void)!::write(ready[1], &started, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_stop[0]);
        char started = '0';
        // A child that ended without reporting closes the pipe, the read returns 0 and the server
        // counts as not started.
        m_bStarted = m_pid > 0 && ::read(ready[0], &started, 1) == 1 && started == '1';
        ::close(ready[0]);
    }
    ~ServerProcess() {
        ::close(m_stop[1]);
        // Waits for the child to be gone, so one case's server has finished before the next case
        // begins.
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    bool Started() const { return m_bStarted; }

private:
    pid_t m_pid = -1;
    int m_stop[2] = {-1, -1};
    bool m_bStarted = false;
};

// The system daemon serves its own user, root, and the members of its socket file's group (its
// own group, or the directory's when the directory hands its group down); the user daemon only
// its own user and root, whatever groups a peer has.
TEST_F(ControlServerTest, PeersAreServedByUidRootOrTheSocketFilesGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve and connect as other users";
    const uid_t kDaemonUid = 4201;
    const gid_t kDaemonGid = 4200, kOtherGroup = 4300;
    // The same peers appear with and without group access: uid 4202, whose primary group is the
    // daemon's 4200, is refused by the private server and served by the group one. When the
    // directory hands down group 4300, a member of 4300 is served and uid 4202 is refused, because
    // the socket file no longer belongs to 4200.
    const struct Case {
        const char* what;
        bool bGroupAccess;
        gid_t inheritedGroup;  // the directory's group handed down to the socket (setgid); 0: none
        Credentials peer;
        bool bServed;
    } cases[] = {
        {"private, the daemon's uid", false, 0, {kDaemonUid, 4999, {}}, true},
        {"private, root", false, 0, {0, 0, {}}, true},
        {"private, the daemon's group as primary", false, 0, {4202, kDaemonGid, {}}, false},
        {"private, the daemon's group as supplementary", false, 0, {4203, 4203, {kDaemonGid}}, false},
        {"group, the daemon's uid", true, 0, {kDaemonUid, 4999, {}}, true},
        {"group, root", true, 0, {0, 0, {}}, true},
        {"group, its primary group", true, 0, {4202, kDaemonGid, {}}, true},
        {"group, among its supplementary groups", true, 0, {4203, 4203, {4301, kDaemonGid, 4302}}, true},
        {"group, other groups only", true, 0, {4204, 4204, {4301, 4302}}, false},
        {"group, no groups at all", true, 0, {4204, 4204, {}}, false},
        {"group handed down, a member of it", true, kOtherGroup, {4205, 4205, {kOtherGroup}}, true},
        {"group handed down, the daemon's group is not it", true, kOtherGroup, {4202, kDaemonGid, {}}, false},
    };
    // Other users have to pass through this directory to reach the sockets below it.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string directory = m_dir.File("case-" + std::to_string(++index));
        const std::string socket = directory + "/netinfod.sock";
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
        // The daemon runs without root's rights, so it has to own the directory in which it
        // creates its socket.
        ASSERT_EQ(::chown(directory.c_str(), kDaemonUid, c.inheritedGroup != 0 ? c.inheritedGroup : kDaemonGid), 0);
        // The setgid bit makes new files take the directory's group instead of that of the process
        // creating them. The mode is set explicitly because the one given to mkdir is reduced by
        // the umask.
        ASSERT_EQ(::chmod(directory.c_str(), c.inheritedGroup != 0 ? 02755 : 0755), 0);
        ControlServerOptions options;
        options.bGroupAccess = c.bGroupAccess;
        ServerProcess server(socket, kDaemonUid, kDaemonGid, options, m_backend);
        ASSERT_TRUE(server.Started());
        struct stat info {};
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        // Read before the chmod below, so this is the mode the server chose itself: the group's
        // bits appear only with group access.
        EXPECT_EQ(info.st_mode & 07777, c.bGroupAccess ? 0660u : 0600u);
        EXPECT_EQ(info.st_uid, kDaemonUid);
        EXPECT_EQ(info.st_gid, c.inheritedGroup != 0 ? c.inheritedGroup : kDaemonGid);
        // The peer check alone decides, not the file's mode.
        ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
        const std::string received = AskAs(socket, c.peer);
        ASSERT_FALSE(received.empty());
        const json answer = json::parse(received, nullptr, false);
        if (c.bServed) {
            // The pid cannot be compared with kStatusAnswer, because this server runs in a child
            // process and reports its own.
            EXPECT_TRUE(answer.value("ok", false) && answer.contains("status")) << received;
        } else {
            EXPECT_EQ(answer, Error("permission denied"));
        }
    }
}

TEST_F(ControlServerTest, CreatesItsDirectoryAndSocketPrivateWhateverTheUmask) {
    // With a umask of 0 nothing is masked away, so private modes can come only from the server.
    // The umask belongs to the whole process, which is why the previous one is put back right
    // after the start.
    const mode_t previous = ::umask(0);
    auto server = Start();
    ::umask(previous);
    EXPECT_EQ(ModeOf(m_dir.File("run")), 0700u);
    EXPECT_EQ(ModeOf(Directory()), 0700u);
    EXPECT_EQ(ModeOf(m_dir.Path().string()), 0700u) << "a directory that was there is left alone";
    struct stat info {};
    ASSERT_EQ(::lstat(SocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(Answers());
}

TEST_F(ControlServerTest, AStaleSocketFileIsReplaced) {
    std::filesystem::create_directories(Directory());
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = AddressOf(SocketPath());
        // Binding creates the socket file, and without a call to listen a connection attempt to it
        // is refused, as after a server that died.
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);  // the file stays, with nobody behind it
    }
    ASSERT_TRUE(std::filesystem::is_socket(SocketPath()));
    auto server = Start();
    EXPECT_TRUE(Answers());
    EXPECT_EQ(ModeOf(SocketPath()), 0600u);
}

TEST_F(ControlServerTest, RefusesToStartOverSomethingThatIsNotASocket) {
    std::filesystem::create_directories(Directory());
    // The cases share one path and run in turn, each building its own obstacle; the removal at the
    // end of the loop clears the way for the next.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a regular file", [&] { WriteFile(SocketPath(), "keep me"); }},
        {"a directory", [&] { std::filesystem::create_directory(SocketPath()); }},
        {"a symbolic link", [&] {
             WriteFile(m_dir.File("target"), "keep me");
             std::filesystem::create_symlink(m_dir.File("target"), SocketPath());
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        make();
        ControlServer server(SocketPath(), m_backend);
        std::string why;
        EXPECT_FALSE(server.Start(&why));
        EXPECT_EQ(why, SocketPath() + " exists and is not a socket");
        // symlink_status looks at the link itself, so the link has to be there still and not just
        // the file it points to.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(SocketPath()))) << "left in place";
        if (!std::filesystem::is_directory(SocketPath())) {
            // For the symbolic link this reads through to the target, so it also shows that
            // nothing was written by way of the link.
            EXPECT_EQ(ReadFile(SocketPath()), "keep me");
        }
        // Stop on a server that never started must not remove a path that the server did not
        // create.
        server.Stop();
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(SocketPath()))) << "not removed by Stop either";
        // Removes the link but not its target, whose content is checked after the loop.
        std::filesystem::remove(SocketPath());
    }
    EXPECT_EQ(ReadFile(m_dir.File("target")), "keep me");
}

TEST_F(ControlServerTest, RefusesToStartWhereAnotherServerAnswersAndNeverTakesItsSocket) {
    auto first = Start();
    ControlServer second(SocketPath(), m_backend);
    std::string why;
    EXPECT_FALSE(second.Start(&why));
    EXPECT_EQ(why, "another server answers on " + SocketPath());
    EXPECT_TRUE(Answers()) << "the first one goes on";

    // Someone removes the socket and a new server takes the path: the old one's Stop leaves it.
    std::filesystem::remove(SocketPath());
    ASSERT_TRUE(second.Start(&why)) << why;
    // The path now names the second server's socket, so removing whatever lies there would cut off
    // a running server.
    first->Stop();
    EXPECT_TRUE(Answers()) << "the old server removed the new one's socket";
    second.Stop();
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}

TEST_F(ControlServerTest, StartRefusesWhatCannotWork) {
    std::string why;
    {
        // The inner block ends this server before the other cases run.
        auto server = Start();
        EXPECT_FALSE(server->Start(&why));
        EXPECT_EQ(why, "the control server is already running");
    }
    // The name alone has 120 characters, and sun_path has room for 107 and the terminator.
    ControlServer tooLong(m_dir.File(std::string(120, 'n')), m_backend);
    EXPECT_FALSE(tooLong.Start(&why));
    EXPECT_NE(why.find("is longer than 107 bytes"), std::string::npos) << why;

    WriteFile(m_dir.File("file"), "");
    // The parent of this path is a regular file, so no directory can be created there.
    ControlServer underAFile(m_dir.File("file/ctl.sock"), m_backend);
    EXPECT_FALSE(underAFile.Start(&why));
    EXPECT_EQ(why, m_dir.File("file") + " is not a directory");
}

TEST_F(ControlServerTest, StopClosesEveryConnectionAndRemovesTheSocket) {
    auto server = Start();
    // Three connections in different states: one that sent nothing, one that waits for events and
    // one in the middle of a line. Stop has to close all of them.
    Connection silent(SocketPath());
    Connection subscriber(SocketPath());
    ASSERT_EQ(subscriber.Ask({{"op", "subscribe"}}).value("ok", false), true);
    Connection partial(SocketPath());
    ASSERT_TRUE(partial.Send(R"({"op":)"));
    // Connections are accepted in the order they arrived, so an answer to this later client shows
    // that the three before it have been accepted.
    ASSERT_TRUE(Answers());

    server->Stop();
    for (Connection* client : {&silent, &subscriber, &partial}) EXPECT_TRUE(client->WaitClosed());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(SocketPath())));
    EXPECT_FALSE(Connection(SocketPath()).Connected());
    server->Publish(1, 4, 1);  // after Stop: nowhere to go, and no harm
    // A second Stop finds nothing left to do, and the object can still be started again
    // afterwards.
    server->Stop();

    std::string why;
    ASSERT_TRUE(server->Start(&why)) << why;
    EXPECT_TRUE(Answers()) << "started again";
    Connection last(SocketPath());
    ASSERT_TRUE(last.Connected());
    server.reset();  // the destructor stops it
    EXPECT_TRUE(last.WaitClosed());
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}

}  // namespace
