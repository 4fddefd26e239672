#pragma once
// A D-Bus daemon of a test's own, in a temporary directory, and plain sd-bus clients of it: what
// tests of the daemon's bus users start instead of touching the machine's buses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace test_support {

// Long enough for a loaded machine; reached only when something is wrong.
constexpr std::chrono::seconds kBusPatience{10};

inline std::string FindDbusDaemon() {
    for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon", "/usr/local/bin/dbus-daemon"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return std::string();
}

// A dbus-daemon listening on a socket in a temporary directory, ended with the object.
class PrivateBus {
public:
    ~PrivateBus() { Kill(SIGTERM); }
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False with `*why` when the daemon could not be started or did not say where it listens.
    // Again after Kill: the same directory, so the same socket path.
    bool Start(const std::string& daemon, std::string* why) {
        if (m_dir.Path().empty()) return *why = "mkdtemp failed", false;
        const std::string config = m_dir.File("bus.conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:path="
                              << m_dir.Path().string()
                              << "/bus</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        // What the daemon says goes to a file, shown when it fails to start, so it neither
        // clutters the test output nor holds the test's pipes open.
        const std::string log = m_dir.File("daemon.log");
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0) return *why = "cannot create " + log, false;
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            ::close(logFd);
            return *why = "pipe failed", false;
        }
        // Everything the child needs is made before fork: it may only exec or exit.
        const std::string configArg = "--config-file=" + config;
        const std::string printArg = "--print-address=" + std::to_string(pipeFds[1]);
        std::vector<char*> argv = {const_cast<char*>(daemon.c_str()), const_cast<char*>("--nofork"),
                                   const_cast<char*>(configArg.c_str()), const_cast<char*>(printArg.c_str()), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            // Ends with the test process, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(pipeFds[0]);
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(logFd);
        ::close(pipeFds[1]);
        if (m_pid < 0) {
            ::close(pipeFds[0]);
            return *why = "fork failed", false;
        }
        std::string line;
        pollfd readable{pipeFds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + kBusPatience;
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof(buffer));
            if (got <= 0) break;
            line.append(buffer, static_cast<size_t>(got));
        }
        ::close(pipeFds[0]);
        const size_t end = line.find('\n');
        if (end == std::string::npos) {
            std::ifstream said(log);
            const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
            return *why = daemon + " did not print its address: " + text, false;
        }
        m_address = line.substr(0, end);
        return true;
    }

    const std::string& Address() const { return m_address; }
    // Where the bus listens, without the daemon's id: the address of the next daemon Started too.
    std::string SocketAddress() const { return "unix:path=" + Dir() + "/bus"; }
    std::string Dir() const { return m_dir.Path().string(); }

    // Ends the daemon now, as a crash of the bus would.
    void Kill(int signal) {
        if (m_pid <= 0) return;
        ::kill(m_pid, signal);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_address;
};
// A client of the private bus.
class BusConnection {
public:
public:
    explicit BusConnection(const std::string& address) {
        sd_bus* bus = nullptr;
        int result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_start(bus);
        if (result >= 0) {
            m_pBus = bus;
        } else {
            sd_bus_close_unref(bus);
        }
    }
    ~BusConnection() {
        if (m_pBus != nullptr) sd_bus_flush_close_unref(m_pBus);
    }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    bool Connected() const { return m_pBus != nullptr; }
    bool Own(const char* name) { return sd_bus_request_name(m_pBus, name, 0) >= 0; }
    bool Release(const char* name) { return sd_bus_release_name(m_pBus, name) >= 0; }
    sd_bus* Bus() { return m_pBus; }

    // Returns once the bus daemon has handled everything this client sent before: it answers
    // a connection's messages in order, and has passed earlier signals on by then.
    bool Sync() {
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(m_pBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                              nullptr, &reply, nullptr);
        sd_bus_message_unref(reply);
        return result >= 0;
    }

private:
    sd_bus* m_pBus = nullptr;
};

}  // namespace test_support
