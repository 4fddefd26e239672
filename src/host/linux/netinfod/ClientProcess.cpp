/*
 * Runs a private netinfod as a child process and turns SIGINT and SIGTERM into a flag that a loop
 * can poll. Start forks the child onto a socket named after this process, gives the child's
 * standard error to a reader thread, and then checks in turn whether the child has exited or
 * accepts a connection. The order at the end matters: the child is reaped first, which ends the
 * pipe, then the reader is joined, and only then is m_errors read, since no lock guards it. The
 * signal flag and the saved handlers are file-wide, so they are shared by every InterruptWatch.
 */
#include "ClientProcess.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ControlClient.h"
#include "DaemonExit.h"
#include "RetryEintr.h"

namespace netinfod {
namespace {

// A signal handler may portably write only an object of this type, and volatile makes a polling
// loop read it afresh each time.
volatile sig_atomic_t s_bRaised = 0;
void OnInterrupt(int) { s_bRaised = 1; }
struct sigaction s_oldInt, s_oldTerm;

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so the length it returns is what bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    const std::string self(path, static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

// The last line netinfod wrote, without its "netinfod: " and its final full stop.
std::string LastSentence(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    // With "x\nnetinfod: in use.\n" the trimmed end is 19, the search from 18 finds the newline at
    // 1, and the line is the 17 characters from 2 on; without prefix and full stop that leaves "in
    // use".
    const size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
    const std::string prefix = "netinfod: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    if (!line.empty() && line.back() == '.') line.pop_back();
    return line;
}

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

InterruptWatch::InterruptWatch() {
    // Cleared before the handlers go in, so that a signal arriving during the constructor is kept.
    s_bRaised = 0;
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &s_oldInt);
    sigaction(SIGTERM, &action, &s_oldTerm);
}

InterruptWatch::~InterruptWatch() {
    sigaction(SIGINT, &s_oldInt, nullptr);
    sigaction(SIGTERM, &s_oldTerm, nullptr);
}

bool InterruptWatch::Raised() { return s_bRaised != 0; }

// End joins the reader only when it has to read the errors. After a good end the thread is still
// joinable here, and destroying it so would terminate the program.
MonitorDaemon::~MonitorDaemon() {
    std::string ignored;
    if (m_pid > 0) End(&ignored);
    if (m_reader.joinable()) m_reader.join();
}

MonitorDaemon::Begin MonitorDaemon::Start(const std::string& program, std::string* why) {
    const std::string path = program.empty() ? ProgramDirectory() + "netinfod" : program;
    const std::string defaultSocket = DefaultSocketPath();
    m_socket = defaultSocket.substr(0, defaultSocket.rfind('/') + 1) + "monitor-" + std::to_string(::getpid()) + ".sock";
    int errors[2];
    // dup2 clears the close-on-exec flag on its copy, so after execv the child holds the pipe only
    // as its standard error, and the reader sees the end when the child is gone.
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        *why = std::string("cannot start netinfod: ") + std::strerror(errno);
        return Begin::kFailed;
    }
    const std::vector<std::string> args = {path, "--socket", m_socket};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork, for the child to compare: if the parent died before prctl took
    // effect, no death signal would come, and the changed parent id is the only sign of it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = std::string("cannot start netinfod: ") + std::strerror(errno);
        ::close(errors[0]);
        ::close(errors[1]);
        return Begin::kFailed;
    }
    if (pid == 0) {
        // It must not outlive this program, which alone knows its socket.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(kDaemonExitFailure);
        ::dup2(errors[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        const std::string message = "netinfod: cannot run " + path + ": " + std::strerror(errno) + ".\n";
        (void)!::write(STDERR_FILENO, message.data(), message.size());
        ::_exit(kDaemonExitFailure);
    }
    ::close(errors[1]);
    m_pid = pid;
    m_reader = std::thread([this, fd = errors[0]] {
        constexpr size_t kKept = 8192;
        char chunk[4096];
        for (;;) {
            const ssize_t n = hostcommon::RetryEintr([&] { return ::read(fd, chunk, sizeof(chunk)); });
            if (n <= 0) break;
            m_errors.append(chunk, static_cast<size_t>(n));
            // Cutting only beyond 16384 bytes, back to the last 8192, saves moving the text at
            // every read.
            if (m_errors.size() > 2 * kKept) m_errors.erase(0, m_errors.size() - kKept);
        }
        ::close(fd);
    });
    // Loading the module and its data file takes a moment; it is serving once it answers.
    for (int waited = 0; waited < 60000; waited += 20) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once reaped, the process id may be given to another process, so End and the
            // destructor must not signal it.
            m_pid = -1;
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : kDaemonExitFailure;
            *why = LastSentence(Errors());
            if (code == kDaemonExitInUse) return Begin::kInUse;
            if (why->empty()) *why = "netinfod ended at its start";
            return Begin::kFailed;
        }
        // A probe only: the connection closes at the end of this turn, and the caller opens its
        // own.
        ControlClient client(m_socket);
        if (client.Connected()) return Begin::kServing;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever End puts in *why is replaced by the next line, the timeout being the reason to
    // report.
    End(why);
    *why = "netinfod did not begin to serve within a minute";
    return Begin::kFailed;
}

bool MonitorDaemon::End(std::string* why) {
    if (m_pid <= 0) return false;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    hostcommon::RetryEintr([&] { return ::waitpid(m_pid, &status, 0); });
    m_pid = -1;
    // An end by a signal fails WIFEXITED and so counts as a bad end, like every other exit code.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kDaemonExitOk) return true;
    *why = LastSentence(Errors());
    if (why->empty()) *why = "netinfod ended badly";
    return false;
}

// Call it only after the child was reaped; before that the join would wait for as long as the
// child keeps the pipe open.
std::string MonitorDaemon::Errors() {
    // The pipe ends with the program, and with it the reader.
    if (m_reader.joinable()) m_reader.join();
    return m_errors;
}

}  // namespace netinfod
