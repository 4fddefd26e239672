// The netinfo program as a user runs it: a child process with its exit code, standard output and
// standard error. Its error paths run against no daemon and against a broken one; the rest runs
// against a real netinfod in a network namespace joined to another by a veth pair, with TCP
// traffic across the pair (root only; skipped otherwise).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ControlSocketClient.h"
#include "TestEnv.h"
#include "Units.h"
#include "VethNamespaces.h"
#include "hostcommon/Mutex.h"

// Runs the command-line program as a child process and compares its exit code and text with exact
// expectations: Run sends the output to files, TerminalProcess gives the child a pseudo-terminal
// to type at. BrokenDaemon plays the other end of the control socket from a thread of the test
// process with scripted answers; the CliEndToEnd fixture puts network namespaces, a daemon process
// and generated traffic in its place. The text helpers turn printed tables and screens back into
// lines, words, numbers and frames, and the checks of both fixtures rest on them. Within a test
// the paths Socket() and Settings() stay the same, so a socket file has to be removed before
// another listener can bind there. Figures that move with time are polled with WaitUntil, or read
// again until two readings agree.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
const std::string kPid = std::to_string(getpid());

using test_support::Shell;
using test_support::WaitUntil;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using test_support::Environment;
using test_support::Pointers;
using test_support::Process;

// The code keeps -1 when the program cannot be started. No exit status has that value, so a
// comparison with an expected code fails in that case too, on top of the failure Run records.
struct Result {
    int code = -1;
    std::string out, err;
};

// Lets a failed check end in `<< result` and print the whole outcome of the run: code, standard
// output and standard error, and not just the one field that was compared.
std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << "exit " << r.code << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

// Splits at newlines and drops one carriage return at a line's end, because a terminal turns each
// "\n" the program prints into "\r\n". A final newline opens no further line, while empty lines in
// the middle stay: "a\r\n\nb\n" gives "a", "" and "b". Empty text gives no lines at all, which is
// why some tests check the number of lines before they index.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Splits at runs of blanks, so that a check can name a column by its index however wide the table
// padded it: "  today     16.0 EiB" becomes "today", "16.0", "EiB". A size with a unit takes two
// words.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sizes as the tables print them, in order: "123" (exact bytes) or "1.50 KiB", "2.00 MiB/s".
std::vector<double> Sizes(const std::vector<std::string>& words) {
    // The position in this list is the power of 1024, so the order matters: "MiB" is at index 2
    // and stands for 1024 * 1024 = 1048576 bytes.
    static const std::vector<std::string> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::vector<double> sizes;
    for (size_t i = 0; i < words.size(); ++i) {
        char* end = nullptr;
        const double number = std::strtod(words[i].c_str(), &end);
        // A word counts as a number just when strtod used all of it. "-" converts nothing and
        // leaves `end` at the word's start; "12:40" stops at the colon. Both are passed over, as
        // are names and headings, so a whole table row can be handed in.
        if (end == words[i].c_str() || *end != '\0') continue;
        double size = number;
        if (i + 1 < words.size()) {
            std::string unit = words[i + 1];
            // A speed is read as the size it carries: "KiB/s" becomes "KiB", "B/s" becomes "B".
            // The length test comes first because the comparison starts two characters before the
            // end, which a one-letter unit such as "B" does not have.
            if (unit.size() > 2 && unit.compare(unit.size() - 2, 2, "/s") == 0) unit.resize(unit.size() - 2);
            const auto it = std::find(kUnits.begin(), kUnits.end(), unit);
            if (it != kUnits.end()) {
                // For the words "4.00", "GiB/s" the unit is at index 3, giving 4 * 1024^3 =
                // 4294967296. A number followed by something that is no unit, such as another
                // number, keeps its value as plain bytes.
                size = number * std::pow(1024.0, static_cast<double>(it - kUnits.begin()));
                ++i;
            }
        }
        sizes.push_back(size);
    }
    return sizes;
}

// The local midnight that began the most recent `weekday` (0 Sunday), today included.
int64_t MostRecentWeekday(int weekday) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // Counts the days back to the wanted weekday. On a Wednesday (3) with weekday 0 this is (3 - 0
    // + 7) % 7 = 3 days; with weekday 3 it is 0, today. On a Sunday (0) with weekday 3 it is (0 -
    // 3 + 7) % 7 = 4; without the 7 the remainder would be negative and the date would move
    // forward. The day of the month may drop to zero or below, which mktime turns into a day of
    // the month before.
    t.tm_mday -= (t.tm_wday - weekday + 7) % 7;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    // -1 makes mktime find out itself whether daylight saving time applies at that midnight. The
    // flag localtime_r left belongs to the present moment, and after a clock change during the
    // week it would shift the result by an hour.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

int CurrentYear() {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    return t.tm_year + 1900;
}

