#pragma once
// Network namespaces of a test's or a benchmark's own (root only), and threads that join them:
// nothing of the machine's own interfaces is seen or touched.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

// Runs `command` with its output discarded; true when it exits with 0.
inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Waits until `ready` holds, asking every `everyMs` milliseconds.
template <typename Predicate>
bool WaitUntil(Predicate ready, double seconds, int everyMs = 100) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    do {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// A network namespace, made at construction. Deleting it removes every interface inside it,
// and the far end of a veth pair with it.
class NetNamespace {
public:
    explicit NetNamespace(std::string name) : m_name(std::move(name)) { m_bCreated = Shell("ip netns add " + m_name); }
    ~NetNamespace() {
        if (m_bCreated) Shell("ip netns delete " + m_name);
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Created() const { return m_bCreated; }
    const std::string& Name() const { return m_name; }
    // `ip` on this namespace: "ip -n NAME ARGUMENTS".
    bool Ip(const std::string& arguments) const { return Shell("ip -n " + m_name + " " + arguments); }
    // `command` run inside it.
    bool Exec(const std::string& command) const { return Shell("ip netns exec " + m_name + " " + command); }

private:
    std::string m_name;
    bool m_bCreated = false;
};

// How a thread that joined a namespace sees /sys. A process started inside a namespace has a
// sysfs of that namespace mounted for it; a thread that only joined the network namespace still
// sees the sysfs of the one it came from.
enum class SysView { Own, Inherited };

// Moves the calling thread into the network namespace `name`, with a sysfs of its own for
// SysView::Own (in a mount namespace of the thread's own, so nothing reaches the machine's
// mounts). An empty text, or what failed.
inline std::string EnterNamespace(const std::string& name, SysView view) {
    auto failed = [](const char* what, int error) { return std::string(what) + ": " + std::strerror(error); };
    const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed("open namespace", errno);
    const int joined = ::setns(fd, CLONE_NEWNET);
    const int joinError = errno;
    ::close(fd);
    if (joined != 0) return failed("setns", joinError);
    if (view == SysView::Inherited) return std::string();
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare", errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return failed("mount --make-rslave /", errno);
    ::umount2("/sys", MNT_DETACH);  // may be locked; mounting over it works as well
    if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return failed("mount sysfs", errno);
    return std::string();
}

}  // namespace test_support