int64_t LocalMidnight(int year, int month, int day) {
    // The zeroed struct makes the time of day 00:00:00. The fields count from 1900 and from month
    // 0, so 2000-01-01 is stored as year 100, month 0, day 1; the daylight saving flag is left to
    // mktime, as in MostRecentWeekday.
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

using Client = test_support::ControlSocketClient;

// A refusal as the control socket words it, one JSON object on one line; the newline ends the
// answer for the client. The tests expect the program to print the message after "netinfo: ", so
// "unknown request" comes out as "netinfo: unknown request".
std::string ControlError(const std::string& message) { return json{{"version", 1}, {"ok", false}, {"error", message}}.dump() + "\n"; }

// A Unix socket at `path` that answers every request line with `answer` ("" : closes without
// answering), as a broken daemon would.
class BrokenDaemon {
public:
    // Every request line gets `answer`; an empty one closes the connection at the first line.
    BrokenDaemon(const std::string& path, const std::string& answer)
        : BrokenDaemon(path, [answer](const std::string&) { return answer; }) {
        m_bCloseAtALine = answer.empty();
    }
    // Each request line gets what `respond` makes of it (with its newline).
    BrokenDaemon(const std::string& path, std::function<std::string(const std::string&)> respond) : m_respond(std::move(respond)) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte less than the field is copied, so the path stays
        // terminated. A path longer than the field would be cut, and the socket would then lie at
        // another place than the one the client is told.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // Binding fails when a file already exists at the path, even one that nobody listens on
        // any more. The result is kept for Listening(), which the tests assert before they run the
        // program, so a leftover socket file shows up as that and not as a wrong answer.
        m_bListening = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(m_fd, 8) == 0;
        // The thread starts once the socket listens. A client may connect from that moment on,
        // even before Serve reaches accept4: the connection then waits in the listen queue.
        if (m_bListening) m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: the flag lets Serve leave its loops, the join waits for that, and the
    // descriptor is closed after the thread has stopped using it. Closed earlier, its number could
    // be taken by another file while Serve still polls it. The socket file stays on disk, so a
    // test that puts another daemon at the same path has to remove it.
    ~BrokenDaemon() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
        close(m_fd);
    }
    bool Listening() const { return m_bListening; }

private:
    // Serves one connection at a time; a second client waits in the queue until the first has gone
    // or has been idle for a second. The callback m_respond runs here, beside the test's own
    // thread, so whatever it shares with the test body needs a mutex or an atomic, as the tests
    // that record requests have.
    void Serve() {
        while (!m_bStop) {
            pollfd listener{m_fd, POLLIN, 0};
            // The timeout of 50 ms bounds how long the destructor waits while no client comes. A
            // timeout and an interrupted poll both lead back to the test of m_bStop.
            if (poll(&listener, 1, 50) <= 0) continue;
            const int connection = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Each request line gets the answer, until the client goes or a second passes idle.
            std::string buffer;
            for (;;) {
                pollfd fd{connection, POLLIN, 0};
                // An idle connection is given up after 1000 ms, which also bounds the destructor's
                // wait while a client stays connected. The flag is tested after the wait, since it
                // may have been set meanwhile.
                if (poll(&fd, 1, 1000) <= 0 || m_bStop) break;
                char chunk[4096];
                const ssize_t n = read(connection, chunk, sizeof(chunk));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                // A stream socket keeps no message borders: a request may come in pieces, or
                // several in one read. The bytes therefore gather here until a newline completes a
                // line.
                buffer.append(chunk, static_cast<size_t>(n));
                // With an empty answer the connection closes at the first whole line, so the
                // client has sent its request and then meets the end of the stream in place of a
                // reply.
                if (m_bCloseAtALine && buffer.find('\n') != std::string::npos) break;
                size_t end;
                // Takes the complete lines out one by one and leaves the unfinished rest for the
                // next read: from "a\nb\nc" the callback gets "a", then "b", and "c" stays in the
                // buffer.
                while ((end = buffer.find('\n')) != std::string::npos) {
                    const std::string answer = m_respond(buffer.substr(0, end));
                    buffer.erase(0, end + 1);
                    // MSG_NOSIGNAL turns a client that has gone into an error return. Without it
                    // the write would raise SIGPIPE, whose default action ends the whole test
                    // process. The break leaves the inner loop; the next read then finds the
                    // connection's end.
                    if (send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
                }
            }
            close(connection);
        }
    }

    int m_fd = -1;
    bool m_bListening = false;
    bool m_bCloseAtALine = false;
    std::function<std::string(const std::string&)> m_respond;  // called on the serving thread only
    // Set by the destructor on the test's thread and read by Serve on its own, hence atomic.
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// A process on a pseudo-terminal, its output collected as it comes.
class TerminalProcess {
public:
    // A terminal of `rows` x `columns` (forkpty sets its size as TIOCSWINSZ does).
    TerminalProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, unsigned short rows = 40,
                    unsigned short columns = 160) {
        // The arguments and the environment are prepared before the fork, so that the child has
        // nothing left to do but execvpe. The test process has other threads, and memory allocated
        // in the forked child could wait for ever on a lock that one of them held at that moment.
        const std::vector<std::string> env = Environment(extraEnv);
        std::vector<char*> args = Pointers(argv), envp = Pointers(env);
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        // The child gets the terminal as standard input, output and error, and as its controlling
        // terminal in a session of its own. That is what lets the program see a terminal, ask its
        // questions and receive SIGINT when a test types "\x03".
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            execvpe(args[0], args.data(), envp.data());
            // Reached when execvpe fails, with 127 as shells report a command that cannot be run.
            // _exit leaves out the exit handlers and the buffered output that the child inherited
            // as copies from the test process.
            _exit(127);
        }
        // The output is drained all the time, not when a test asks for it: a terminal holds a
        // limited amount, and a program that redraws its screen would block in a write once that
        // is full.
        if (m_pid > 0) m_reader = std::thread([this] { Read(); });
    }
    ~TerminalProcess() {
        // A process that Wait has collected must not be signalled again, since its number may
        // belong to another process by then. One that is still running is killed without a chance
        // to finish, so a test that needs its orderly end has to type Ctrl-C and call Wait first.
        if (m_pid > 0 && !m_bExited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        // The reader is stopped and joined before the terminal's descriptor closes, as it polls
        // that descriptor; it notices the flag within its 50 ms timeout.
        m_bStop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_master >= 0) close(m_master);
    }
    // The reader thread holds `this`, and the destructor kills a process and closes a descriptor.
    // A copy would do both a second time.
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // Tells that the fork succeeded. A program that could not be executed still counts as started
    // and shows up as exit code 127 from Wait.
    bool Started() const { return m_pid > 0; }
    // Returns a copy taken under the lock, since the reader may append at the same moment. Each
    // call gives everything printed so far, not what is new since the last call.
    std::string Output() {
        hostcommon::MutexLock lock(m_mutex);
        return m_output;
    }
    // Typed at the terminal.
    void Type(const std::string& text) {
        // A short write counts as a failure too. The tests end an answer with "\r", which is what
        // the Enter key sends; the terminal makes a newline of it and echoes the typed characters,
        // so they appear in Output() as well.
        if (write(m_master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "cannot type";
    }
    // Looks for the end of the process every 20 ms, at least once even with zero seconds. The
    // result is its exit code, 128 plus the signal's number when a signal ended it (SIGKILL gives
    // 137), or -1 when it still runs at the deadline; the destructor then kills it. After a result
    // other than -1 the process is collected and a further call cannot find it.
    int Wait(double seconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        do {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Tells the destructor that the process has been collected and must be neither
                // killed nor waited for.
                m_bExited = true;
                Sleep(100);  // the last output
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            Sleep(20);
        } while (Clock::now() < deadline);
        return -1;
    }

private:
    void Read() {
        while (!m_bStop) {
            pollfd fd{m_master, POLLIN, 0};
            const int ready = poll(&fd, 1, 50);
            // An interrupted poll and a timeout both lead back to the test of m_bStop, so a quiet
            // program does not keep the destructor waiting.
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(m_master, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // EIO once the terminal's last user is gone
            // The lock is taken after the read has returned, so Output() never waits for the
            // program to print something.
            hostcommon::MutexLock lock(m_mutex);
            m_output.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_master = -1;
    bool m_bExited = false;
    std::atomic<bool> m_bStop{false};
    hostcommon::Mutex m_mutex;
    std::string m_output GUARDED_BY(m_mutex);
    std::thread m_reader;
};

// What a terminal shows of `output`, its lines without the control sequences (CSI: ESC [ then
// parameters up to a final byte) and carriage returns.
std::string WithoutControls(const std::string& output) {
    std::string text;
    for (size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            // Steps past ESC and "[" before the search for the final byte, because "[" is 0x5B and
            // lies within 0x40 to 0x7E itself. In "\x1b[2Jdevice" the search starts at "2" and
            // stops at "J" (0x4A); the loop's own increment passes that, and "device" remains. A
            // sequence cut off by the end of the output ends the loop.
            i += 2;
            while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
            continue;
        }
        if (output[i] != '\r') text += output[i];
    }
    return text;
}

// The columns a line takes: one per UTF-8 character.
size_t Columns(const std::string& line) {
    // Counts the bytes that are not of the form 10xxxxxx, which in UTF-8 continue a character. The
    // ellipsis the tables cut names with is E2 80 A6: E2 is counted, 80 and A6 are not, so its
    // three bytes make one column.
    return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The lines of `text` wider than 80 columns.
std::vector<std::string> WiderThan80(const std::string& text) {
    // Returns the lines themselves and not just a yes or no, so that comparing with an empty
    // vector prints the offending lines when a check fails. A line of exactly 80 columns is
    // allowed.
    std::vector<std::string> wide;
    for (const std::string& line : Lines(text)) {
        if (Columns(line) > 80) wide.push_back(line);
    }
    return wide;
}

// A daemon's answers at the largest figures: two devices with 15-letter interfaces (one driver
// name too long for any column), a WiFi network of 32 letters, every count 2^64 - 1.
std::string LargestFigures(const std::string& request) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const json ask = json::parse(request);
    // Chooses the answer by the request's "op". An operation not listed below gets the bare
    // success envelope with version and ok.
    const std::string op = ask.value("op", "");
    json answer = {{"version", 1}, {"ok", true}};
    const int64_t start = 1797943210;  // 2026-12-22 12:40 UTC
    if (op == "devices") {
        // 2^64 - 1 bytes are shown as 16.0 EiB, since 2^64 / 2^60 = 16, and a speed of 2^32 - 1 as
        // 4.00 GiB/s. Download plus upload comes to 32.0 EiB, more than 64 bits hold, so the
        // tables' totals also show that the program's sum does not wrap round.
        answer["devices"] = {{{"name", "enp0s31f6abcdef (e1000e)"}, {"interface", "enp0s31f6abcdef"}, {"kind", 4}, {"connected", true},
                              {"profile", "enp0s31f6abcdef"}, {"mac", "0011223344AA"}, {"downloaded", max}, {"uploaded", max},
                              {"download_speed", 4294967295u}, {"upload_speed", 4294967295u}},
                             {{"name", "wlp0s20f3abcdef (a-driver-of-many-words)"}, {"interface", "wlp0s20f3abcdef"}, {"kind", 1},
                              {"connected", true}, {"profile", "A network with a 32-letter SSID!"}, {"mac", ""}, {"downloaded", max},
                              {"uploaded", max}, {"download_speed", 4294967295u}, {"upload_speed", 4294967295u}}};
    } else if (op == "subscribe") {
        // Four plan warnings at once, the last at the largest figures with a name no line holds;
        // and a connection event, which the view does not list.
        answer["subscribed"] = true;
        // 4294967296 of 5368709120 bytes is 4 GiB of 5 GiB, the 80 % the warning names. The events
        // follow the confirmation in the same answer, one JSON object to a line, as a subscription
        // delivers them.
        std::string events;
        for (const char* plan : {"first", "second", "third"}) {
            events += json{{"version", 1}, {"event", "plan"}, {"plan", plan}, {"threshold", 80}, {"used", 4294967296ULL},
                           {"limit", 5368709120ULL}, {"time", start}}.dump() + "\n";
        }
        events += json{{"version", 1}, {"event", "connected"}, {"code", 1}, {"kind", 4}, {"time", start}}.dump() + "\n";
        // The name of 100 letters is longer than a line and has to be cut in the view. 180 seconds
        // after the first three warnings the clock shows 12:43 instead of 12:40, which tells this
        // one apart in the expected text.
        events += json{{"version", 1}, {"event", "plan"}, {"plan", std::string(100, 'n')}, {"threshold", 100}, {"used", max},
                       {"limit", max}, {"time", start + 180}}.dump() + "\n";
        return answer.dump() + "\n" + events;
    } else if (op == "status") {
        // A save time of 0 with ok true is the state before a first save, for which neither
        // `status` nor the live view prints a line.
        answer["status"] = {{"version", "1.2.3"}, {"pid", 4194304}, {"data_directory", "/home/ada/.local/share/netinfo/"},
                            {"save", {{"time", 0}, {"ok", true}, {"error", ""}}}};
    } else if (op == "current") {
        // The answer repeats the kind that was asked for, so that each kind's row gets the same
        // figures. The duration of 4294967295 seconds is 49710 days (4294944000 s) and 23295 s
        // more, shown as "49710d 06h 28m".
        answer["current"] = {{"kind", ask.value("kind", 0)}, {"downloaded", max},  {"uploaded", max},
                             {"download_speed", 4294967295u}, {"upload_speed", 4294967295u}, {"duration", 4294967295u},
                             {"start", start}};
    } else if (op == "usage") {
        json period = {{"downloaded", max}, {"uploaded", max}, {"connected_seconds", 4294967295u}, {"start", start}};
        answer["periods"] = {{"today", period}, {"week", period}, {"month", period}, {"year", period}, {"since", period}};
    } else if (op == "since") {
        // Here the connected time is a 64-bit count, unlike the 32-bit durations of the other
        // answers: 2^64 - 1 seconds are shown as "213503982334601d 07h 00m".
        answer["period"] = {{"kind", 0}, {"downloaded", max}, {"uploaded", max}, {"connected_seconds", max}, {"start", 0}};
    } else if (op == "archive" || op == "top") {
        // Two slots at the largest figures, the second one running.
        const int64_t hour = start - start % 3600, length = op == "top" || ask.value("unit", "") != "hour" ? 86400 : 3600;
        // The second slot is marked as running and carries an estimate, which the tables print as
        // a line of its own below the slot. Its figures equal the slot's, so both lines are at
        // full width.
        const json slots = {{{"start", hour - length}, {"end", hour}, {"received", max}, {"sent", max}, {"seconds", 3600}, {"running", false}},
                            {{"start", hour}, {"end", hour + length}, {"received", max}, {"sent", max}, {"seconds", 3600}, {"running", true},
                             {"estimate", {{"received", max}, {"sent", max}}}}};
        // The answer stands under the name of the operation, "archive" or "top". Just the archive
        // is marked as truncated, which brings up the note about an earlier --end in the hourly
        // view.
        answer[op] = {{"unit", op == "top" ? "day" : ask.value("unit", "")}, {"truncated", op == "archive"}, {"slots", slots},
                      {"first_hour", hour - length}};
    } else if (op == "networks") {
        // The kind -2147483648 is the smallest 32-bit number and with 11 characters the widest
        // one, a kind that has no name; the table has to make room for it beside a 32-letter
        // network name.
        answer["networks"] = {{"period", ask.value("period", "")}, {"begin", start - start % 86400},
                              {"items", {{{"profile", "A network with a 32-letter SSID!"}, {"kind", 1}, {"received", max}, {"sent", max}},
                                         {{"profile", "enp0s31f6abcdef"}, {"kind", -2147483648}, {"received", max}, {"sent", max}}}}};
    } else if (op == "history") {
        answer["total"] = 2;
        answer["offset"] = 0;
        answer["history"] = json::array();
        // A request with limit 0 asks for the total alone, without items. Without a limit in the
        // request the answer behaves as if 500 had been asked for.
        if (ask.value("limit", 500) > 0) {
            // The first item began 400 days before the start, on 2025-11-17 at 12:40, and ended
            // 399 days before it plus a minute, on 11-18 at 12:41. Its length of 86460 seconds is
            // shown as "1d 00h 01m", and its start needs the year. The second item runs, so "now"
            // stands in place of its end.
            answer["history"] = {{{"position", 0}, {"device", "wlp0s20f3abcdef (a-driver-of-many-words)"},
                                  {"profile", "A network with a 32-letter SSID!"}, {"start", start - 86400 * 400},
                                  {"end", start - 86400 * 399 + 60}, {"seconds", 86400 + 60}, {"uploaded", max}, {"downloaded", max},
                                  {"kind", 1}, {"running", false}},
                                 {{"position", 1}, {"device", "enp0s31f6abcdef (e1000e)"}, {"profile", "enp0s31f6abcdef"},
                                  {"start", start}, {"end", start + 60}, {"seconds", 60}, {"uploaded", max}, {"downloaded", max},
                                  {"kind", 4}, {"running", true}}};
        }
    }
    return answer.dump() + "\n";
}

// The live view's frames in the text a view printed: the blocks that begin with its header line
// (a frame on a terminal first clears the screen, which leaves the header at the start of a line).
std::vector<std::string> Frames(const std::string& output) {
    std::vector<std::string> frames;
    std::string current;
    bool bIn = false;
    for (const std::string& raw : Lines(output)) {
        // A redraw puts the clear sequence in front of the header on the same line. What follows
        // the last one is the line's visible part; 4 is the length of ESC, "[", "2" and "J". Text
        // that went through WithoutControls has no such sequence and is taken as it stands.
        const size_t clear = raw.rfind("\x1b[2J");
        const std::string line = clear == std::string::npos ? raw : raw.substr(clear + 4);
        if (line.rfind("device ", 0) == 0) {
            // The header of the next frame proves that the one before it is complete, so that one
            // is stored without a further look. Text before the first header belongs to no frame
            // and is dropped.
            if (bIn) frames.push_back(current);
            current.clear();
            bIn = true;
        }
        if (bIn) current += line + "\n";
    }
    // The last frame counts once its totals are there.
    if (bIn && Contains(current, "totals")) {
        bool bTotalsRow = false;
        const std::vector<std::string> lines = Lines(current);
        for (size_t i = 0; i < lines.size(); ++i) {
            // The last block may be cut off, as the tests read the output while the view still
            // prints. Its "totals" heading has to be followed by a line with text before it
            // counts; without that, a test that waits for a number of frames would go on with half
            // a one.
            if (lines[i].rfind("totals", 0) == 0 && i + 1 < lines.size() && !lines[i + 1].empty()) bTotalsRow = true;
        }
        if (bTotalsRow) frames.push_back(current);
    }
    return frames;
}

// A device's row in a frame: download and upload speed, connection bytes (bytes per second and
// bytes); empty when the device is missing or down.
std::vector<double> DeviceRow(const std::string& frame, const std::string& device) {
    for (const std::string& line : Lines(frame)) {
        // Below "totals" the lines begin with kinds and not with devices, so the search ends
        // there.
        if (line.rfind("totals", 0) == 0) break;
        // The name is cut off first, so that no part of it is taken for a figure; the kind that
        // follows is no number and drops out in Sizes. "adsl  1.00 KiB/s  0 B/s  3.00 MiB  2.00
        // KiB" after the name gives 1024, 0, 3145728 and 2048.
        if (line.rfind(device, 0) == 0) return Sizes(Words(line.substr(device.size())));
    }
    return {};
}

// A kind's connection bytes in a frame's totals (its "total" line, column "connection"); -1 when
// the kind is missing or has no connection.
double ConnectionTotal(const std::string& frame, const std::string& kind) {
    const std::vector<std::string> lines = Lines(frame);
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        // A kind takes three rows, "down", "up" and "total", and just the first of them carries
        // its name; the blank after the name keeps a longer name from matching. The total is thus
        // two lines further on, which the loop's bound i + 2 makes sure is there.
        if (lines[i].rfind(kind + " ", 0) != 0 || lines[i].find("down") == std::string::npos) continue;
        const std::vector<std::string> words = Words(lines[i + 2]);
        // A "-" in the connection column means no connection, told as -1, while a connection that
        // has counted nothing gives 0. Tests that wait for a connection to appear depend on that
        // difference.
        if (words.size() < 2 || words[0] != "total" || words[1] == "-") return -1;
        const std::vector<double> sizes = Sizes(words);
        // The word "total" is no number, so the first size is the first column, the connection;
        // today, week, month and year follow it.
        return sizes.empty() ? -1 : sizes[0];
    }
    return -1;
}

// Runs the program with its data, settings and trace in a temporary directory of the test. The
// daemon, where a test needs one, is up to the test: a BrokenDaemon bound to Socket(), or none at
// all.
class CliProgram : public ::testing::Test {
protected:
    // Builds the command line from m_prefix, the program and the arguments, waits up to `seconds`
    // and reads both outputs back from files. Files take any amount of output, so the child cannot
    // block on a full pipe while the test waits for its end.
    Result Run(const std::vector<std::string>& args, double seconds = 30) {
        std::vector<std::string> argv = m_prefix;
        argv.push_back(NETINFO_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        // The counter is raised here and read again for the error file in the next line, so the
        // first run writes run-1.out and run-1.err. A later run does not overwrite an earlier
        // one's files.
        const std::string out = m_dir.File("run-" + std::to_string(++m_runs) + ".out");
        const std::string err = m_dir.File("run-" + std::to_string(m_runs) + ".err");
        Result result;
        {
            // The inner block ends the Process object before the output files are read.
            Process process(argv, Env(), out, err);
            if (!process.Started()) {
                ADD_FAILURE() << "cannot start " << NETINFO_PROGRAM;
                return result;
            }
            result.code = process.Wait(seconds);
        }
        result.out = ReadFile(out);
        result.err = ReadFile(err);
        return result;
    }
    // netinfo against this test's socket.
    Result Netinfo(const std::vector<std::string>& args, double seconds = 30) {
        // The option goes in front of the command. A test that wants the program to look for a
        // socket by itself, or that runs `config`, which needs none, calls Run directly.
        std::vector<std::string> all = {"--socket", Socket()};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all, seconds);
    }
    // Its standard output as JSON, which must be the only thing on it.
    static json Json(const Result& result) {
        // Parses without exceptions; a text that is not one JSON value from start to end gives a
        // discarded value. A warning or a table line printed next to the JSON therefore fails the
        // check.
        json value = json::parse(result.out, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << result;
        EXPECT_EQ(value.value("version", 0), 1) << result;
        return value;
    }
    // A failure reported as one sentence: one line of "netinfo: ..." on standard error.
    static void ExpectOneSentence(const Result& result) {
        // The assertion leaves just this helper, and the test goes on; it protects the access to
        // lines[0] below. The last check asks for more than 5 characters after "netinfo: ", so a
        // bare prefix does not pass as a sentence.
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result;
        EXPECT_EQ(lines[0].rfind("netinfo: ", 0), 0u) << result;
        EXPECT_GT(lines[0].size(), std::string("netinfo: ").size() + 5) << result;
    }
    std::vector<std::string> Env() const {
        std::vector<std::string> env = {"NETINFO_DATA_DIR=" + m_dir.Path().string() + "/", "NETINFO_SETTINGS=" + Settings(),
                                        "NETINFO_TRACE=" + m_dir.File("trace.log")};
        // What a test puts into m_extraEnv follows the fixed entries. Env() is evaluated at each
        // start of the program, so a test can change it between two runs; a daemon that already
        // runs keeps the environment it was started with.
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        return env;
    }
    // Just a path; the fixture creates neither the socket nor the settings file. A test that
    // writes no settings runs the program without any.
    std::string Socket() const { return m_dir.File("ctl.sock"); }
    std::string Settings() const { return m_dir.File("settings.ini"); }

    TempDir m_dir;
    int m_runs = 0;
    std::vector<std::string> m_extraEnv;
    std::vector<std::string> m_prefix;  // a program that runs netinfo, e.g. with fewer rights
};

// Connecting fails with ENOENT at the path with nothing and with ECONNREFUSED at the file left
// behind. Both mean the same to a user, so both have to give exit 3 and the same advice, with
// nothing on standard output even for --json.
TEST_F(CliProgram, WithoutADaemonEveryDaemonCommandExitsThreeAndSaysHowToStartIt) {
    // A path with nothing at it, and a socket file left behind with nothing listening.
    const std::string stale = m_dir.File("stale.sock");
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Closing a bound Unix socket does not remove its file, which is how the leftover comes
        // about.
        close(fd);
    }
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"usage"}, {"--json", "usage", "--kind", "adsl"}, {"since", "2000-01-01"}, {"history"},
        {"delete", "--yes", "0"}, {"reset", "--yes", "adsl"}, {"watch", "--frames", "2"},
    };
    for (const std::string& socket : {m_dir.File("nothing.sock"), stale}) {
        for (std::vector<std::string> command : commands) {
            // The option and its path take the first two places, so command[2] in the message
            // below is the first word of the command itself. The copy made by the loop keeps the
            // list unchanged for the second path.
            command.insert(command.begin(), {"--socket", socket});
            const Result result = Run(command);
            EXPECT_EQ(result.code, 3) << command[2] << " " << result;
            ExpectOneSentence(result);
            EXPECT_TRUE(Contains(result.err, "`netinfod`")) << result;
            EXPECT_TRUE(result.out.empty()) << result;
        }
    }
}

TEST_F(CliProgram, ASocketThisUserMayNotOpenIsNoMissingDaemon) {
    // A daemon of someone else's: a listening socket without write permission, for a user
    // without the right to override it (root without CAP_DAC_OVERRIDE).
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Socket().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    // Linux asks for write permission on the socket's file to connect. With mode 0 the attempt
    // fails with EACCES although a process listens, which has to be told apart from a missing
    // daemon: exit 1 and the reason, not exit 3.
    ASSERT_EQ(chmod(Socket().c_str(), 0), 0);
    // Root passes over file modes through a capability. A program that root executes gets no
    // capability outside the bounding set, so setpriv takes the two out of that set and the mode
    // applies to netinfo as it does to other users.
    m_prefix = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    for (const std::vector<std::string>& command : {std::vector<std::string>{"status"}, {"watch", "--frames", "1"}}) {
        const Result result = Netinfo(command);
        EXPECT_EQ(result.code, 1) << command[0] << " " << result;
        ExpectOneSentence(result);
        EXPECT_EQ(result.err, "netinfo: may not open " + Socket() + " (Permission denied); it belongs to another user's netinfod.\n");
    }
    close(fd);
}

// Without --socket it asks the user's own daemon; when nothing serves there, the machine's
// (the system service's socket), also when that one refuses this user; else it says the user's
// is not running.
TEST_F(CliProgram, WithoutASocketItAsksTheUsersDaemonElseTheSystemOne) {
    // kStale is a socket file with no listener, as a daemon that died leaves it; kForbidden is a
    // daemon that listens behind a file of mode 0. The first lets the program go on to the next
    // place, the second is reported.
    enum Place { kAbsent, kStale, kServing, kForbidden };
    const std::string runtime = m_dir.File("runtime");
    const std::string own = runtime + "/netinfo/netinfod.sock", system = m_dir.File("system/netinfod.sock");
    std::filesystem::create_directories(runtime + "/netinfo");
    std::filesystem::create_directories(m_dir.File("system"));
    // Makes an answering function for one of the two places. They differ in the data directory
    // alone, so the first line of `status` shows which daemon was asked. `status` asks for the
    // devices as well, hence the second answer.
    const auto daemonAt = [](const std::string& data) {
        return [data](const std::string& request) {
            if (json::parse(request).value("op", "") == "devices") return std::string(R"({"version":1,"ok":true,"devices":[]})") + "\n";
            return R"({"version":1,"ok":true,"status":{"version":"1.2.3","pid":7,"data_directory":")" + data + "\"}}\n";
        };
    };
    const std::string ownHead = "netinfod 1.2.3 running (pid 7), data in /home/ada/.local/share/netinfo/\n";
    const std::string systemHead = "netinfod 1.2.3 running (pid 7), data in /var/lib/netinfo/\n";
    const std::string noDevices = "No devices. Configure one with `netinfo config set devices.<interface> adsl`.\n";
    const struct {
        Place own, system;
        int code;
        std::string out, err;
    } cases[] = {
        {kServing, kServing, 0, ownHead + noDevices, ""},
        {kServing, kAbsent, 0, ownHead + noDevices, ""},
        {kAbsent, kServing, 0, systemHead + noDevices, ""},
        {kStale, kServing, 0, systemHead + noDevices, ""},
        {kAbsent, kForbidden, 1, "",
         "netinfo: may not open " + system + " (Permission denied); the system's netinfod serves the members of the group netinfo "
         "(`sudo usermod -aG netinfo $USER`, then log in again).\n"},
        {kAbsent, kAbsent, 3, "",
         "netinfo: netinfod is not running; start it with `netinfod` (or `systemctl --user start netinfod`).\n"},
        {kStale, kStale, 3, "",
         "netinfo: netinfod is not running; start it with `netinfod` (or `systemctl --user start netinfod`).\n"},
    };
    // Both search paths are steered through the environment: the user's socket is
    // netinfo/netinfod.sock below XDG_RUNTIME_DIR, the system's is named outright. No daemon of
    // the machine running the tests can answer in their place.
    m_extraEnv = {"XDG_RUNTIME_DIR=" + runtime, "NETINFO_SYSTEM_SOCKET=" + system};
    // Root overrides a socket's mode unless it lacks the capability to, as other users do.
    m_prefix = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.own) + " " + std::to_string(c.system));
        std::vector<std::unique_ptr<BrokenDaemon>> daemons;
        for (const auto& [place, path, data] : {std::tuple{c.own, own, "/home/ada/.local/share/netinfo/"},
                                               std::tuple{c.system, system, "/var/lib/netinfo/"}}) {
            if (place == kAbsent) continue;
            // Held by pointer, because a BrokenDaemon contains a thread that refers to the
            // object's address and so cannot move when the vector grows.
            daemons.push_back(std::make_unique<BrokenDaemon>(path, daemonAt(data)));
            ASSERT_TRUE(daemons.back()->Listening());
            if (place == kStale) daemons.pop_back();  // its socket file stays, nobody listens
            // The mode can be set just after the constructor has bound the socket, since the file
            // does not exist before. 0600 for the other places leaves the test's own user its
            // access.
            ASSERT_EQ(chmod(path.c_str(), place == kForbidden ? 0 : 0600), 0);
        }
        const Result result = Run({"status"});
        EXPECT_EQ(result.code, c.code) << result;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        // The daemons stop first, then their files go. The next case binds the same two paths,
        // which a file left there would prevent; removing a path that does not exist is no error.
        daemons.clear();
        std::filesystem::remove(own);
        std::filesystem::remove(system);
    }
}

// Fault: a bad count said CLI11's "Value x not in range 0.000000 to 1797693134862315708…", a
// misspelt command "A subcommand is required", a missing value "--kind: 1 required TEXT missing".
TEST_F(CliProgram, BadArgumentsExitTwoWithOneSentence) {
    const std::string commands =
        "status, usage, since, history, delete, reset, watch, monitor, hours, days, months, years, top, networks, plan, graph, archive, config";
    const std::string help = " (see `netinfo --help`).\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "netinfo: name a command: " + commands + ".\n"},
        {{"frob"}, "netinfo: unknown command \"frob\" (use " + commands + ").\n"},
        {{"hist"}, "netinfo: unknown command \"hist\" (use " + commands + ").\n"},
        {{"stauts"}, "netinfo: unknown command \"stauts\"; did you mean \"status\"?\n"},
        {{"usgae", "--kind", "adsl"}, "netinfo: unknown command \"usgae\"; did you mean \"usage\"?\n"},
        {{"delte", "3"}, "netinfo: unknown command \"delte\"; did you mean \"delete\"?\n"},
        {{"--frobnicate"}, "netinfo: unknown option \"--frobnicate\"" + help},
        {{"--frobnicate", "status"}, "netinfo: unknown option \"--frobnicate\" (see `netinfo status --help`).\n"},
        {{"status", "extra"}, "netinfo: status takes no \"extra\" (see `netinfo status --help`).\n"},
        {{"delete", "1", "--yes", "--force"}, "netinfo: unknown option \"--force\" (see `netinfo delete --help`).\n"},
        {{"--socket"}, "netinfo: --socket needs PATH: netinfod's control socket (default: $XDG_RUNTIME_DIR/netinfo/netinfod.sock, "
                       "else netinfod.sock in the data directory).\n"},
        {{"config"}, "netinfo: name a config command: get, set, list.\n"},
        {{"config", "gte", "store.checkpoint"}, "netinfo: unknown config command \"gte\"; did you mean \"get\"?\n"},
        {{"config", "stauts"}, "netinfo: unknown config command \"stauts\" (use get, set, list).\n"},
        {{"config", "lsit"}, "netinfo: unknown config command \"lsit\"; did you mean \"list\"?\n"},
        {{"config", "get"}, "netinfo: config get needs KEY: uselimit.startweekdate, uselimit.startmonthdate, store.checkpoint, "
                            "http.listen, http.token, devices.<interface> or plan.<NAME>.<key>.\n"},
        {{"config", "set", "uselimit.startweekdate"}, "netinfo: config set needs VALUE: the new value.\n"},
        {{"usage", "--kind", "nonsense"}, "netinfo: unknown kind \"nonsense\" (use dialup, wifi, adsl, other or all).\n"},
        {{"usage", "--kind"}, "netinfo: --kind needs KIND: dialup, wifi, adsl, other or all.\n"},
        {{"history", "--limit"}, "netinfo: --limit needs N: only the last N connections.\n"},
        {{"history", "--kind", "nonsense"}, "netinfo: unknown kind \"nonsense\" (use dialup, wifi, adsl, other or all).\n"},
        {{"history", "--limit", "-1"}, "netinfo: --limit takes a whole number from 0 up (not \"-1\").\n"},
        {{"history", "--limit", "many"}, "netinfo: --limit takes a whole number from 0 up (not \"many\").\n"},
        {{"history", "--limit", "+3"}, "netinfo: --limit takes a whole number from 0 up (not \"+3\").\n"},
        {{"history", "--limit", "2147483648"}, "netinfo: --limit takes a whole number from 0 to 2147483647 (not \"2147483648\").\n"},
        // Fault: 19 digits, past what a long long holds, ended the program with an uncaught exception.
        {{"history", "--limit", "9999999999999999999"},
         "netinfo: --limit takes a whole number from 0 to 2147483647 (not \"9999999999999999999\").\n"},
        {{"history", "--limit", "99999999999999999999"},
         "netinfo: --limit takes a whole number from 0 to 2147483647 (not \"99999999999999999999\").\n"},
        {{"delete"}, "netinfo: delete needs POS: positions as `history` shows them.\n"},
        {{"delete", "abc"}, "netinfo: delete takes positions, whole numbers from 0 up (not \"abc\").\n"},
        {{"delete", "--yes", "-1"}, "netinfo: delete takes positions, whole numbers from 0 up (not \"-1\").\n"},
        {{"delete", "--yes", "1", "2x"}, "netinfo: delete takes positions, whole numbers from 0 up (not \"2x\").\n"},
        {{"reset"}, "netinfo: reset needs KIND: dialup, wifi, adsl, other or all.\n"},
        {{"reset", "--yes", "nonsense"}, "netinfo: unknown kind \"nonsense\" (use dialup, wifi, adsl, other or all).\n"},
        {{"since"}, "netinfo: since needs DATE: local date YYYY-MM-DD; YYYY-MM-DDT00:00 is the same.\n"},
        {{"watch", "--frames", "x"}, "netinfo: --frames takes a whole number from 0 up (not \"x\").\n"},
        {{"watch", "--frames", "-1"}, "netinfo: --frames takes a whole number from 0 up (not \"-1\").\n"},
        {{"monitor", "--frames", "x"}, "netinfo: --frames takes a whole number from 0 up (not \"x\").\n"},
        {{"days", "--begin", "2026-12-25", "--end", "2026-12-24"}, "netinfo: --begin 2026-12-25 is after --end 2026-12-24.\n"},
        {{"hours", "--begin", "2026-12-24T13:01", "--end", "2026-12-24T13:00"},
         "netinfo: --begin 2026-12-24T13:01 is after --end 2026-12-24T13:00.\n"},
        {{"hours", "--begin", "yesterday"}, "netinfo: --begin \"yesterday\" is not a date (use YYYY-MM-DD or YYYY-MM-DDTHH:MM).\n"},
        {{"months", "--end", "2026-02-30"}, "netinfo: --end \"2026-02-30\" is not a date (use YYYY-MM-DD or YYYY-MM-DDTHH:MM).\n"},
        {{"days", "--begin"}, "netinfo: --begin needs DATE: from the slot holding this local date (YYYY-MM-DD or YYYY-MM-DDTHH:MM).\n"},
        {{"years", "--kind", "nonsense"}, "netinfo: unknown kind \"nonsense\" (use dialup, wifi, adsl, other or all).\n"},
        {{"top", "--limit", "1001"}, "netinfo: --limit takes a whole number from 0 to 1000 (not \"1001\").\n"},
        {{"hours", "--limit", "-24"}, "netinfo: --limit takes a whole number from 0 up (not \"-24\").\n"},
        {{"networks", "--period", "decade"}, "netinfo: --period takes day, week, month, year or all (not \"decade\").\n"},
        {{"networks", "--period"}, "netinfo: --period needs PERIOD: day, week, month, year or all.\n"},
        {{"archive"}, "netinfo: name an archive command: prune.\n"},
        {{"archive", "purne"}, "netinfo: unknown archive command \"purne\"; did you mean \"prune\"?\n"},
        {{"archive", "prune"}, "netinfo: archive prune needs --before DATE: local date YYYY-MM-DD or YYYY-MM-DDTHH:MM.\n"},
        {{"archive", "prune", "--yes", "--before", "soon"}, "netinfo: \"soon\" is not a date (use YYYY-MM-DD or YYYY-MM-DDTHH:MM).\n"},
    };
    for (const auto& c : cases) {
        const Result result = Netinfo(c.args);
        std::string text;
        for (const std::string& word : c.args) text += word + " ";
        EXPECT_EQ(result.code, 2) << text << result;
        EXPECT_EQ(result.err, c.err) << text;
        EXPECT_EQ(result.out, "") << text;
    }
    EXPECT_FALSE(std::filesystem::exists(Settings()));
}

// The question names what a reset clears, and a "no" says that nothing was; it comes before
// any request, so no daemon is needed.
TEST_F(CliProgram, ResetOnATerminalSaysWhatItWouldClear) {
    // The second kind is typed as "WiFi" and asked about as "wifi": kinds are matched without
    // regard to case and shown in one spelling. "all" is spelled out, so that the question names
    // the four kinds it would clear.
    const struct {
        std::string kind;
        std::string question;
    } cases[] = {
        {"adsl", "Reset today, this week, this month, this year and since-reset of adsl? [y/N] "},
        {"WiFi", "Reset today, this week, this month, this year and since-reset of wifi? [y/N] "},
        {"all", "Reset today, this week, this month, this year and since-reset of every kind (dialup, wifi, adsl, other)? [y/N] "},
    };
    for (const auto& c : cases) {
        TerminalProcess reset({NETINFO_PROGRAM, "--socket", Socket(), "reset", c.kind}, Env());
        // The answer is typed after the question has appeared. Typed before, its echo would come
        // first and the comparison of the lines below would fail.
        ASSERT_TRUE(WaitUntil([&] { return Contains(reset.Output(), "[y/N]"); }, 10)) << reset.Output();
        reset.Type("n\r");
        EXPECT_EQ(reset.Wait(10), 1) << reset.Output();
        // The "n" behind the question is the terminal's echo, and the echoed Enter ends that line.
        // The exit code 1 tells a script that nothing was reset.
        EXPECT_EQ(Lines(reset.Output()), (std::vector<std::string>{c.question + "n", "Nothing reset."}));
    }
}

// A text in the right form still has to be a day of the calendar, so 2026-02-31 is refused like
// "yesterday". For a date with a time of day other than midnight the message repeats that time and
// offers the date alone, which the command would take.
TEST_F(CliProgram, SinceRefusesWhatIsNoDateAndTimesOfDay) {
    const struct {
        const char* date;
        std::string message;
    } cases[] = {
        {"2026-02-31", "netinfo: \"2026-02-31\" is not a date (use YYYY-MM-DD).\n"},
        {"yesterday", "netinfo: \"yesterday\" is not a date (use YYYY-MM-DD).\n"},
        {"2026-1-1x", "netinfo: \"2026-1-1x\" is not a date (use YYYY-MM-DD).\n"},
        {"2026-13-01", "netinfo: \"2026-13-01\" is not a date (use YYYY-MM-DD).\n"},
        {"", "netinfo: \"\" is not a date (use YYYY-MM-DD).\n"},
        // The history answers by whole days: a minute of the day would be counted from midnight.
        {"2026-12-23T19:59", "netinfo: since counts whole days, the connections that ended on or after a day's start, so it cannot count "
                             "from 19:59 (use since 2026-12-23).\n"},
        {"2026-12-23 00:00:01", "netinfo: since counts whole days, the connections that ended on or after a day's start, so it cannot "
                                "count from 00:00:01 (use since 2026-12-23).\n"},
    };
    for (const auto& c : cases) {
        const Result result = Netinfo({"since", c.date});
        EXPECT_EQ(result.code, 2) << c.date << " " << result;
        EXPECT_EQ(result.err, c.message) << result;
        EXPECT_EQ(result.out, "") << result;
    }
}

TEST_F(CliProgram, ConfigRefusesUnknownKeysAndValuesOutOfRange) {
    // The comment, the section and the spacing are there to be compared byte for byte at the end:
    // a refused value must not even cause a rewrite with the same settings.
    const std::string before = "# mine\n[devices]\neth0 = adsl\n";
    WriteFile(Settings(), before);
    // Each case lists parts the one sentence must contain, here mostly the key and the ends of its
    // range. The first day of the week goes from 0 to 6, that of the month from 0 to 30 and the
    // checkpoint up to 86400 seconds, so 7, 31 and 86401 are the first values past the end.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    } cases[] = {
        {{"uselimit.startweekdate", "7"}, {"uselimit.startweekdate", "0", "6"}},
        {{"uselimit.startweekdate", "-1"}, {"0", "6"}},
        {{"uselimit.startweekdate", "monday"}, {"0", "6"}},
        {{"uselimit.startmonthdate", "31"}, {"uselimit.startmonthdate", "0", "30"}},
        {{"devices.eth0", "cable"}, {"devices."}},
        // Fault: any number was taken, though nothing shows the usage of kind 9.
        {{"devices.eth0", "9"},
         {"netinfo: devices.eth0 takes dialup, wifi, adsl, other (or their numbers 0, 1, 4, 7), ignore, off or none (not \"9\").\n"}},
        {{"devices.eth0", "-4"}, {"(not \"-4\")"}},
        // Fault: "+5" was taken, where the module reads no sign and uses the default.
        {{"store.checkpoint", "+5"}, {"store.checkpoint", "86400"}},
        {{"store.checkpoint", "86401"}, {"store.checkpoint", "86400"}},
        {{"nosuch.key", "1"}, {"nosuch.key"}},
        {{"uselimit.startweekday", "3"}, {"uselimit.startweekday"}},
        {{"startweekdate", "3"}, {"startweekdate"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"config", "set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result result = Run(args);
        EXPECT_EQ(result.code, 2) << c.args[0] << " " << c.args[1] << " " << result;
        ExpectOneSentence(result);
        for (const std::string& word : c.mentions) EXPECT_TRUE(Contains(result.err, word)) << word << " " << result;
    }
    EXPECT_EQ(ReadFile(Settings()), before) << "a refused value leaves the file alone";
}

TEST_F(CliProgram, ConfigGetShowsWhatSetWrote) {
    WriteFile(Settings(), "[devices]\neth0 = adsl\n");
    Result result = Run({"config", "get", "uselimit.startmonthdate"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "0 (default)\n");

    result = Run({"config", "set", "uselimit.startmonthdate", "14"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_TRUE(Contains(result.out, Settings())) << "says which file: " << result;
    // The new section goes to the end behind an empty line, and the lines that were there keep
    // their place and form.
    EXPECT_EQ(ReadFile(Settings()), "[devices]\neth0 = adsl\n\n[uselimit]\nstartmonthdate = 14\n");

    result = Run({"config", "get", "uselimit.startmonthdate"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "14\n");
    result = Run({"--json", "config", "get", "devices.eth0"});
    EXPECT_EQ(result.code, 0) << result;
    const json value = Json(result);
    // "value" is what is in force and "written" the text in the file; they agree here. "source"
    // tells whether the value comes from the file or is the default, and "default" is given in
    // both cases.
    EXPECT_EQ(value, (json{{"key", "devices.eth0"}, {"value", "adsl"}, {"default", "detected"}, {"source", "file"}, {"written", "adsl"},
                           {"file", Settings()}, {"version", 1}}));
}

// Fault: `config get` of a key the file does not set said "(not set)", not what netinfod uses,
// and a hand-edited value netinfod does not take as written was shown as if it did.
TEST_F(CliProgram, ConfigGetShowsTheValueInForce) {
    // The second group shows how a number is read: "3x" gives 3, the digits in front; "Monday"
    // gives 0; 4294967298 is 2^32 + 2 and gives 2, its low 32 bits. The checkpoint is treated
    // otherwise: a text it does not take leaves the default of 60. In these cases the value goes
    // to standard output, the explanation to standard error, and the exit code stays 0.
    const struct {
        std::string line;  // in its section; empty: none
        std::string key, out, err;
    } cases[] = {
        {"", "uselimit.startweekdate", "0 (default)\n", ""},
        {"", "uselimit.startmonthdate", "0 (default)\n", ""},
        {"", "store.checkpoint", "60 (default)\n", ""},
        {"", "devices.eth0", "detected (default)\n", ""},
        {"startweekdate = 3", "uselimit.startweekdate", "3\n", ""},
        {"checkpoint = 0", "store.checkpoint", "0\n", ""},
        {"eth0 = WiFi", "devices.eth0", "wifi\n", ""},
        {"eth0 = 4", "devices.eth0", "adsl\n", ""},
        {"eth0 = off", "devices.eth0", "ignore\n", ""},
        // What the module makes of texts `config set` refuses.
        {"startweekdate = 9", "uselimit.startweekdate", "9\n",
         "uselimit.startweekdate is \"9\" in FILE, outside 0 to 6: netinfod counts with 9 as it stands, not with the default 0"},
        {"startmonthdate = 3x", "uselimit.startmonthdate", "3\n",
         "uselimit.startmonthdate is \"3x\" in FILE, not a whole number from 0 to 30: netinfod reads it as 3"},
        {"startweekdate = Monday", "uselimit.startweekdate", "0\n",
         "uselimit.startweekdate is \"Monday\" in FILE, not a whole number from 0 to 6: netinfod reads it as 0"},
        {"startmonthdate = 4294967298", "uselimit.startmonthdate", "2\n",
         "uselimit.startmonthdate is \"4294967298\" in FILE, not a whole number from 0 to 30: netinfod reads it as 2"},
        {"checkpoint = +5", "store.checkpoint", "60 (default)\n",
         "store.checkpoint is \"+5\" in FILE, not a number of seconds from 0 to 86400: netinfod uses the default 60"},
        {"checkpoint = 86401", "store.checkpoint", "60 (default)\n",
         "store.checkpoint is \"86401\" in FILE, not a number of seconds from 0 to 86400: netinfod uses the default 60"},
        {"eth0 = 9", "devices.eth0", "9\n",
         "devices.eth0 is \"9\" in FILE, a kind without a name: netinfod counts the interface as kind 9, which `netinfo usage` does "
         "not show"},
        {"eth0 = cable", "devices.eth0", "detected (default)\n",
         "devices.eth0 is \"cable\" in FILE, no kind: netinfod finds the interface's kind as if it were not set"},
    };
    for (const auto& c : cases) {
        const std::string section = c.key.substr(0, c.key.find('.'));
        // The section is the part of the key before the dot, "store" for store.checkpoint. The
        // file is written anew for each case, so nothing of the one before is left in it.
        WriteFile(Settings(), c.line.empty() ? "" : "[" + section + "]\n" + c.line + "\n");
        const Result result = Run({"config", "get", c.key});
        EXPECT_EQ(result.code, 0) << c.line << " " << result;
        EXPECT_EQ(result.out, c.out) << c.line;
        std::string err = c.err;
        // FILE in the table stands for the settings path, which is not known until the test runs.
        // It is replaced first, then the prefix and the final full stop are put around the
        // sentence.
        if (!err.empty()) err = "netinfo: " + err.replace(err.find("FILE"), 4, Settings()) + ".\n";
        EXPECT_EQ(result.err, err) << c.line;
    }
}

// `config list`: every number setting and each interface of the file, where its value comes from.
TEST_F(CliProgram, ConfigListShowsEverySetting) {
    WriteFile(Settings(), "[uselimit]\nstartmonthdate = 14\n[devices]\neth0 = adsl\nwlan0 = cable\nETH0 = dialup\n[store]\ncheckpoint = x\n");
    Result result = Run({"config", "list"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "file " + Settings() + "\n"
                          "setting                  value     default   from\n"
                          "uselimit.startweekdate   0         0         default\n"
                          "uselimit.startmonthdate  14        0         file\n"
                          "store.checkpoint         60        60        default\n"
                          "http.listen              off       off       default\n"
                          "http.token               none      none      default\n"
                          "devices.ETH0             dialup    detected  file\n"
                          "devices.wlan0            detected  detected  default\n");
    const std::string warnings =
        "netinfo: store.checkpoint is \"x\" in " + Settings() + ", not a number of seconds from 0 to 86400: netinfod uses the default 60.\n"
        "netinfo: devices.wlan0 is \"cable\" in " + Settings() + ", no kind: netinfod finds the interface's kind as if it were not set.\n";
    EXPECT_EQ(result.err, warnings);

    result = Run({"--json", "config", "list"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.err, warnings);
    const json expected = {
        {"file", Settings()},
        {"version", 1},
        {"settings",
         {{{"key", "uselimit.startweekdate"}, {"value", "0"}, {"default", "0"}, {"source", "default"}},
          {{"key", "uselimit.startmonthdate"}, {"value", "14"}, {"default", "0"}, {"source", "file"}, {"written", "14"}},
          {{"key", "store.checkpoint"}, {"value", "60"}, {"default", "60"}, {"source", "default"}, {"written", "x"}},
          {{"key", "http.listen"}, {"value", "off"}, {"default", "off"}, {"source", "default"}},
          {{"key", "http.token"}, {"value", "none"}, {"default", "none"}, {"source", "default"}},
          {{"key", "devices.ETH0"}, {"value", "dialup"}, {"default", "detected"}, {"source", "file"}, {"written", "dialup"}},
          {{"key", "devices.wlan0"}, {"value", "detected"}, {"default", "detected"}, {"source", "default"}, {"written", "cable"}}}},
    };
    EXPECT_EQ(Json(result), expected);
}

// A plan's keys are edited like any other: in its section, created at the end when missing,
// sections of one NAME being one plan.
TEST_F(CliProgram, ConfigSetsAndGetsAPlansKeys) {
    WriteFile(Settings(), "[devices]\neth0 = adsl\n");
    Result result = Run({"config", "set", "plan.phone-hotspot.limit", "5 GiB"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "Set plan.phone-hotspot.limit = 5 GiB in " + Settings() + "; netinfod takes it within a few seconds.\n");
    EXPECT_EQ(ReadFile(Settings()), "[devices]\neth0 = adsl\n\n[plan phone-hotspot]\nlimit = 5 GiB\n");
    // The second key joins the section that exists. The next call names the plan as
    // "Phone-Hotspot" and still changes the limit in that same section from 5 GiB to 2 GiB, in its
    // place above `warn`; a plan with a new name gets a section at the end.
    ASSERT_EQ(Run({"config", "set", "plan.phone-hotspot.warn", "80%, 95%"}).code, 0);
    ASSERT_EQ(Run({"config", "set", "plan.Phone-Hotspot.limit", "2 GiB"}).code, 0);
    ASSERT_EQ(Run({"config", "set", "plan.cap.limit", "200GB"}).code, 0);
    EXPECT_EQ(ReadFile(Settings()),
              "[devices]\neth0 = adsl\n\n[plan phone-hotspot]\nlimit = 2 GiB\nwarn = 80%, 95%\n\n[plan cap]\nlimit = 200GB\n");

    // Keys a plan does not set are shown with their default. A plan that the file does not have at
    // all answers the same way, with "none" for its limit and exit 0.
    const struct {
        const char* key;
        const char* out;
    } gets[] = {
        {"plan.phone-hotspot.limit", "2 GiB\n"},
        {"plan.PHONE-HOTSPOT.warn", "80%, 95%\n"},
        {"plan.phone-hotspot.period", "month (default)\n"},
        {"plan.phone-hotspot.count", "total (default)\n"},
        {"plan.phone-hotspot.kind", "any (default)\n"},
        {"plan.nosuch.limit", "none (default)\n"},
    };
    for (const auto& c : gets) {
        result = Run({"config", "get", c.key});
        EXPECT_EQ(result.code, 0) << c.key << " " << result;
        EXPECT_EQ(result.out, c.out) << c.key;
        EXPECT_EQ(result.err, "") << c.key;
    }
    result = Run({"--json", "config", "get", "plan.cap.limit"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(Json(result), (json{{"key", "plan.cap.limit"}, {"value", "200GB"}, {"default", "none"}, {"source", "file"},
                                  {"written", "200GB"}, {"file", Settings()}, {"version", 1}}));
}

// Refused as the plans' parser refuses them, in its words, with exit 2 and the file unchanged.
TEST_F(CliProgram, ConfigRefusesWhatAPlanCannotHold) {
    const std::string before = "[plan phone]\nlimit = 5 GiB\n";
    WriteFile(Settings(), before);
    const std::string kKeys = "(a plan's keys are profile, kind, device, period, limit, count and warn)";
    const std::string kName = "(a plan's NAME is 1 to 40 letters, digits, '.', '-' or '_')";
    // The value cases are refused with the reason for the value, the others with the rule for the
    // key. A plan's key is matched with its case, so "Limit" is no setting, although the plan's
    // name may be written in any case. The name of 41 letters is one longer than a name may be.
    const struct {
        std::string key, value, err;
    } cases[] = {
        {"plan.phone.limit", "5 GB/s", "limit \"5 GB/s\" is not a size (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)"},
        {"plan.phone.limit", "0", "limit \"0\" is less than 1 B"},
        {"plan.phone.limit", "", "limit \"\" is not a size (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)"},
        {"plan.phone.period", "fortnight", "period \"fortnight\" is not a period (use day, week, month or total)"},
        {"plan.phone.count", "both", "count \"both\" is not a count (use total, received or sent)"},
        {"plan.phone.warn", "80%, 120%", "warn \"80%, 120%\" is not a list of percents from 1 to 100 (e.g. 80%, 95%)"},
        {"plan.phone.kind", "modem", "kind \"modem\" is not a kind (use dialup, wifi, adsl, other or their numbers 0, 1, 4, 7)"},
        {"plan.phone.device", "a b", "device \"a b\" is not an interface name (at most 15 characters, without blanks or '/')"},
        {"plan.phone.frob", "1", "\"plan.phone.frob\" is not a setting " + kKeys},
        {"plan.phone.Limit", "1", "\"plan.phone.Limit\" is not a setting " + kKeys},
        {"plan.a b.limit", "1", "\"plan.a b.limit\" is not a setting " + kName},
        {"plan.limit", "1", "\"plan.limit\" is not a setting " + kName},
        {"plan." + std::string(41, 'n') + ".limit", "1", "\"plan." + std::string(41, 'n') + ".limit\" is not a setting " + kName},
    };
    for (const auto& c : cases) {
        const Result result = Run({"config", "set", c.key, c.value});
        EXPECT_EQ(result.code, 2) << c.key << " " << result;
        EXPECT_EQ(result.err, "netinfo: " + c.err + ".\n") << c.key;
        EXPECT_EQ(result.out, "") << c.key;
    }
    EXPECT_EQ(ReadFile(Settings()), before) << "a refused value leaves the file alone";
}

// `config list`: each plan's every key, and why netinfod leaves a plan out, once, on its line's key.
TEST_F(CliProgram, ConfigListShowsEachPlansKeys) {
    WriteFile(Settings(), "[plan phone]\nlimit = 5 GiB\nwarn = 80%\n[plan cap]\nperiod = week\n[plan bad]\nlimit = 1\ncount = both\n"
                          "[plan odd]\nlimit = 1\nfrob = 2\n[plan a b]\nlimit = 1\n");
    const Result result = Run({"config", "list"});
    EXPECT_EQ(result.code, 0) << result;
    std::string expected = "file " + Settings() + "\n"
                           "setting                  value  default  from\n"
                           "uselimit.startweekdate   0      0        default\n"
                           "uselimit.startmonthdate  0      0        default\n"
                           "store.checkpoint         60     60       default\n"
                           "http.listen              off    off      default\n"
                           "http.token               none   none     default\n";
    const auto rows = [](const std::string& plan, const std::string& period, const std::string& limit, const std::string& count,
                         const std::string& warn) {
        std::string out;
        const auto row = [&](const std::string& key, const std::string& value, const std::string& byDefault) {
            std::string line = "plan." + plan + "." + key;
            line += std::string(25 - line.size(), ' ') + value;
            line += std::string(32 - line.size(), ' ') + byDefault;
            line += std::string(41 - line.size(), ' ') + (value == byDefault ? "default" : "file");
            out += line + "\n";
        };
        row("profile", "any", "any");
        row("kind", "any", "any");
        row("device", "any", "any");
        row("period", period, "month");
        row("limit", limit, "none");
        row("count", count, "total");
        row("warn", warn, "none");
        return out;
    };
    expected += rows("phone", "month", "5 GiB", "total", "80%") + rows("cap", "week", "none", "total", "none") +
                rows("bad", "month", "1", "both", "none") + rows("odd", "month", "1", "total", "none");
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "netinfo: " + Settings() + " line 4: plan cap: no limit (add one, e.g. limit = 5 GiB); netinfod leaves the plan out.\n"
                          "netinfo: " + Settings() + " line 8: plan bad: count \"both\" is not a count (use total, received or sent); "
                          "netinfod leaves the plan out.\n"
                          "netinfo: " + Settings() + " line 11: plan odd: \"frob\" is not a plan setting (use profile, kind, device, "
                          "period, limit, count or warn); netinfod leaves the plan out.\n");
}

// Fault: `config` scanned the file with rules of its own: with [uselimit] written twice, set
// changed the first section's line while netinfod reads the last; get showed "1 ; Monday"
// where netinfod reads 1.
TEST_F(CliProgram, ConfigReadsAndWritesWhatTheDaemonReads) {
    // The setting stands in the first of two sections with the same name and has a comment behind
    // it. Both are accepted: the sections count as one, and the value ends before the semicolon.
    WriteFile(Settings(), "[uselimit]\nstartweekdate = 1 ; Monday\n\n[devices]\neth0 = adsl\n\n[uselimit]\nstartmonthdate = 2\n");
    Result result = Run({"config", "get", "uselimit.startweekdate"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "1\n");

    // Now both sections set the key and the last one is in force, so that is the line `set` has to
    // change. Changing the first would succeed and have no effect. The comment behind the value
    // and the line's "\r\n" stay as they are.
    WriteFile(Settings(), "[uselimit]\nstartweekdate = 1\n\n[devices]\neth0 = adsl\n\n[uselimit]\nstartweekdate = 3 ; Wednesday\r\n");
    result = Run({"config", "set", "uselimit.startweekdate", "6"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(ReadFile(Settings()), "[uselimit]\nstartweekdate = 1\n\n[devices]\neth0 = adsl\n\n[uselimit]\nstartweekdate = 6 ; Wednesday\r\n");
    result = Run({"config", "get", "uselimit.startweekdate"});
    EXPECT_EQ(result.out, "6\n") << result;
}

// A file netinfod ignores is neither shown as empty nor edited.
TEST_F(CliProgram, ConfigSaysWhenTheDaemonIgnoresTheFile) {
    // A directory at the settings path is something that exists and cannot be read as a file. The
    // exit code is 1 and not 2, since the arguments are in order.
    std::filesystem::create_directory(Settings());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "get", "uselimit.startweekdate"}, {"config", "set", "uselimit.startweekdate", "2"}}) {
        const Result result = Run(args);
        EXPECT_EQ(result.code, 1) << args[1] << " " << result;
        EXPECT_EQ(result.err, "netinfo: " + Settings() + " is ignored by netinfod: is a directory.\n") << args[1];
    }
}

// Fault: `config get` takes any "section.name", so a misspelt key reads as "(not set)" with exit
// 0 where `config set` of the same key says it is not a setting.
TEST_F(CliProgram, ConfigGetRefusesUnknownKeys) {
    // One key with an unknown section, one with a known section and an unknown name in it.
    for (const char* key : {"nosuch.key", "uselimit.startweekday"}) {
        const Result result = Run({"config", "get", key});
        EXPECT_EQ(result.code, 2) << key << " " << result;
        ExpectOneSentence(result);
    }
}

// Not taken: --socket and --json are the program's options and only come before the command
// (as the manual's synopsis shows), so `netinfo usage --json` or `netinfo status --socket PATH`
// is refused as an unexpected argument (exit 2) instead of being taken (here: exit 3, as no
// daemon listens). Enable once they are accepted after the command too.
TEST_F(CliProgram, ProgramOptionsMayFollowTheSubcommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"status", "--socket", Socket()},
        {"--socket", Socket(), "status", "--json"},
        {"--socket", Socket(), "usage", "--kind", "adsl", "--json"},
        {"--socket", Socket(), "history", "--json"},
        {"--socket", Socket(), "since", "2000-01-01", "--json"},
    };
    for (const std::vector<std::string>& command : commands) {
        const Result result = Run(command);
        // Exit 3 means that the option was accepted where it stands and the program went on to
        // look for a daemon; an argument it refuses would give 2. No daemon runs in this test.
        EXPECT_EQ(result.code, 3) << command[0] << " " << command[2] << " " << result;
    }
}

TEST_F(CliProgram, ADaemonThatAnswersGarbageIsAFailureInOneSentence) {
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"--json", "status"}, {"usage", "--kind", "adsl"}, {"since", "2000-01-01"}, {"history"},
        {"delete", "--yes", "0"}, {"reset", "--yes", "adsl"}, {"watch", "--frames", "2"},
    };
    // The answers fail at different steps: text that is no JSON, JSON that is an array or a string
    // instead of an object, a connection closed without an answer, and a refusal that gives no
    // reason.
    for (const char* answer : {"nonsense\n", "[1,2]\n", "\"ok\"\n", "", "{\"version\":1,\"ok\":false}\n"}) {
        BrokenDaemon daemon(Socket(), answer);
        ASSERT_TRUE(daemon.Listening());
        for (const std::vector<std::string>& command : commands) {
            const Result result = Netinfo(command);
            EXPECT_EQ(result.code, 1) << "answer " << json(answer).dump() << ", " << command[0] << " " << result;
            ExpectOneSentence(result);
        }
        // The file is removed while the daemon still runs, which does not disturb the listener. It
        // has to be gone before the next round, where another BrokenDaemon binds the same path.
        std::filesystem::remove(Socket());
    }
}

// An answer that is JSON and "ok" but lacks the fields a command reads (a daemon of another
// version, say) may give defaults or a failure, never a crash.
TEST_F(CliProgram, AnAnswerWithoutItsFieldsDoesNotCrash) {
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"--json", "status"}, {"usage", "--kind", "adsl"}, {"since", "2000-01-01"}, {"history"}, {"watch", "--frames", "1"},
    };
    // The first answer has no fields beyond "ok", the second an "ok" of the wrong type, and in the
    // third the fields are there with wrong types, such as a number where a list belongs.
    for (const char* answer : {"{\"version\":1,\"ok\":true}\n", "{\"version\":1,\"ok\":\"yes\"}\n",
                               "{\"version\":1,\"ok\":true,\"status\":7,\"devices\":3,\"current\":[],\"history\":5,\"period\":[]}\n"}) {
        BrokenDaemon daemon(Socket(), answer);
        ASSERT_TRUE(daemon.Listening());
        for (const std::vector<std::string>& command : commands) {
            const Result result = Netinfo(command);
            // An abort would come out as 134 and so fails here, while both outcomes the program
            // can choose itself are accepted.
            EXPECT_TRUE(result.code == 0 || result.code == 1) << "answer " << answer << command[0] << " " << result;
            EXPECT_LE(Lines(result.err).size(), 1u) << result;
            // AddressSanitizer ends a program with code 1 unless told otherwise, which the check
            // of the code would let pass. Its report on standard error gives it away.
            EXPECT_FALSE(Contains(result.err, "Sanitizer")) << result;
        }
        std::filesystem::remove(Socket());
    }
}

// Fault: `usage` reads each period through the const operator[] of nlohmann::json, which on a
// missing key fails an assertion (abort, exit 134, in a Debug build) and is undefined behaviour
// otherwise; release and sanitizer builds happen to end with a library exception text instead.
TEST_F(CliProgram, UsageWithoutAPeriodDoesNotCrash) {
    // The answer has the object of the periods with one empty period in it: "today" and others are
    // missing altogether, and "week" lacks its fields, so both cases are met in one run.
    BrokenDaemon daemon(Socket(), "{\"version\":1,\"ok\":true,\"periods\":{\"week\":{}}}\n");
    ASSERT_TRUE(daemon.Listening());
    const Result result = Netinfo({"usage", "--kind", "adsl"});
    EXPECT_TRUE(result.code == 0 || result.code == 1) << result;
    EXPECT_LE(Lines(result.err).size(), 1u) << result;
}

// `status` and the live view: one line for a failing save, nothing while saves work.
TEST_F(CliProgram, StatusAndWatchShowAFailingSaveInOneLine) {
    // The save times in the cases are seconds since 1970. With the zone fixed, 1797943402 is shown
    // as 12:43:22 on every machine.
    m_extraEnv = {"TZ=UTC0"};
    const std::string head = "netinfod 1.2.3 running (pid 77), data in /home/ada/.local/share/NetInfo/\n";
    const std::string noDevices = "No devices. Configure one with `netinfo config set devices.<interface> adsl`.\n";
    const std::string failing = "Save failed at 12:43:22: cannot write NetInfo.dat.tmp: No space left on device";
    const std::string table = "device                    kind        down/s        up/s      down        up";
    // No save yet, a save that worked and a save that failed. `status` puts its line below the
    // daemon's, the live view puts it on top, where the heading of the table stands otherwise.
    const struct {
        std::string save;
        std::string status;
        std::string watchTop;
    } cases[] = {
        {R"({"time":0,"ok":true,"error":""})", head + noDevices, table},
        {R"({"time":1797943210,"ok":true,"error":""})", head + noDevices, table},
        {R"({"time":1797943402,"ok":false,"error":"cannot write NetInfo.dat.tmp: No space left on device"})",
         head + failing + "\n" + noDevices, failing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.save);
        // The state of the save is spliced into the answer as JSON text. It is captured by
        // reference, which holds because the table of cases outlives the daemon made for each of
        // them.
        BrokenDaemon daemon(Socket(), [&save = c.save](const std::string& request) {
            const std::string op = json::parse(request).value("op", "");
            if (op == "devices") return std::string(R"({"version":1,"ok":true,"devices":[]})") + "\n";
            // The live view subscribes to events as well; a confirmation without any events lets
            // it go on.
            if (op == "subscribe") return std::string(R"({"version":1,"ok":true,"subscribed":true})") + "\n";
            return R"({"version":1,"ok":true,"status":{"version":"1.2.3","pid":77,)"
                   R"("data_directory":"/home/ada/.local/share/NetInfo/","save":)" + save + "}}\n";
        });
        ASSERT_TRUE(daemon.Listening());
        Result result = Netinfo({"status"});
        EXPECT_EQ(result.code, 0) << result;
        EXPECT_EQ(result.out, c.status);
        result = Netinfo({"watch", "--frames", "1"});
        EXPECT_EQ(result.code, 0) << result;
        // at() throws when the view printed nothing, where an index would read past the end of an
        // empty vector.
        EXPECT_EQ(Lines(result.out).at(0), c.watchTop) << result;
        std::filesystem::remove(Socket());
    }
}

// The live view on an 80 x 24 terminal at the largest figures and with plan warnings: no line
// wraps, the frame fits the screen.
TEST_F(CliProgram, WatchFitsAnEightyByTwentyFourTerminal) {
    m_extraEnv = {"TZ=UTC0"};
    BrokenDaemon daemon(Socket(), LargestFigures);
    ASSERT_TRUE(daemon.Listening());
    // The last two arguments are the terminal's 24 rows and 80 columns, which the program has to
    // find out from the terminal itself.
    TerminalProcess watch({NETINFO_PROGRAM, "--socket", Socket(), "watch", "--frames", "2"}, Env(), 24, 80);
    ASSERT_TRUE(watch.Started());
    ASSERT_EQ(watch.Wait(20), 0) << watch.Output();
    // The control sequences take no room on the screen, so they are removed before the lines are
    // measured.
    const std::string shown = WithoutControls(watch.Output());
    EXPECT_EQ(WiderThan80(shown), std::vector<std::string>()) << shown;
    const std::vector<std::string> frames = Frames(shown);
    ASSERT_EQ(frames.size(), 2u) << shown;
    // The device column has 24 places: "enp0s31f6abcdef (e1000e)" fills them exactly, and the
    // longer name is cut to 23 characters and an ellipsis. The ellipsis takes one column, so the
    // figures behind it still line up.
    std::vector<std::string> frame = {
        "device                    kind        down/s        up/s      down        up",
        "enp0s31f6abcdef (e1000e)  adsl    4.00 GiB/s  4.00 GiB/s  16.0 EiB  16.0 EiB",
        "wlp0s20f3abcdef (a-driv\xE2\x80\xA6  wifi    4.00 GiB/s  4.00 GiB/s  16.0 EiB  16.0 EiB",
        "",
        "totals         connection     today      week     month      year",
        "adsl    down     16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB",
        "        up       16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB",
        "        total    32.0 EiB  32.0 EiB  32.0 EiB  32.0 EiB  32.0 EiB",
        "wifi    down     16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB",
        "        up       16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB  16.0 EiB",
        "        total    32.0 EiB  32.0 EiB  32.0 EiB  32.0 EiB  32.0 EiB",
        "",
        "Ctrl-C to quit.",
    };
    EXPECT_EQ(Lines(frames[0]), frame);
    // The plan warnings that came meanwhile, the last three, under the tables.
    frame.insert(frame.end() - 2, {"",
                                   "12:40 plan second reached 80 % (4.00 GiB of 5.00 GiB)",
                                   "12:40 plan third reached 80 % (4.00 GiB of 5.00 GiB)",
                                   "12:43 plan " + std::string(31, 'n') + "\xE2\x80\xA6 reached 100 % (16.0 EiB of 16.0 EiB)"});
    // Four warnings came and the oldest has made room, so "first" is missing. In the last line the
    // name is cut to 31 letters and an ellipsis: 11 columns before it, 32 for the name and 37
    // behind it make exactly 80.
    EXPECT_EQ(Lines(frames[1]), frame);
    // The frame of 13 lines has grown by an empty line and three warnings to 17.
    EXPECT_LE(frame.size(), 24u);
}

// The tables at the largest figures and with long names: every line within 80 columns (the
// names cut with an ellipsis), every figure whole.
TEST_F(CliProgram, TablesFitEightyColumns) {
    m_extraEnv = {"TZ=UTC0"};
    BrokenDaemon daemon(Socket(), LargestFigures);
    ASSERT_TRUE(daemon.Listening());
    WriteFile(Settings(), "[devices]\nenp0s31f6abcdef = adsl\nwlp0s20f3abcdef = -2147483648\n"
                          "an-interface-name-longer-than-any-the-kernel-takes = wifi\n");
    const std::string cut = "\xE2\x80\xA6";  // the ellipsis
    // The year is left out of a start in the current year.
    std::string recent = CurrentYear() == 2026 ? "12-22 12:40" : "2026-12-22 12:40";
    recent.resize(16, ' ');
    const std::string usage = "16.0 EiB  16.0 EiB  32.0 EiB  49710d 06h 28m  2026-12-22 12:40";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"status"},
         {"netinfod 1.2.3 running (pid 4194304), data in /home/ada/.local/share/netinfo/",
          "device         kind  state      profile             down/s        up/s     total",
          "enp0s31f6abc" + cut + "  adsl  connected  enp0s31f6abcd" + cut + "  4.00 GiB/s  4.00 GiB/s  32.0 EiB",
          "wlp0s20f3abc" + cut + "  wifi  connected  A network wit" + cut + "  4.00 GiB/s  4.00 GiB/s  32.0 EiB",
          "",
          "connection      down        up     total        duration",
          "adsl        16.0 EiB  16.0 EiB  32.0 EiB  49710d 06h 28m",
          "wifi        16.0 EiB  16.0 EiB  32.0 EiB  49710d 06h 28m"}},
        {{"usage", "--kind", "adsl"},
         {"adsl", "  period  downloaded  uploaded     total       connected  since", "  today     " + usage, "  week      " + usage,
          "  month     " + usage, "  year      " + usage, "  reset     " + usage}},
        // Positions, times and figures whole; what is left for the names, shared.
        {{"history"},
         {"pos  start             end            duration      down        up  devi" + cut + "  prof" + cut,
          "  0  2025-11-17 12:40  11-18 12:41  1d 00h 01m  16.0 EiB  16.0 EiB  wlp0" + cut + "  A ne" + cut,
          "  1  " + recent + "  now             running  16.0 EiB  16.0 EiB  enp0" + cut}},
        {{"config", "list"},
         {"file " + Settings(), "setting                                           value        default   from",
          "uselimit.startweekdate                            0            0         default",
          "uselimit.startmonthdate                           0            0         default",
          "store.checkpoint                                  60           60        default",
          "http.listen                                       off          off       default",
          "http.token                                        none         none      default",
          "devices.enp0s31f6abcdef                           adsl         detected  file",
          "devices.wlp0s20f3abcdef                           -2147483648  detected  file",
          "devices.an-interface-name-longer-than-any-the-k" + cut + "  wifi         detected  file"}},
        // The bar in what the figures leave; the running slot's estimate below it.
        {{"hours"},
         {"hour              received      sent     total  # received, = sent",
          "2026-12-22 11:00  16.0 EiB  16.0 EiB  32.0 EiB  ################================",
          "2026-12-22 12:00  16.0 EiB  16.0 EiB  32.0 EiB  ################================",
          "  estimated       16.0 EiB  16.0 EiB  32.0 EiB",
          "Only the newest 2 hours are shown, the most an answer holds; an earlier --end",
          "  shows those before."}},
        {{"top"},
         {"day          received      sent     total  # received, = sent",
          "2026-12-21   16.0 EiB  16.0 EiB  32.0 EiB  ###################==================",
          "2026-12-22   16.0 EiB  16.0 EiB  32.0 EiB  ###################==================",
          "  estimated  16.0 EiB  16.0 EiB  32.0 EiB"}},
        {{"networks"},
         {"Networks, this month (since 2026-12-22 00:00):",
          "network                           kind         received      sent     total",
          "A network with a 32-letter SSID!  wifi         16.0 EiB  16.0 EiB  32.0 EiB",
          "enp0s31f6abcdef                   -2147483648  16.0 EiB  16.0 EiB  32.0 EiB"}},
        {{"since", "2026-01-01"},
         {"Since 2026-01-01 00:00, connections that ended since then (all kinds but WiFi):", "  downloaded  16.0 EiB", "  uploaded    16.0 EiB", "  total       32.0 EiB",
          "  connected   213503982334601d 07h 00m"}},
    };
    for (const auto& c : cases) {
        const Result result = Netinfo(c.args);
        EXPECT_EQ(result.code, 0) << c.args[0] << " " << result;
        EXPECT_EQ(WiderThan80(result.out), std::vector<std::string>()) << result.out;
        EXPECT_EQ(Lines(result.out), c.lines) << c.args[0];
    }
}

// The views ask for whole local slots: --begin from the start of the slot holding it, --end to
// the end of the slot holding it (a date's whole day); each view with its default length.
TEST_F(CliProgram, ViewsAskTheDaemonForWholeSlots) {
    m_extraEnv = {"TZ=UTC0"};
    // The callback appends on the daemon's thread, the test clears and compares on its own, so
    // both take this lock. The mutex and the list are declared before the daemon and are therefore
    // destroyed after its thread has ended.
    hostcommon::Mutex mutex;
    std::vector<json> asked;
    BrokenDaemon daemon(Socket(), [&](const std::string& line) {
        const json request = json::parse(line);
        {
            hostcommon::MutexLock lock(mutex);
            asked.push_back(request);
        }
        const std::string op = request.value("op", "");
        // Every request gets a valid answer without any content, so that the command ends with
        // exit 0; what matters here is the request that was recorded.
        json answer = {{"version", 1}, {"ok", true}};
        if (op == "networks") {
            answer["networks"] = {{"period", request["period"]}, {"items", json::array()}};
        } else {
            answer[op] = {{"unit", request.value("unit", "day")}, {"truncated", false}, {"slots", json::array()}, {"first_hour", 0}};
        }
        return answer.dump() + "\n";
    });
    ASSERT_TRUE(daemon.Listening());
    const int64_t dec20 = 1797724800;  // 2026-12-20T00:00:00Z
    // Slots are closed at the start and open at the end. `days` from 12-20 13:30 to 12-22 becomes
    // 12-20 00:00 to 12-23 00:00, three days; `hours` with 13:30 on both sides becomes 13:00 to
    // 14:00. 1769904000 and 1772323200 are the first of February and of March 2026, around the
    // 15th that was asked for. "--limit 0" and "--kind all" mean no restriction and leave their
    // field out of the request.
    const struct {
        std::vector<std::string> args;
        json request;
    } cases[] = {
        {{"hours"}, {{"op", "archive"}, {"unit", "hour"}, {"contiguous", true}, {"limit", 24}}},
        // From --begin on: all of the range, not the last 30.
        {{"days", "--begin", "2026-12-20T13:30", "--end", "2026-12-22"},
         {{"op", "archive"}, {"unit", "day"}, {"contiguous", true}, {"begin", dec20}, {"end", dec20 + 3 * 86400}}},
        {{"hours", "--begin", "2026-12-20T13:30", "--end", "2026-12-20T13:30", "--limit", "0"},
         {{"op", "archive"}, {"unit", "hour"}, {"contiguous", true}, {"begin", dec20 + 13 * 3600}, {"end", dec20 + 14 * 3600}}},
        {{"hours", "--end", "2026-12-20"}, {{"op", "archive"}, {"unit", "hour"}, {"contiguous", true}, {"limit", 24}, {"end", dec20 + 86400}}},
        {{"months", "--begin", "2026-02-15", "--end", "2026-02-15", "--kind", "adsl", "--device", "eth0", "--profile", "Home"},
         {{"op", "archive"}, {"unit", "month"}, {"contiguous", true}, {"begin", 1769904000}, {"end", 1772323200},
          {"kinds", {4}}, {"device", "eth0"}, {"profile", "Home"}}},
        {{"years", "--kind", "all"}, {{"op", "archive"}, {"unit", "year"}, {"contiguous", true}}},
        {{"top"}, {{"op", "top"}, {"limit", 10}}},
        {{"top", "--limit", "3", "--end", "2026-12-31"}, {{"op", "top"}, {"limit", 3}, {"end", 1798761600}}},
        {{"networks"}, {{"op", "networks"}, {"period", "month"}}},
        {{"graph", "days", "--output", m_dir.File("g.png")}, {{"op", "archive"}, {"unit", "day"}, {"contiguous", true}, {"limit", 31}}},
        {{"graph", "hours", "--begin", "2026-12-20", "--kind", "wifi", "--output", m_dir.File("g.svg")},
         {{"op", "archive"}, {"unit", "hour"}, {"contiguous", true}, {"begin", dec20}, {"kinds", {1}}}},
        {{"graph", "months", "--limit", "6", "--output", m_dir.File("g.png")},
         {{"op", "archive"}, {"unit", "month"}, {"contiguous", true}, {"limit", 6}}},
        {{"networks", "--period", "all", "--kind", "wifi"}, {{"op", "networks"}, {"period", "all"}, {"kinds", {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        {
            hostcommon::MutexLock lock(mutex);
            // Emptied before each run, so the comparison below also shows that a command sends one
            // request and no more.
            asked.clear();
        }
        const Result result = Netinfo(c.args);
        EXPECT_EQ(result.code, 0) << result;
        hostcommon::MutexLock lock(mutex);
        EXPECT_EQ(asked, std::vector<json>{c.request});
    }
}

// netinfo graph writes the file the daemon's slots make, of the size asked; what it cannot draw
// is one sentence.
TEST_F(CliProgram, GraphWritesTheDaemonsSlotsToAFile) {
    m_extraEnv = {"TZ=UTC0"};
    BrokenDaemon daemon(Socket(), [&](const std::string&) {
        const int64_t dec22 = 1797897600;  // 2026-12-22T00:00:00Z
        json slots = json::array();
        for (int i = 0; i < 3; ++i) {
            // Three days with 1, 2 and 3 million bytes received. The third is marked as running
            // and has an estimate, so the drawing has to handle a slot with both.
            json slot = {{"start", dec22 + i * 86400}, {"end", dec22 + (i + 1) * 86400}, {"received", (i + 1) * 1000000},
                         {"sent", 50000}, {"seconds", 0}, {"running", i == 2}};
            if (i == 2) slot["estimate"] = {{"received", 6000000}, {"sent", 100000}};
            slots.push_back(slot);
        }
        return json{{"version", 1}, {"ok", true}, {"archive", {{"unit", "day"}, {"truncated", false}, {"slots", slots}, {"first_hour", dec22}}}}
                   .dump() +
               "\n";
    });
    ASSERT_TRUE(daemon.Listening());
    const std::string png = m_dir.File("days.png");
    Result result = Netinfo({"graph", "days", "--output", png, "--width", "400", "--height", "200"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "Wrote " + png + ": 3 days, 400x200.\n");
    // A PNG's header chunk holds its width and height, big-endian, from byte 16.
    const std::string file = ReadFile(png);
    // The two numbers are read from bytes 16 to 23, so the file must have at least 24.
    ASSERT_GE(file.size(), 24u);
    // The first byte of a PNG is 0x89 and no letter; the name follows it.
    EXPECT_EQ(file.substr(1, 3), "PNG");
    const auto word = [&](size_t at) {
        uint32_t value = 0;
        // Takes the bytes from the highest down. 400 is stored as 00 00 01 90: after the third
        // byte the value is 1, then 1 * 256 + 0x90 (144) = 400. The cast matters for such a byte:
        // 0x90 in a signed char is negative and would set the upper bits of the result.
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(file[at + i]);
        return value;
    };
    EXPECT_EQ(word(16), 400u);
    EXPECT_EQ(word(20), 200u);

    result = Netinfo({"--json", "graph", "days", "--output", m_dir.File("days.svg")});
    ASSERT_EQ(result.code, 0) << result;
    // Without --width and --height the picture has 800x300 pixels. The unit is given back as it
    // was typed, "days", while the daemon is asked for "day".
    EXPECT_EQ(Json(result), (json{{"version", 1},
                                  {"graph", {{"path", m_dir.File("days.svg")}, {"unit", "days"}, {"slots", 3}, {"width", 800}, {"height", 300}}}}));
    EXPECT_EQ(ReadFile(m_dir.File("days.svg")).rfind("<?xml", 0), 0u);

    // An unknown unit is an error in the arguments, exit 2. A file name with another ending, a
    // picture that is too small and a path that cannot be written give exit 1. With a width of 10
    // alone the message names 10x300, the height being the default.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } refusals[] = {
        {{"graph", "weeks"}, 2, "netinfo: graph draws hours, days or months (not \"weeks\").\n"},
        {{"graph", "days", "--output", m_dir.File("days.jpg")}, 1,
         "netinfo: the graph's file name must end in .png or .svg: " + m_dir.File("days.jpg") + ".\n"},
        {{"graph", "days", "--output", png, "--width", "10"}, 1, "netinfo: the graph must be at least 200x100 pixels, not 10x300.\n"},
        {{"graph", "days", "--output", m_dir.File("no/such/dir.png")}, 1,
         "netinfo: cannot write " + m_dir.File("no/such/dir.png") + ": No such file or directory.\n"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.args.back());
        result = Netinfo(r.args);
        EXPECT_EQ(result.code, r.code) << result;
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.out, "");
    }
}

// An empty view says whether the archive is empty or only the filters match nothing; --json
// gives the daemon's answer, --csv its header.
TEST_F(CliProgram, AnEmptyViewSaysWhy) {
    // Written by the test between the runs and read on the daemon's thread, hence atomic. It is
    // the first hour the archive holds; 0 stands for an archive without hours.
    std::atomic<int64_t> firstHour{0};
    BrokenDaemon daemon(Socket(), [&](const std::string& line) {
        const std::string op = json::parse(line).value("op", "");
        json view = {{"unit", "day"}, {"truncated", false}, {"slots", json::array()}, {"first_hour", firstHour.load()}};
        if (op == "networks") view = {{"period", "all"}, {"items", json::array()}};
        return json{{"version", 1}, {"ok", true}, {op, view}}.dump() + "\n";
    });
    ASSERT_TRUE(daemon.Listening());
    const std::string empty = "The archive is empty: netinfod adds to it every hour while a device is connected.\n";
    const std::string none = "No traffic in the archive matches.\n";
    // The answers have no slots in any case, so the first hour decides on the message: 0 means an
    // empty archive, another value that hours exist and none matches. The answer to `networks` has
    // no first hour, and its message is that nothing matches. With --csv the header stays alone,
    // without a sentence that a reader would take for data.
    const struct {
        int64_t firstHour;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {0, {"days"}, empty},
        {0, {"top"}, empty},
        {1797724800, {"days", "--device", "eth9"}, none},
        {1797724800, {"top", "--profile", "Elsewhere"}, none},
        {0, {"networks", "--period", "all"}, "Networks, all of the archive:\n" + none},
        {0, {"hours", "--csv"}, "start,received,sent,total\n"},
        {0, {"networks", "--period", "all", "--csv"}, "profile,kind,received,sent,total\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        firstHour = c.firstHour;
        const Result result = Netinfo(c.args);
        EXPECT_EQ(result.code, 0) << result;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
    const Result result = Netinfo({"--json", "years"});
    EXPECT_EQ(result.code, 0) << result;
    // The JSON form passes the daemon's view on: the unit "day" of the scripted answer comes out
    // unchanged although `years` was called.
    EXPECT_EQ(Json(result), (json{{"version", 1}, {"archive", {{"unit", "day"}, {"truncated", false}, {"slots", json::array()}, {"first_hour", 0}}}}));
}

// A daemon's plans: one under its first warning, one of the whole time past its limit, evaluated
// on 2026-12-25 at 10:00 UTC.
const int64_t kPlansEvaluated = 1798192800;

json HotspotPlan(uint64_t percent) {
    // 5368709120 / 100 is cut to 53687091 before the multiplication. For 42 this makes 2254857822
    // bytes, shown as 2.10 GiB. For 100 it makes 5368709100, 20 bytes below the limit, so there
    // the percent field says 100 while `used` is still just under the limit.
    const uint64_t limit = 5368709120ULL, used = limit / 100 * percent;
    return {{"name", "phone-hotspot"}, {"profile", "MyPhone"}, {"kind", -1}, {"device", ""}, {"period", "month"},
            {"count", "total"}, {"limit", limit}, {"warn", {80, 95}}, {"begin", 1796083200}, {"end", 1798761600},
            {"used", used}, {"percent", percent}, {"remaining", used >= limit ? 0 : limit - used},
            {"projected", used * 2}, {"daily_budget", used >= limit ? 0 : (limit - used) / 7},
            {"reached", percent >= 95 ? json{80, 95} : percent >= 80 ? json{80} : json::array()}};
}

json StickPlan(uint64_t used) {
    // The limit is 1 GiB. 1288490189 bytes make 1288490189 * 100 / 1073741824 = 120 percent, and
    // the excess of 214748365 bytes is the 205 MiB the block shows. A begin and end of 0 mean a
    // plan over the whole time, which has no date to print.
    const uint64_t limit = 1073741824ULL;
    return {{"name", "stick"}, {"profile", ""}, {"kind", 0}, {"device", "wwan0"}, {"period", "total"}, {"count", "sent"},
            {"limit", limit}, {"warn", json::array()}, {"begin", 0}, {"end", 0}, {"used", used}, {"percent", used * 100 / limit},
            {"remaining", used >= limit ? 0 : limit - used}, {"projected", used}, {"daily_budget", 0},
            {"reached", used >= limit ? json{100} : json::array()}};
}

// (Vectors: a braced json of one element would be that element, no array.)
json PlansView(const std::vector<json>& items, const std::vector<json>& problems, const std::string& notifications = "desktop") {
    return {{"evaluated", kPlansEvaluated}, {"evaluated_text", "2026-12-25T10:00:00+00:00"}, {"notifications", notifications},
            {"items", items}, {"problems", problems}};
}

// A daemon that answers "plans" with `view` (and `events` after a subscription).
std::function<std::string(const std::string&)> PlansDaemon(const json& view) {
    // The view is copied into the function, which is still called after PlansDaemon has returned.
    return [view](const std::string& line) {
        const json request = json::parse(line);
        // Refuses whatever is not exactly the one request, so a command that sends more fields or
        // another operation fails its test.
        if (request != json{{"op", "plans"}}) return ControlError("unknown request");
        return json{{"version", 1}, {"ok", true}, {"plans", view}}.dump() + "\n";
    };
}

TEST_F(CliProgram, PlanShowsABlockPerPlanThenThePlansLeftOut) {
    m_extraEnv = {"TZ=UTC0"};
    const json view = PlansView({HotspotPlan(42), StickPlan(1288490189)},
                                {{{"name", "cap"}, {"line", 12}, {"reason", "limit \"5 GB/s\" is not a size (use B, KB, MB, GB, KiB, MiB, GiB)"}}},
                                "no session bus: the system service has no desktop to notify");
    BrokenDaemon daemon(Socket(), PlansDaemon(view));
    ASSERT_TRUE(daemon.Listening());
    Result result = Netinfo({"plan"});
    EXPECT_EQ(result.code, 0) << result;
    // The bar has 24 places: 42 % of 24 is 10.08, hence 10 marks, and 120 % fills it without going
    // over. The plan's own warnings are 80 and 95; the 100 behind them is the limit, which stands
    // there also for a plan without warnings. The plan for the whole time has no projected line.
    // Longer sentences break before column 80 and go on behind two blanks.
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{
        "phone-hotspot: network MyPhone, monthly (from 2026-12-01), total bytes",
        "  used       2.10 GiB of 5.00 GiB, 42 %   [##########..............]",
        "  left       2.90 GiB: 424 MiB a day for the 7 days until 2027-01-01",
        "  projected  4.20 GiB by 2027-01-01 00:00",
        "  warnings   80 %, 95 %, 100 %; none reached",
        "",
        "stick: kind dialup, device wwan0, all time, sent bytes",
        "  used       1.20 GiB of 1.00 GiB, 120 %  [########################]",
        "  left       none: over by 205 MiB",
        "  warnings   100 %; reached 100 %",
        "",
        "plan \"cap\" (line 12) is left out: limit \"5 GB/s\" is not a size (use B, KB, MB,",
        "  GB, KiB, MiB, GiB).",
        "Desktop notifications are off: no session bus: the system service has no desktop",
        "  to notify.",
    })) << result;
    EXPECT_EQ(result.err, "");
    // With --json the view comes out as the daemon gave it, whether the option stands before or
    // after the command.
    result = Netinfo({"plan", "--json"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(Json(result), (json{{"version", 1}, {"plans", view}}));
}

// For scripts: the furthest any plan has gone decides, a limit before a warning.
TEST_F(CliProgram, PlanCheckExitsByTheFurthestPlan) {
    const std::string noPlans = "No plans are set (see [plan NAME] in the settings file).\n";
    const std::vector<json> problem = {{{"name", "cap"}, {"line", 3}, {"reason", "\"limit\" is missing"}}};
    // The exit code is 0 below the first warning, 5 from a warning on and 6 from a limit on: 79 %
    // gives 0, 80 % gives 5. With one plan at 95 % and another at 100 % it is 6. A plan that was
    // left out does not change the code; --check reports it on standard error, so that standard
    // output holds one line per plan, while plain `plan` puts it on standard output.
    const struct {
        const char* what;
        json view;
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {"all under", PlansView({HotspotPlan(79), StickPlan(0)}, {}), {"plan", "--check"}, 0,
         "phone-hotspot 79 % of 5.00 GiB\nstick 0 % of 1.00 GiB\n", ""},
        {"a warning", PlansView({HotspotPlan(80), StickPlan(0)}, {}), {"plan", "--check"}, 5,
         "phone-hotspot 80 % of 5.00 GiB\nstick 0 % of 1.00 GiB\n", ""},
        {"a limit outweighs a warning", PlansView({HotspotPlan(95), StickPlan(1073741824)}, {}), {"plan", "--check"}, 6,
         "phone-hotspot 95 % of 5.00 GiB\nstick 100 % of 1.00 GiB\n", ""},
        {"a plan left out is told aside", PlansView({HotspotPlan(10)}, problem), {"plan", "--check"}, 0,
         "phone-hotspot 10 % of 5.00 GiB\n", "netinfo: plan \"cap\" (line 3) is left out: \"limit\" is missing.\n"},
        {"no plans", PlansView({}, {}), {"plan", "--check"}, 0, noPlans, ""},
        {"no plans, without --check", PlansView({}, {}), {"plan"}, 0, noPlans, ""},
        {"only plans left out", PlansView({}, problem), {"plan"}, 0,
         "plan \"cap\" (line 3) is left out: \"limit\" is missing.\n", ""},
        {"a daemon without plans fails in one sentence", json(), {"plan", "--check"}, 1, "", "netinfo: unknown request\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null view stands for a daemon that does not know the request and refuses it.
        BrokenDaemon daemon(Socket(), c.view.is_null() ? [](const std::string&) { return ControlError("unknown request"); }
                                                       : PlansDaemon(c.view));
        ASSERT_TRUE(daemon.Listening());
        const Result result = Netinfo(c.args);
        EXPECT_EQ(result.code, c.code) << result;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        std::filesystem::remove(Socket());
    }
    // --json still exits by the plans.
    BrokenDaemon daemon(Socket(), PlansDaemon(PlansView({HotspotPlan(100)}, {})));
    ASSERT_TRUE(daemon.Listening());
    const Result result = Netinfo({"--json", "plan", "--check"});
    EXPECT_EQ(result.code, 6) << result;
    EXPECT_EQ(Json(result), (json{{"version", 1}, {"plans", PlansView({HotspotPlan(100)}, {})}}));
}

// Like delete and reset: a question on a terminal, --yes elsewhere; the question comes before
// any request.
TEST_F(CliProgram, ArchivePruneAsksUnlessToldYes) {
    m_extraEnv = {"TZ=UTC0"};
    // Counts the requests, to prove that none is sent before the answer to the question. `deleted`
    // chooses what the daemon replies: a number of rows, or a refusal when it is negative. Both
    // are shared with the daemon's thread.
    std::atomic<int> asks{0};
    std::atomic<int64_t> deleted{12};
    BrokenDaemon daemon(Socket(), [&](const std::string& line) {
        ++asks;
        const json request = json::parse(line);
        // 1767225600 is 2026-01-01 00:00 UTC, what the date on the command line has to become.
        // Another request gets an object without "ok".
        if (request != json{{"op", "archive_prune"}, {"before", 1767225600}}) return std::string("{}\n");
        if (deleted < 0) return std::string(R"({"version":1,"ok":false,"error":"this daemon keeps no archive"})") + "\n";
        return json{{"version", 1}, {"ok", true}, {"deleted", deleted.load()}}.dump() + "\n";
    });
    ASSERT_TRUE(daemon.Listening());
    // Run gives the program no terminal. Without --yes it then refuses and does not wait for an
    // answer that nobody can give.
    Result result = Netinfo({"archive", "prune", "--before", "2026-01-01"});
    EXPECT_EQ(result.code, 1) << result;
    EXPECT_EQ(result.err, "netinfo: not on a terminal; add --yes to delete the archive's hours before 2026-01-01.\n");
    EXPECT_EQ(asks, 0);

    const std::string question = "Delete the archive's hourly rows of the hours before 2026-01-01 00:00? [y/N] ";
    // "n" has to come first: the count of requests is still 0 when the second question appears,
    // which the check in the loop demands for both rounds.
    for (const char* answer : {"n", "y"}) {
        TerminalProcess prune({NETINFO_PROGRAM, "--socket", Socket(), "archive", "prune", "--before", "2026-01-01"}, Env());
        ASSERT_TRUE(WaitUntil([&] { return Contains(prune.Output(), "[y/N]"); }, 10)) << prune.Output();
        EXPECT_EQ(asks, 0);
        prune.Type(std::string(answer) + "\r");
        const bool bYes = answer[0] == 'y';
        EXPECT_EQ(prune.Wait(10), bYes ? 0 : 1) << prune.Output();
        EXPECT_EQ(Lines(prune.Output()),
                  (std::vector<std::string>{question + answer, bYes ? "12 hourly rows before 2026-01-01 deleted." : "Nothing deleted."}));
    }
    // One row is reported in the singular, the twelve before it in the plural.
    deleted = 1;
    result = Netinfo({"archive", "prune", "--before", "2026-01-01", "--yes"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "1 hourly row before 2026-01-01 deleted.\n");
    deleted = -1;
    result = Netinfo({"archive", "prune", "--yes", "--before", "2026-01-01"});
    EXPECT_EQ(result.code, 1) << result;
    EXPECT_EQ(result.err, "netinfo: this daemon keeps no archive\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(CliProgram, StatusSaysWhenTheArchiveFailsAndWhereTheHttpEndpointIs) {
    const std::string head = "netinfod 1.2.3 running (pid 77), data in /d/\n";
    const std::string noDevices = "No devices. Configure one with `netinfo config set devices.<interface> adsl`.\n";
    const struct {
        std::string archive;
        std::string out;
    } cases[] = {
        {"", head + noDevices},  // a daemon from before the archive
        {R"(,"archive":{"path":"/d/archive.sqlite","ok":true,"error":""})", head + noDevices},
        {R"(,"archive":{"path":"/d/archive.sqlite","ok":false,"error":"cannot write /d/archive.sqlite: disk I/O error"})",
         head + "Archive writes fail: cannot write /d/archive.sqlite: disk I/O error\n" + noDevices},
        // The HTTP endpoint: off, serving, or asked for and failed.
        {R"(,"http":{"address":"","error":""})", head + noDevices},
        {R"(,"http":{"address":"127.0.0.1:9466","error":""})", head + "Dashboard and metrics on http://127.0.0.1:9466/\n" + noDevices},
        {R"x(,"http":{"address":"[::1]:9466","error":"cannot listen on [::1]:9466 (Address already in use)"})x",
         head + "No HTTP endpoint: cannot listen on [::1]:9466 (Address already in use)\n" + noDevices},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        BrokenDaemon daemon(Socket(), [&archive = c.archive](const std::string& request) {
            if (json::parse(request).value("op", "") == "devices") return std::string(R"({"version":1,"ok":true,"devices":[]})") + "\n";
            return R"({"version":1,"ok":true,"status":{"version":"1.2.3","pid":77,"data_directory":"/d/",)"
                   R"("save":{"time":0,"ok":true,"error":""})" + archive + "}}\n";
        });
        ASSERT_TRUE(daemon.Listening());
        const Result result = Netinfo({"status"});
        EXPECT_EQ(result.code, 0) << result;
        EXPECT_EQ(result.out, c.out);
        std::filesystem::remove(Socket());
    }
}

TEST_F(CliProgram, ADaemonThatIsBusySaysSo) {
    // The daemon's word "busy" means little to a user. The program puts a sentence in its place
    // that says what to do, where other errors are passed on as they are.
    BrokenDaemon daemon(Socket(), std::string(R"({"version":1,"ok":false,"error":"busy"})") + "\n");
    ASSERT_TRUE(daemon.Listening());
    for (const std::vector<std::string>& command : {std::vector<std::string>{"status"}, {"history"}, {"usage"}}) {
        const Result result = Netinfo(command);
        EXPECT_EQ(result.code, 1) << result;
        EXPECT_EQ(result.err, "netinfo: netinfod serves as many clients as it takes; try again in a moment.\n") << result;
    }
}

// A daemon that pages its history: the program shows it whole, or its end, and reads it again
// when it changes between pages.
TEST_F(CliProgram, HistoryIsReadPageByPage) {
    m_extraEnv = {"TZ=UTC0"};
    std::atomic<int> total{2500};
    std::atomic<int> changeAfter{-1};  // requests until the history loses its oldest item
    hostcommon::Mutex asksMutex;
    std::vector<std::pair<int, int>> asks;  // (offset, limit)
    auto respond = [&](const std::string& line) {
        const json request = json::parse(line);
        // A request without a limit is treated as one for 500 items. What a page really holds is
        // cut further below.
        const int offset = request.value("offset", 0), limit = request.value("limit", 500);
        {
            hostcommon::MutexLock lock(asksMutex);
            asks.emplace_back(offset, limit);
        }
        // With changeAfter at 2 the first request compares 2, the second 1 and the third 0, which
        // lowers the total before that third answer is built. The counter is then -1, and the
        // first condition keeps it from counting on. At its initial -1 the history does not
        // change.
        if (changeAfter.load() >= 0 && changeAfter-- == 0) --total;
        json items = json::array();
        // Pages of 300 at most, as a byte limit would cut them; the start tells items apart.
        for (int i = offset; i < total && i < offset + std::min(limit, 300); ++i) {
            // Item i starts 60 seconds after item i - 1. When the total drops to 2499 the formula
            // shifts by one: position 0 then has the start that position 1 had, as if the oldest
            // item had been removed. Even positions are of kind 4 (adsl), odd ones of kind 1
            // (wifi).
            items.push_back({{"position", i}, {"device", "eth0"}, {"profile", "p"}, {"start", 1797943210 + 60 * (i + 2500 - total)},
                             {"end", 0}, {"seconds", 60}, {"uploaded", 1}, {"downloaded", 2}, {"kind", i % 2 == 0 ? 4 : 1}});
        }
        return json{{"version", 1}, {"ok", true}, {"total", total.load()}, {"offset", offset}, {"history", items}}.dump() + "\n";
    };
    BrokenDaemon daemon(Socket(), respond);
    ASSERT_TRUE(daemon.Listening());
    auto positions = [](const Result& result) {
        std::vector<int> found;
        const json listing = json::parse(result.out);
        for (const json& item : listing["history"]) found.push_back(item["position"]);
        return found;
    };
    auto range = [](int from, int to, int step = 1) {
        std::vector<int> values;
        for (int i = from; i < to; i += step) values.push_back(i);
        return values;
    };

    Result result = Netinfo({"--json", "history"});
    ASSERT_EQ(result.code, 0) << result;
    // Positions without a gap and without a repetition show that the pages were joined where they
    // meet.
    EXPECT_EQ(positions(result), range(0, 2500));
    result = Netinfo({"history"});
    ASSERT_EQ(result.code, 0) << result;
    // A heading and 2500 items. Number 2499 starts 149940 seconds after the first one, on 12-24 at
    // 06:19, which the last line is compared with.
    ASSERT_EQ(Lines(result.out).size(), 2501u);
    // The year is left out of a start in the current year.
    const std::string start = CurrentYear() == 2026 ? "12-24 06:19" : "2026-12-24 06:19";
    // The heading "start" has 5 letters and is filled up to the width of the column, which depends
    // on whether the dates carry their year.
    const std::string blanks(start.size() - 5, ' ');
    EXPECT_EQ(Lines(result.out)[0], " pos  start" + blanks + "  end  duration  down   up  device  profile");
    EXPECT_EQ(Lines(result.out)[2500], "2499  " + start + "  -      1m 00s   2 B  1 B  eth0    p");

    {
        hostcommon::MutexLock lock(asksMutex);
        asks.clear();
    }
    result = Netinfo({"--json", "history", "--limit", "3", "--kind", "adsl"});
    ASSERT_EQ(result.code, 0) << result;
    // The even positions are adsl, and the last three of them below 2500 are 2494, 2496 and 2498.
    EXPECT_EQ(positions(result), (std::vector<int>{2494, 2496, 2498}));
    {
        hostcommon::MutexLock lock(asksMutex);
        // The first request has limit 0 and learns the total. The program then reads the last 1000
        // of the 2500 from 1500 on; as a page holds 300, it goes on at 1800, 2100 and 2400 with
        // what is left of the 1000 as the limit.
        EXPECT_EQ(asks, (std::vector<std::pair<int, int>>{{0, 0}, {1500, 1000}, {1800, 700}, {2100, 400}, {2400, 100}}))
            << "only the pages of the end";
    }

    // The oldest item goes after the third request: the listing starts again, whole.
    changeAfter = 2;
    result = Netinfo({"--json", "history"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(positions(result), range(0, 2499));
    const json items = json::parse(result.out)["history"];
    // The first start is 60 seconds later than before, so the item that was removed is not in the
    // list. Pages from before and after the change must not be mixed.
    EXPECT_EQ(items[0]["start"], 1797943210 + 60) << "the listing of the history as it is now";
}

// The program against a real daemon in namespace A, whose veth (configured as ADSL) leads to
// namespace B.
class CliEndToEnd : public CliProgram {
protected:
    void SetUp() override {
        // The skip ends SetUp and keeps the test's body from running, so the whole fixture passes
        // over a user who is not root. The settings are written last and before any daemon starts,
        // which then finds the interface configured.
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        ASSERT_TRUE(m_net.Make()) << "cannot create the test's network namespaces";
        WriteFile(Settings(), SettingsText());
    }
    // Ends the daemon while its namespace and its directory are still there.
    void TearDown() override { m_daemon.reset(); }

    std::string SettingsText() const { return "# netinfo test\n[devices]\n" + m_ifA + " = adsl\n"; }
    std::string Device() const { return m_ifA + " (Ethernet)"; }

    // A test has to set m_extraEnv before this call, as the daemon gets its environment here. The
    // former daemon is ended first, and its socket file removed, so that the file found afterwards
    // is the new daemon's and the program can connect at once.
    void StartDaemon() {
        m_daemon.reset();
        std::filesystem::remove(Socket());
        m_daemon = m_on.Start(std::string(), {}, m_extraEnv);
        ASSERT_TRUE(std::filesystem::exists(Socket())) << ReadFile(m_dir.File("daemon.out"));
    }
    // Ends the daemon in an orderly way and asks for exit code 0. It needs a running daemon, since
    // it goes through the pointer without a test.
    void StopDaemon() {
        ASSERT_EQ(test_support::NetinfodOnPair::Stop(*m_daemon), 0) << ReadFile(m_dir.File("daemon.out"));
        m_daemon.reset();
    }
    json Ask(const json& request) { return m_on.Ask(request); }
    // Asks the daemon directly, past the program, so that what the program prints can be compared
    // with it. Kind 4 is adsl, the kind the interface is configured as.
    json Periods() { return Ask({{"op", "usage"}, {"kind", 4}})["periods"]; }
    // Sends `bytes` from A to B and waits until the daemon has counted them.
    void Upload(long long bytes) {
        // Needs a running daemon and a connection that is up. The count is compared with "at
        // least", because the interface also carries packet headers and the like. A failed wait
        // leaves this helper and marks the test as failed; the body goes on.
        const uint64_t before = Periods()["today"].value("uploaded", 0ULL);
        m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", bytes);
        ASSERT_TRUE(WaitUntil([&] { return Periods()["today"].value("uploaded", 0ULL) >= before + bytes; }, 10))
            << "not counted: " << Periods().dump();
        Sleep(1500);  // any rest, in the next beats
    }
    // The link down, its connection ended (the module saves as it ends one).
    void LinkDownAndSaved() {
        ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " down"));
        // A start of 0 means that no connection of the kind is up. The default of 1 keeps an
        // answer without that field from passing as the end of the connection.
        ASSERT_TRUE(WaitUntil([&] { return Ask({{"op", "current"}, {"kind", 4}})["current"].value("start", 1) == 0; }, 10))
            << Ask({{"op", "current"}, {"kind", 4}}).dump();
        // Demands exactly one item, so the helper is for tests that have had one connection.
        ASSERT_EQ(Ask({{"op", "history"}})["history"].size(), 1u) << Ask({{"op", "history"}}).dump();
    }
    // The kernel's own count for the interface, a measure independent of the daemon, which the
    // speed in the live view is checked against.
    uint64_t KernelTxBytes() { return m_net.KernelCounters(m_ifA).second; }

    // Members are initialised in the order of their declaration: the network comes first, because
    // m_on and the three references below refer to it.
    test_support::VethNamespaces m_net{"cli", "nc", "169.254.77"};
    const test_support::NetinfodOnPair m_on{m_net, m_dir, NETINFOD_PROGRAM, TRAFFIC_PEER_PROGRAM};
    const std::string& m_nsA = m_net.NamespaceA();
    const std::string& m_nsB = m_net.NamespaceB();
    const std::string& m_ifA = m_net.InterfaceA();
    std::unique_ptr<Process> m_daemon;
};

// Two interfaces configured as one kind: each device shows its own bytes and speeds, the busy
// one what crossed it, the silent one (a veth pair of its own, up, no addresses) next to
// nothing; the kind's today is their sum.
TEST_F(CliEndToEnd, TwoDevicesOfOneKindEachShowTheirOwnTraffic) {
    // The process number keeps the names apart from those of another test run. With three letters
    // and at most seven digits they stay within the 15 characters Linux allows an interface name.
    const std::string silent = "ncs" + std::to_string(getpid()), silentPeer = "ncz" + std::to_string(getpid());
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link add " + silent + " type veth peer name " + silentPeer));
    // A veth end has a carrier only while its peer is up, so both ends are raised.
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + silentPeer + " up") && Shell("ip -n " + m_nsA + " link set " + silent + " up"));
    // The peer lies in the same namespace and would count as a device too; it is set to be
    // ignored, which leaves the two devices the test is about. The daemon reads this when it
    // starts, so the file is written first.
    WriteFile(Settings(), SettingsText() + silent + " = adsl\n" + silentPeer + " = ignore\n");
    StartDaemon();
    m_on.LinkUpAndConnected();
    // An interface that is not listed gives an empty object. The value() calls then return their
    // defaults, so a wait goes on until the device is there.
    const auto deviceNamed = [&](const json& devices, const std::string& interface) {
        for (const json& d : devices) {
            if (d.value("interface", "") == interface) return d;
        }
        return json::object();
    };
    const uint64_t before = deviceNamed(Ask({{"op", "devices"}})["devices"], m_ifA).value("uploaded", 0ULL);
    const long long payload = 3 * 1024 * 1024;
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);
    ASSERT_TRUE(WaitUntil([&] {
        return deviceNamed(Ask({{"op", "devices"}})["devices"], m_ifA).value("uploaded", 0ULL) >= before + payload;
    }, 10)) << Ask({{"op", "devices"}}).dump();
    Sleep(1500);  // the rest of the stream, in the next beats

    json devices, today;
    // Two requests, one beat apart at worst: asked again until no beat falls between them.
    ASSERT_TRUE(WaitUntil([&] {
        devices = Ask({{"op", "devices"}})["devices"];
        today = Periods()["today"];
        const json again = Ask({{"op", "devices"}})["devices"];
        // The day's count was read between two equal readings of the devices, so the three belong
        // together and the sums below can be compared exactly.
        return devices == again;
    }, 10));
    ASSERT_EQ(devices.size(), 2u) << devices.dump();
    const json busy = deviceNamed(devices, m_ifA), quiet = deviceNamed(devices, silent);
    EXPECT_EQ(busy.value("kind", 0), 4);
    EXPECT_EQ(quiet.value("kind", 0), 4);
    EXPECT_GE(busy.value("uploaded", 0ULL), static_cast<uint64_t>(payload + 4096)) << "the payloads and more: " << busy.dump();
    EXPECT_GT(busy.value("downloaded", 0ULL), 0u) << "the acknowledgements: " << busy.dump();
    // An interface without addresses of its own may still send a few frames, such as those of IPv6
    // neighbour discovery. The bound is far below the 3 MiB that crossed the other one.
    EXPECT_LT(quiet.value("downloaded", 0ULL) + quiet.value("uploaded", 0ULL), 1024u) << quiet.dump();
    // The defaults of 1 make a missing speed fail here; with 0 it would pass unnoticed.
    EXPECT_EQ(quiet.value("download_speed", 1ULL) + quiet.value("upload_speed", 1ULL), 0u) << quiet.dump();
    EXPECT_EQ(today.value("uploaded", 0ULL), busy.value("uploaded", 0ULL) + quiet.value("uploaded", 0ULL)) << today.dump();
    EXPECT_EQ(today.value("downloaded", 0ULL), busy.value("downloaded", 0ULL) + quiet.value("downloaded", 0ULL)) << today.dump();

    const Result table = Netinfo({"status"});
    ASSERT_EQ(table.code, 0) << table;
    int lines = 0;
    for (const std::string& line : Lines(table.out)) {
        // With two devices of one kind the table has a further line for the kind as a whole, which
        // begins with "2 devices".
        if (line.rfind(m_ifA + " ", 0) == 0 || line.rfind(silent + " ", 0) == 0 || line.rfind("2 devices ", 0) == 0) ++lines;
    }
    EXPECT_EQ(lines, 3) << "two devices and their kind's line: " << table;
    EXPECT_EQ(WiderThan80(table.out), std::vector<std::string>()) << table;
}

TEST_F(CliEndToEnd, StatusListsTheConnectedDevice) {
    StartDaemon();
    m_on.LinkUpAndConnected();

    const Result table = Netinfo({"status"});
    ASSERT_EQ(table.code, 0) << table;
    EXPECT_TRUE(Contains(table.out, "running (pid " + std::to_string(m_daemon->Pid()) + ")")) << table;
    EXPECT_TRUE(Contains(table.out, m_dir.Path().string())) << "the data directory: " << table;
    // The checks in the loop run for matching lines alone; without this flag a table that leaves
    // the device out would pass.
    bool bListed = false;
    for (const std::string& line : Lines(table.out)) {
        if (!Contains(line, Device())) continue;
        bListed = true;
        EXPECT_TRUE(Contains(line, "adsl")) << line;
        EXPECT_TRUE(Contains(line, "connected")) << line;
        EXPECT_TRUE(Contains(line, "B/s")) << "speeds: " << line;
    }
    EXPECT_TRUE(bListed) << table;

    const Result machine = Netinfo({"--json", "status"});
    ASSERT_EQ(machine.code, 0) << machine;
    const json status = Json(machine);
    EXPECT_EQ(status.value("running", false), true);
    for (const char* field : {"version", "pid", "data_directory", "started_at", "started_at_text"}) {
        EXPECT_TRUE(status["status"].contains(field)) << field << " " << status.dump();
    }
    EXPECT_EQ(status["status"].value("pid", 0), m_daemon->Pid());
    // Asserted before the element is used, as reading index 0 of an empty array through a const
    // reference would be undefined.
    ASSERT_EQ(status["devices"].size(), 1u) << status.dump();
    const json& device = status["devices"][0];
    for (const char* field : {"name", "interface", "kind", "connected", "profile", "mac"}) {
        EXPECT_TRUE(device.contains(field)) << field << " " << device.dump();
    }
    EXPECT_EQ(device.value("name", ""), Device());
    EXPECT_EQ(device.value("interface", ""), m_ifA);
    EXPECT_EQ(device.value("kind", -1), 4);
    EXPECT_EQ(device.value("connected", false), true);
    EXPECT_EQ(device.value("profile", ""), m_ifA);
    // Twelve hexadecimal digits without separators between the bytes.
    EXPECT_EQ(device.value("mac", "").size(), 12u);
    ASSERT_EQ(status["current"].size(), 1u) << status.dump();
    const json& current = status["current"][0];
    for (const char* field : {"kind", "downloaded", "uploaded", "download_speed", "upload_speed", "download_peak", "upload_peak",
                              "duration", "start", "start_text"}) {
        EXPECT_TRUE(current.contains(field)) << field << " " << current.dump();
    }
    EXPECT_EQ(current.value("kind", -1), 4);
    EXPECT_NE(current.value("start", 0LL), 0);
}

TEST_F(CliEndToEnd, UsageShowsWhatWasSentInEveryPeriod) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    Sleep(1500);  // the rest of the first bytes, in the next beats
    const json before = Periods();
    const uint64_t sentBefore = KernelTxBytes();
    const long long payload = 8LL * 1024 * 1024;
    Upload(payload);
    const uint64_t sent = KernelTxBytes() - sentBefore;
    ASSERT_GT(sent, static_cast<uint64_t>(payload));

    const Result machine = Netinfo({"--json", "usage", "--kind", "adsl"});
    ASSERT_EQ(machine.code, 0) << machine;
    const json usage = Json(machine)["usage"];
    ASSERT_EQ(usage.size(), 1u) << "adsl only: " << usage.dump();
    const json periods = usage["adsl"];
    for (const char* period : {"today", "week", "month", "year", "since"}) {
        const json& p = periods[period];
        for (const char* field : {"kind", "downloaded", "uploaded", "connected_seconds", "start", "start_text"}) {
            EXPECT_TRUE(p.contains(field)) << period << "." << field << " " << p.dump();
        }
        // Every period began with this connection: each holds the link's bytes since then.
        const uint64_t counted = p.value("uploaded", 0ULL) - before[period].value("uploaded", 0ULL);
        EXPECT_EQ(counted, sent) << period << ": the kernel's counter moved by " << sent;
    }

    // The table with exact counts shows the daemon's numbers: taken while they stood still.
    Result exact;
    json settled;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const json first = Periods();
        exact = Netinfo({"usage", "--kind", "adsl", "--bytes"});
        settled = Periods();
        if (first == settled) break;
    }
    ASSERT_EQ(exact.code, 0) << exact;
    int rows = 0;
    for (const std::string& line : Lines(exact.out)) {
        const std::vector<std::string> words = Words(line);
        if (words.size() < 4) continue;
        const std::string period = words[0] == "reset" ? "since" : words[0];
        if (!settled.contains(period)) continue;
        ++rows;
        const uint64_t down = settled[period].value("downloaded", 0ULL), up = settled[period].value("uploaded", 0ULL);
        EXPECT_EQ(words[1], std::to_string(down)) << line;
        EXPECT_EQ(words[2], std::to_string(up)) << line;
        EXPECT_EQ(words[3], std::to_string(down + up)) << line;
    }
    EXPECT_EQ(rows, 5) << exact;

    const Result iec = Netinfo({"usage", "--kind", "adsl"});
    ASSERT_EQ(iec.code, 0) << iec;
    rows = 0;
    for (const std::string& line : Lines(iec.out)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty() || !(words[0] == "today" || words[0] == "week" || words[0] == "month" || words[0] == "year" || words[0] == "reset")) {
            continue;
        }
        ++rows;
        ASSERT_GE(words.size(), 5u) << line;
        EXPECT_EQ(words[4], "MiB") << "the upload in MiB: " << line;
        const std::string period = words[0] == "reset" ? "since" : words[0];
        EXPECT_EQ(words[3] + " " + words[4], netinfo_cli::FormatBytes(settled[period].value("uploaded", 0ULL))) << line;
    }
    EXPECT_EQ(rows, 5) << iec;

    const Result all = Netinfo({"--json", "usage"});
    ASSERT_EQ(all.code, 0) << all;
    const json kinds = Json(all)["usage"];
    for (const char* kind : {"dialup", "wifi", "adsl", "other"}) EXPECT_TRUE(kinds.contains(kind)) << kind << " " << kinds.dump();
    EXPECT_EQ(kinds["wifi"]["today"].value("uploaded", 1ULL), 0u) << "only the ADSL kind carried it";
}

// A size as the tables show it, below 1 MiB: three significant digits.
std::string SmallSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const double kib = static_cast<double>(bytes) / 1024;
    char text[32];
    // The limits lie where rounding would add a digit. 10236 bytes are 9.996 KiB, which "%.2f"
    // would print as 10.00; from 9.995 on one decimal is used, giving "10.0 KiB". From 99.95 on
    // there is none, so 102400 bytes are "100 KiB". 1536 bytes are "1.50 KiB".
    std::snprintf(text, sizeof(text), kib < 9.995 ? "%.2f KiB" : kib < 99.95 ? "%.1f KiB" : "%.0f KiB", kib);
    return text;
}

// A UTC time (the tests' netinfo runs with TZ=UTC0) in `format`.
std::string Utc(int64_t seconds, const char* format) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), format, &utc);
    return text;
}

// Right aligned as the tables print figures: "9s" in a width of 8 gets six blanks in front. A text
// wider than the column is returned whole; the comparison also keeps the unsigned subtraction from
// wrapping. Left does the same with the blanks behind.
std::string Right(const std::string& text, size_t width) { return std::string(width > text.size() ? width - text.size() : 0, ' ') + text; }
std::string Left(const std::string& text, size_t width) { return text + std::string(width > text.size() ? width - text.size() : 0, ' '); }

// The item of a connection that runs is there from its first beat, under its device, and ends
// "now"; once the connection has ended, at its last beat.
TEST_F(CliEndToEnd, HistoryShowsTheRunningConnectionUnderItsDeviceFromItsFirstBeat) {
    m_extraEnv = {"TZ=UTC0"};
    StartDaemon();
    m_on.LinkUpAndConnected();
    // The saved file does not hold the item yet, so what the program lists next comes from the
    // daemon's memory and not from the disk.
    ASSERT_FALSE(Contains(ReadFile(m_dir.File("NetInfo.dat")), "<item")) << "the item is not saved yet";
    // The text beside the daemon's item, taken while the figures stood still.
    const auto listing = [&](json* item) {
        Result text;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const json before = Json(Netinfo({"--json", "history"}))["history"];
            text = Netinfo({"history"});
            const json after = Json(Netinfo({"--json", "history"}))["history"];
            if (before == after && after.size() == 1) {
                *item = after[0];
                break;
            }
            Sleep(300);
        }
        return text;
    };
    // The item's line: position, start, end, duration, bytes, device (a wired profile is its
    // interface, not repeated).
    const auto expected = [&](const json& item, const std::string& end, const std::string& duration) {
        const int64_t start = item.value("start", 0LL);
        const std::string when = Utc(start, CurrentYear() == std::stoi(Utc(start, "%Y")) ? "%m-%d %H:%M" : "%Y-%m-%d %H:%M");
        const std::string down = SmallSize(item.value("downloaded", 0ULL)), up = SmallSize(item.value("uploaded", 0ULL));
        // A column is as wide as its heading or its cell, whichever is longer: "end" has 3
        // letters, "down" 4 and "up" 2. The duration's heading has 8, which is more than "running"
        // or a few seconds need.
        const size_t endWidth = std::max<size_t>(3, end.size()), downWidth = std::max<size_t>(4, down.size()),
                     upWidth = std::max<size_t>(2, up.size());
        return std::vector<std::string>{
            "pos  " + Left("start", when.size()) + "  " + Left("end", endWidth) + "  duration  " + Right("down", downWidth) + "  " +
                Right("up", upWidth) + "  device",
            "  0  " + when + "  " + Left(end, endWidth) + "  " + Right(duration, 8) + "  " + Right(down, downWidth) + "  " +
                Right(up, upWidth) + "  " + Device()};
    };

    json item;
    Result result = listing(&item);
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(item.value("device", ""), Device()) << item.dump();
    EXPECT_EQ(item.value("running", false), true) << item.dump();
    EXPECT_EQ(Lines(result.out), expected(item, "now", "running"));

    LinkDownAndSaved();
    result = listing(&item);
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(item.value("running", true), false) << item.dump();
    const int64_t start = item.value("start", 0LL), end = item.value("end", 0LL);
    // An end on the day of the start is shown as a time alone, otherwise with month and day. Both
    // days are taken in UTC, the zone the program runs with, so a test that runs across midnight
    // still expects the right form.
    const std::string ended = Utc(end, Utc(start, "%F") == Utc(end, "%F") ? "%H:%M" : "%m-%d %H:%M");
    const uint64_t seconds = item.value("seconds", 0ULL);
    // Below a minute the duration is a plain number of seconds, such as "9s", which is what the
    // line below expects.
    ASSERT_LT(seconds, 60u) << item.dump();
    EXPECT_EQ(Lines(result.out), expected(item, ended, std::to_string(seconds) + "s"));
}

// `usage` leaves out the kinds that counted nothing, says so when that is every kind, and shows
// each kind's since-reset start ("other" too, which had none before its first traffic).
TEST_F(CliEndToEnd, UsageLeavesOutTheKindsThatCountedNothing) {
    m_extraEnv = {"TZ=UTC0"};
    StartDaemon();
    Result result = Netinfo({"usage"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "No traffic counted yet (--all shows every kind).\n");

    const json usage = Json(Netinfo({"--json", "usage"}))["usage"];
    // Builds the seven lines of a kind without traffic: its name, the heading and five periods.
    // The first four periods have no start yet and show "-"; the time of the last reset is taken
    // from the daemon's JSON, as it depends on when the daemon started.
    const auto block = [&](const char* kind) {
        const int64_t start = usage[kind]["since"].value("start", 0LL);
        return std::vector<std::string>{kind,
                                        "  period  downloaded  uploaded  total  connected  since",
                                        "  today          0 B       0 B    0 B         0s  -",
                                        "  week           0 B       0 B    0 B         0s  -",
                                        "  month          0 B       0 B    0 B         0s  -",
                                        "  year           0 B       0 B    0 B         0s  -",
                                        "  reset          0 B       0 B    0 B         0s  " + Utc(start, "%Y-%m-%d %H:%M")};
    };
    for (const char* kind : {"dialup", "wifi", "adsl", "other"}) {
        EXPECT_NE(usage[kind]["since"].value("start", 0LL), 0) << kind << " has a since-reset start: " << usage.dump();
    }
    result = Netinfo({"usage", "--kind", "other"});
    EXPECT_EQ(Lines(result.out), block("other")) << "a kind named is shown";
    result = Netinfo({"usage", "--all"});
    std::vector<std::string> all;
    for (const char* kind : {"dialup", "wifi", "adsl", "other"}) {
        const std::vector<std::string> lines = block(kind);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(Lines(result.out), all);

    m_on.LinkUpAndConnected();
    Upload(4096);
    result = Netinfo({"usage"});
    const std::vector<std::string> lines = Lines(result.out);
    // Seven lines are one block, so the other three kinds are left out once one of them has
    // traffic.
    ASSERT_EQ(lines.size(), 7u) << "ADSL alone: " << result;
    EXPECT_EQ(lines[0], "adsl");
}

TEST_F(CliEndToEnd, HistoryListsTheConnectionAndNamesItsDeviceOnceItEnds) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    const long long payload = 2LL * 1024 * 1024;
    Upload(payload);

    Result result = Netinfo({"--json", "history"});
    ASSERT_EQ(result.code, 0) << result;
    json history = Json(result)["history"];
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0].value("kind", -1), 4);
    EXPECT_EQ(history[0].value("profile", ""), m_ifA);

    LinkDownAndSaved();
    result = Netinfo({"--json", "history"});
    ASSERT_EQ(result.code, 0) << result;
    history = Json(result)["history"];
    // Ending the connection completes its item; it does not add a second one.
    ASSERT_EQ(history.size(), 1u) << history.dump();
    const json& item = history[0];
    for (const char* field :
         {"position", "device", "profile", "start", "start_text", "end", "end_text", "seconds", "uploaded", "downloaded", "kind", "running"}) {
        EXPECT_TRUE(item.contains(field)) << field << " " << item.dump();
    }
    EXPECT_EQ(item.value("device", ""), Device());
    EXPECT_EQ(item.value("position", -1), 0);
    EXPECT_GE(item.value("uploaded", 0ULL), static_cast<uint64_t>(payload));
    EXPECT_GT(item.value("start", 0LL), 0);
    EXPECT_GE(item.value("end", 0LL), item.value("start", 0LL));

    result = Netinfo({"history"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_TRUE(Contains(result.out, Device())) << result;
    EXPECT_TRUE(Contains(result.out, "MiB")) << result;
    result = Netinfo({"--json", "history", "--kind", "adsl", "--limit", "1"});
    EXPECT_EQ(Json(result)["history"].size(), 1u) << result;
    result = Netinfo({"--json", "history", "--kind", "wifi"});
    EXPECT_EQ(Json(result)["history"].size(), 0u) << result;
    result = Netinfo({"history", "--kind", "wifi"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_TRUE(Contains(result.out, "No connections")) << result;

    // The whole connection lies after the start of 2000; a moment still to come has nothing.
    result = Netinfo({"--json", "since", "2000-01-01"});
    ASSERT_EQ(result.code, 0) << result;
    const json since = Json(result);
    EXPECT_EQ(since.value("since", 0LL), LocalMidnight(2000, 1, 1));
    for (const char* field : {"downloaded", "uploaded", "connected_seconds"}) {
        EXPECT_TRUE(since["period"].contains(field)) << field << " " << since.dump();
    }
    EXPECT_GE(since["period"].value("uploaded", 0ULL), static_cast<uint64_t>(payload)) << since.dump();
    // The history's beginning is the start of its oldest item, here the only one.
    EXPECT_EQ(since.value("history_begins", 0LL), item.value("start", 0LL)) << since.dump();
    // The day's start as a time of day is the same moment; the text names it and says where the
    // history begins, since nothing before is counted.
    for (const char* date : {"2000-01-01T00:00", "1970-01-01"}) {
        // The figures are compared with those of the JSON answer above. That is possible because
        // the link is down and nothing is counted any more; both dates lie before the connection,
        // so both take it in whole.
        result = Netinfo({"since", date, "--bytes"});
        ASSERT_EQ(result.code, 0) << result;
        const json& p = since["period"];
        const uint64_t down = p.value("downloaded", 0ULL), up = p.value("uploaded", 0ULL);
        const std::vector<std::string> lines = Lines(result.out);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             std::string("Since ") + (date[0] == '2' ? "2000-01-01" : "1970-01-01") +
                                 " 00:00, connections that ended since then (all kinds but WiFi):",
                             "  downloaded  " + std::to_string(down), "  uploaded    " + std::to_string(up),
                             "  total       " + std::to_string(down + up),
                             "  connected   " + netinfo_cli::FormatDuration(p.value("connected_seconds", 0ULL)),
                             "The history begins " + netinfo_cli::FormatMoment(item.value("start", 0LL)) + "; nothing older is kept."}))
            << result;
    }
    result = Netinfo({"--json", "since", "2999-01-01"});
    ASSERT_EQ(result.code, 0) << result;
    // A default of 1 again, so that a period without the field is not mistaken for one without
    // traffic.
    EXPECT_EQ(Json(result)["period"].value("uploaded", 1ULL), 0u) << result;
}

TEST_F(CliEndToEnd, DeleteAsksUnlessToldYes) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    Upload(64 * 1024);
    // The connection has to be over, since the item of a running one cannot be deleted.
    LinkDownAndSaved();

    Result result = Netinfo({"delete", "0"});
    EXPECT_EQ(result.code, 1) << "standard input is no terminal: " << result;
    ExpectOneSentence(result);
    EXPECT_TRUE(Contains(result.err, "--yes")) << result;
    EXPECT_EQ(Ask({{"op", "history"}})["history"].size(), 1u) << "nothing deleted";

    // Fault: deleting nothing at all exited 0 as if it had done what was asked.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } nothing[] = {
        {{"delete", "--yes", "5"}, "netinfo: nothing deleted: no history item at position 5.\n"},
        {{"delete", "--yes", "5", "7"}, "netinfo: nothing deleted: no history items at positions 5, 7.\n"},
    };
    for (const auto& c : nothing) {
        result = Netinfo(c.args);
        EXPECT_EQ(result.code, 4) << result;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(Ask({{"op", "history"}})["history"].size(), 1u);

    // One of the two positions exists. That is enough for exit 0, and the sentence gives both
    // numbers so that the missing one does not go unnoticed.
    result = Netinfo({"delete", "--yes", "5", "0"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_EQ(result.out, "Deleted 1 of 2 history items (the others were not in the history).\n");
    EXPECT_EQ(result.err, "");
    result = Netinfo({"--json", "history"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(Json(result)["history"], json::array()) << result;
    result = Netinfo({"history"});
    EXPECT_TRUE(Contains(result.out, "No connections")) << result;
}

// The running connection's item stays until the connection has ended.
TEST_F(CliEndToEnd, DeleteRefusesTheRunningConnection) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    Result result = Netinfo({"delete", "--yes", "0"});
    // The count goes to standard output and the reason to standard error. The code is 1 and not 4:
    // the item exists and is refused.
    EXPECT_EQ(result.code, 1) << result;
    EXPECT_TRUE(Contains(result.out, "Deleted 0 of 1 history item.")) << result;
    EXPECT_TRUE(Contains(result.err, "item 0 is the running connection; it can be deleted once it has ended.")) << result;
    EXPECT_EQ(Ask({{"op", "history"}})["history"].size(), 1u) << "the running item was deleted";
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " down"));
    // The item becomes free once the daemon reports no current connection, a start of 0; the same
    // command then succeeds.
    ASSERT_TRUE(WaitUntil([&] { return Ask({{"op", "current"}, {"kind", 4}})["current"].value("start", 1) == 0; }, 10))
        << "the connection did not end";
    result = Netinfo({"delete", "--yes", "0"});
    EXPECT_EQ(result.code, 0) << result;
    EXPECT_TRUE(Contains(result.out, "Deleted 1 of 1 history item.")) << result;
}

// Fault: the question said "delete 1 history item?" without saying which, and a "no" ended
// the program with exit 1 and not a word.
TEST_F(CliEndToEnd, DeleteOnATerminalAsksFirst) {
    m_extraEnv = {"TZ=UTC0"};
    StartDaemon();
    m_on.LinkUpAndConnected();
    Upload(64 * 1024);
    LinkDownAndSaved();
    const json item = Ask({{"op", "history"}})["history"][0];
    const uint64_t bytes = item.value("downloaded", 0ULL) + item.value("uploaded", 0ULL);
    // Keeps the size where the two formats below suffice: from 64 KiB on there are at least two
    // digits before the point, and below 1023 KiB the unit is still KiB.
    ASSERT_TRUE(bytes >= 64 * 1024 && bytes < 1023 * 1024) << item.dump();
    char size[32];  // three significant digits
    const double kib = static_cast<double>(bytes) / 1024;
    std::snprintf(size, sizeof(size), kib < 99.95 ? "%.1f KiB" : "%.0f KiB", kib);
    const time_t start = item.value("start", 0LL);
    struct tm utc;
    gmtime_r(&start, &utc);
    char when[32];
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M", &utc);
    const std::string question = "Delete history item 0 (" + Device() + ", " + when + ", " + size + ")? [y/N] ";

    const std::vector<std::string> command = {NETINFO_PROGRAM, "--socket", Socket(), "delete", "0"};
    // Enter alone counts as "no", as the capital N in the question promises.
    for (const char* answer : {"n\r", "\r"}) {
        TerminalProcess declined(command, Env());
        ASSERT_TRUE(WaitUntil([&] { return Contains(declined.Output(), "[y/N]"); }, 10)) << declined.Output();
        declined.Type(answer);
        EXPECT_EQ(declined.Wait(10), 1) << declined.Output();
        // The echo of the Enter key is the line's end, so it is cut from the expected text: "n\r"
        // leaves "n", "\r" leaves nothing behind the question.
        const std::string echo(answer, std::strlen(answer) - 1);  // the terminal echoes the answer
        EXPECT_EQ(Lines(declined.Output()), (std::vector<std::string>{question + echo, "Nothing deleted."}));
        EXPECT_EQ(Ask({{"op", "history"}})["history"].size(), 1u) << "declined, yet deleted: " << declined.Output();
    }
    // Nothing to ask about: no question.
    TerminalProcess none({NETINFO_PROGRAM, "--socket", Socket(), "delete", "9"}, Env());
    EXPECT_EQ(none.Wait(10), 4) << none.Output();
    EXPECT_EQ(Lines(none.Output()), (std::vector<std::string>{"netinfo: nothing deleted: no history item at position 9."}));

    // The same command after two refusals and a run without a question; the item is still there to
    // be deleted.
    TerminalProcess confirmed(command, Env());
    ASSERT_TRUE(WaitUntil([&] { return Contains(confirmed.Output(), "[y/N]"); }, 10)) << confirmed.Output();
    confirmed.Type("y\r");
    EXPECT_EQ(confirmed.Wait(10), 0) << confirmed.Output();
    EXPECT_TRUE(Contains(confirmed.Output(), "Deleted 1")) << confirmed.Output();
    EXPECT_EQ(Ask({{"op", "history"}})["history"].size(), 0u);
}

TEST_F(CliEndToEnd, ResetClearsEveryPeriodOfTheKind) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    Upload(1024 * 1024);

    // Refused without a terminal and without --yes. The count asked from the daemon afterwards
    // shows that no request had been sent in spite of the message.
    Result result = Netinfo({"reset", "adsl"});
    EXPECT_EQ(result.code, 1) << "standard input is no terminal: " << result;
    EXPECT_TRUE(Contains(result.err, "--yes")) << result;
    EXPECT_GE(Periods()["since"].value("uploaded", 0ULL), 1024u * 1024u) << "nothing reset";

    result = Netinfo({"reset", "--yes", "adsl"});
    ASSERT_EQ(result.code, 0) << result;
    // Looks twice, 1.5 seconds apart. A daemon that cleared the stored figures but kept adding to
    // old ones in memory would show them again at the second look.
    for (int check = 0; check < 2; ++check) {
        result = Netinfo({"--json", "usage", "--kind", "adsl"});
        ASSERT_EQ(result.code, 0) << result;
        const json periods = Json(result)["usage"]["adsl"];
        for (const char* period : {"today", "week", "month", "year", "since"}) {
            EXPECT_EQ(periods[period].value("uploaded", 1ULL), 0u) << period << " " << periods.dump();
            EXPECT_EQ(periods[period].value("downloaded", 1ULL), 0u) << period << " " << periods.dump();
        }
        Sleep(1500);  // and still after the next beats
    }
}

TEST_F(CliEndToEnd, ConfigSetIsWrittenWholeAndTakenAtTheNextBeats) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    Upload(4096);
    ASSERT_EQ(Periods()["week"].value("start", 0LL), MostRecentWeekday(0)) << "by default the week begins on Sunday";

    // Opened before the change and read after it. If the program puts a new file in the old one's
    // place, this reader still sees the old content whole; a file rewritten in place would show it
    // the new text or a part of it. The changed inode number below confirms the replacement.
    std::ifstream oldReader(Settings(), std::ios::binary);
    struct stat before {};
    ASSERT_EQ(stat(Settings().c_str(), &before), 0);
    const Result result = Run({"config", "set", "uselimit.startweekdate", "3"});
    ASSERT_EQ(result.code, 0) << result;
    EXPECT_EQ(ReadFile(Settings()), SettingsText() + "\n[uselimit]\nstartweekdate = 3\n");
    std::stringstream old;
    old << oldReader.rdbuf();
    EXPECT_EQ(old.str(), SettingsText()) << "replaced, not rewritten in place";
    struct stat after {};
    ASSERT_EQ(stat(Settings().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // No temporary file is left beside the settings.
    EXPECT_FALSE(std::filesystem::exists(Settings() + ".tmp"));

    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", 4096);
    // The most recent Wednesday cannot be the most recent Sunday, so the wait cannot end on the
    // value from before the change.
    const int64_t wednesday = MostRecentWeekday(3);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const Result usage = Netinfo({"--json", "usage", "--kind", "adsl"});
            return Json(usage)["usage"]["adsl"]["week"].value("start", 0LL) == wednesday;
        },
        10))
        << "week start " << Periods()["week"].value("start", 0LL) << ", expected " << wednesday;
    const json devices = Ask({{"op", "devices"}})["devices"];
    ASSERT_EQ(devices.size(), 1u) << "the [devices] line still counts: " << devices.dump();
    EXPECT_EQ(devices[0].value("connected", false), true);
}

TEST_F(CliEndToEnd, WatchPrintsOneBlockPerFrame) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    // Measures the run from outside. Three frames with a second between them take about two
    // seconds; the wide bounds allow for a slow machine and still catch frames printed all at
    // once.
    const auto begin = Clock::now();
    const Result result = Netinfo({"watch", "--frames", "3"});
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ASSERT_EQ(result.code, 0) << result;
    // The output goes to a file here, and the screen sequences belong on a terminal alone.
    EXPECT_FALSE(Contains(result.out, "\x1b[")) << "no screen control off a terminal: " << result;
    const std::vector<std::string> frames = Frames(result.out);
    ASSERT_EQ(frames.size(), 3u) << result;
    for (const std::string& frame : frames) {
        const std::vector<double> row = DeviceRow(frame, Device());
        EXPECT_EQ(row.size(), 4u) << "download and upload speed, then bytes: " << frame;
        EXPECT_GE(ConnectionTotal(frame, "adsl"), 0) << "the connection's bytes: " << frame;
        EXPECT_TRUE(Contains(frame, "B/s")) << frame;
        EXPECT_TRUE(Contains(frame, "today")) << frame;
    }
    EXPECT_GE(seconds, 1.5) << "a frame a second";
    EXPECT_LT(seconds, 10.0) << "ends after its frames";
}

TEST_F(CliEndToEnd, WatchShowsTheUploadSpeed) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    // About 2 MiB/s in all: two streams of 1 MiB/s (one sender writes at most 64 KiB a tick).
    const long long rate = 1024 * 1024;
    std::vector<std::unique_ptr<Process>> peers;
    // The receivers start first and get a moment to listen before the senders connect. Each stream
    // carries 30 seconds' worth of data, 31457280 bytes, so that the traffic outlasts the pause
    // and the five frames.
    for (const char* port : {"5001", "5002"}) peers.push_back(m_on.StartPeer(m_nsB, {"sink", port, std::to_string(rate * 30)}));
    Sleep(300);
    for (const char* port : {"5001", "5002"}) {
        peers.push_back(m_on.StartPeer(m_nsA, {"send", "169.254.77.2", port, std::to_string(rate * 30), std::to_string(rate)}));
    }
    Sleep(3000);  // steady

    // The kernel's counter and the clock are read right around the run, so the rate they give
    // covers the same time as the frames.
    const uint64_t before = KernelTxBytes();
    const auto begin = Clock::now();
    const Result result = Netinfo({"watch", "--frames", "5"});
    const uint64_t after = KernelTxBytes();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Wait with zero seconds gives -1 for a process that still runs. A stream that ended during
    // the measurement would lower the kernel's average and make the comparison worthless.
    for (const auto& peer : peers) ASSERT_EQ(peer->Wait(0), -1) << "a peer stopped early: " << ReadFile(m_on.PeerLog());
    ASSERT_EQ(result.code, 0) << result;
    const double kernelRate = static_cast<double>(after - before) / seconds;
    // `rate` is one stream's and two are running, so about twice this is expected; less than one
    // and a half times means that the machine did not keep up.
    ASSERT_GT(kernelRate, 1.5 * rate) << "the traffic is not steady";

    std::vector<double> speeds;
    for (const std::string& frame : Frames(result.out)) {
        const std::vector<double> row = DeviceRow(frame, Device());
        ASSERT_EQ(row.size(), 4u) << frame;
        speeds.push_back(row[1]);
    }
    ASSERT_EQ(speeds.size(), 5u) << result;
    std::sort(speeds.begin(), speeds.end());
    // The middle one of five sorted speeds. A single frame that caught an uneven second does not
    // move it, while an average would shift.
    const double median = speeds[2];
    EXPECT_NEAR(median, kernelRate, kernelRate * 0.10) << "kernel counters: " << kernelRate << " B/s; shown: " << result.out;
}

// Fault: when the daemon goes away during `watch`, the view ends with exit 1 and nothing on
// standard error: its requests send their errors to a discarded stream.
TEST_F(CliEndToEnd, WatchSaysWhyWhenTheDaemonGoesAway) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    const std::string out = m_dir.File("watch.out"), err = m_dir.File("watch.err");
    // Started directly and not through Run, since the daemon has to be stopped while the view is
    // running. The 30 frames are far more than the test waits for, so the view does not end by
    // itself first.
    Process watch({NETINFO_PROGRAM, "--socket", Socket(), "watch", "--frames", "30"}, Env(), out, err);
    // One complete frame proves that the view had reached the daemon; stopped earlier, the test
    // would repeat the case of a daemon that was not there from the start.
    ASSERT_TRUE(WaitUntil([&] { return Frames(ReadFile(out)).size() >= 1; }, 10)) << ReadFile(out);
    StopDaemon();
    // Fault: it then exited 1, the code of a failure, where a daemon that is not there is 3.
    EXPECT_EQ(watch.Wait(10), 3) << "stdout: " << ReadFile(out);
    EXPECT_EQ(ReadFile(err), "netinfo: netinfod is not running; start it with `netinfod` (or `systemctl --user start netinfod`).\n")
        << "stdout: " << ReadFile(out);
}

// The live view of a real daemon on an 80 x 24 terminal.
TEST_F(CliEndToEnd, WatchFitsAnEightyByTwentyFourTerminal) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    TerminalProcess watch({NETINFO_PROGRAM, "--socket", Socket(), "watch", "--frames", "3"}, Env(), 24, 80);
    ASSERT_TRUE(watch.Started());
    ASSERT_EQ(watch.Wait(20), 0) << watch.Output();
    const std::string shown = WithoutControls(watch.Output());
    EXPECT_EQ(WiderThan80(shown), std::vector<std::string>()) << shown;
    const std::vector<std::string> frames = Frames(shown);
    ASSERT_EQ(frames.size(), 3u) << shown;
    for (const std::string& frame : frames) {
        const std::vector<std::string> lines = Lines(frame);
        // The heading, one device, an empty line, the heading of the totals, three rows for adsl,
        // an empty line and the closing hint. Just one kind has rows, as the others have counted
        // nothing.
        ASSERT_EQ(lines.size(), 9u) << frame;
        EXPECT_EQ(lines[0], "device                    kind        down/s        up/s      down        up");
        // The name's column has 24 places and two blanks behind it, so the first 26 characters
        // hold the name and nothing else.
        EXPECT_EQ(lines[1].substr(0, 26), Left(Device(), 26)) << frame;
        EXPECT_EQ(lines[3], "totals         connection     today      week     month      year");
        EXPECT_EQ(lines[8], "Ctrl-C to quit.");
    }
}

TEST_F(CliEndToEnd, WatchOnATerminalEndsOnCtrlC) {
    StartDaemon();
    m_on.LinkUpAndConnected();
    TerminalProcess watch({NETINFO_PROGRAM, "--socket", Socket(), "watch"}, Env());
    ASSERT_TRUE(watch.Started());
    // Two frames show that the view has begun to redraw; the number of frames is unlimited here,
    // so it would not end by itself.
    ASSERT_TRUE(WaitUntil([&] { return Frames(watch.Output()).size() >= 2; }, 10)) << watch.Output();
    EXPECT_TRUE(Contains(watch.Output(), "\x1b[2J")) << "redrawn in place on a terminal";
    // 0x03 is what Ctrl-C sends. The terminal turns it into SIGINT, and the view has to end by
    // itself with 0, not die from the signal, which Wait would report as 130.
    watch.Type("\x03");
    EXPECT_EQ(watch.Wait(3), 0) << watch.Output();
}

TEST_F(CliEndToEnd, MonitorRefusesWhileTheDaemonHoldsTheDataDirectory) {
    StartDaemon();
    // `monitor` counts by itself and does not go through a socket, so Run is used. Env() gives it
    // the data directory the daemon already works in, and the sentence points to the command that
    // shows the daemon's figures.
    const Result result = Run({"monitor", "--frames", "2"});
    EXPECT_EQ(result.code, 1) << result;
    ExpectOneSentence(result);
    EXPECT_TRUE(Contains(result.err, "netinfo watch")) << result;
    EXPECT_EQ(Ask({{"op", "status"}}).value("ok", false), true) << "the daemon goes on";
}

// Counted to the kernel's byte from the monitor's first beat: what the link carried before it is
// not the monitor's, what it carried after is saved on Ctrl-C.
TEST_F(CliEndToEnd, MonitorOnATerminalEndsOnCtrlCAndSavesWhatItCounted) {
    ASSERT_TRUE(Shell("ip -n " + m_nsA + " link set " + m_ifA + " up"));
    ASSERT_TRUE(m_net.FixNeighbours());
    // Traffic before the monitor starts: its first beat then finds counters that are not zero,
    // which begins its connection at once.
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", 4096);
    const auto [receivedBefore, sentBefore] = m_net.KernelCounters(m_ifA);

    TerminalProcess monitor({"ip", "netns", "exec", m_nsA, NETINFO_PROGRAM, "monitor"}, Env());
    ASSERT_TRUE(monitor.Started());
    ASSERT_TRUE(WaitUntil([&] { return !Frames(monitor.Output()).empty(); }, 15)) << "no live view: " << monitor.Output();
    EXPECT_TRUE(Contains(monitor.Output(), "\x1b[2J")) << "redrawn in place on a terminal";
    EXPECT_TRUE(Contains(monitor.Output(), "Ctrl-C")) << monitor.Output();
    // Its connection begins at its first beat, the one that reads the counters it counts from.
    std::string monitorSocket;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("monitor-", 0) == 0 && entry.path().extension() == ".sock") monitorSocket = entry.path().string();
        }
        return !monitorSocket.empty() && Client(monitorSocket).Ask({{"op", "current"}, {"kind", 4}})["current"].value("start", 0) != 0;
    }, 15)) << "the connection never began: " << ReadFile(m_dir.File("trace.log"));

    const long long payload = 4LL * 1024 * 1024;
    const auto connectionBytes = [&] { return ConnectionTotal(Frames(monitor.Output()).back(), "adsl"); };
    m_on.Transfer(m_nsA, m_nsB, "169.254.77.2", payload);
    ASSERT_TRUE(WaitUntil([&] { return connectionBytes() >= payload; }, 15)) << "not shown: " << monitor.Output();
    Sleep(1500);  // the view shows a beat's count before the store has it
    const auto [receivedAfter, sentAfter] = m_net.KernelCounters(m_ifA);

    monitor.Type("\x03");
    ASSERT_EQ(monitor.Wait(20), 0) << monitor.Output();
    EXPECT_TRUE(Contains(monitor.Output(), "NetInfo.dat")) << monitor.Output();
    ASSERT_TRUE(std::filesystem::exists(m_dir.File("NetInfo.dat")));

    // What it saved, as a daemon reads it afterwards.
    StartDaemon();
    const Result result = Netinfo({"--json", "usage", "--kind", "adsl"});
    ASSERT_EQ(result.code, 0) << result;
    const json since = Json(result)["usage"]["adsl"]["since"];
    EXPECT_EQ(since.value("uploaded", 0ULL), sentAfter - sentBefore) << "kernel: " << sentBefore << " then " << sentAfter;
    EXPECT_EQ(since.value("downloaded", 0ULL), receivedAfter - receivedBefore) << "kernel: " << receivedBefore << " then " << receivedAfter;
    EXPECT_GT(sentAfter - sentBefore, static_cast<uint64_t>(payload));
}

}  // namespace
