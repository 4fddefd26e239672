// Load on netinfod's control socket, for bench/netinfod-clients.sh:
//   ControlLoad hold SOCKET N [REQUEST COUNT]  N connections that send REQUEST (a JSON line) COUNT
//                                             times each and never read; held until killed
//   ControlLoad time SOCKET REQUEST SAMPLES    connects and asks SAMPLES times, one connection
//                                             each; prints the slowest and the median in ms
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends what the socket takes without waiting: a client that never reads stops being read too.
void SendWhatFits(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

int Hold(const std::string& path, int clients, const std::string& request, int count) {
    std::string requests;
    for (int i = 0; i < count; ++i) requests += request + "\n";
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = Connect(path);
        if (fd < 0) {
            std::fprintf(stderr, "ControlLoad: connection %d failed\n", i);
            break;
        }
        if (!requests.empty()) SendWhatFits(fd, requests);
        fds.push_back(fd);
    }
    std::printf("holding %zu connections\n", fds.size());
    std::fflush(stdout);
    for (;;) ::pause();
}

enum class Outcome { kAnswered, kBusy, kNone };

// One answer line: a good one, "busy", or none (an error, or nothing within 60 s).
Outcome AskOnce(const std::string& path, const std::string& request) {
    const int fd = Connect(path);
    if (fd < 0) return Outcome::kNone;
    const std::string line = request + "\n";
    bool bAnswered = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    std::string got;
    while (bAnswered && got.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        char chunk[65536];
        ssize_t n = 0;
        if (::poll(&ready, 1, 60000) <= 0 || (n = ::recv(fd, chunk, sizeof(chunk), 0)) <= 0) bAnswered = false;
        if (n > 0) got.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (bAnswered && got.find("\"ok\":true") != std::string::npos) return Outcome::kAnswered;
    return bAnswered && got.find("\"error\":\"busy\"") != std::string::npos ? Outcome::kBusy : Outcome::kNone;
}

int Time(const std::string& path, const std::string& request, int samples) {
    std::vector<double> ms;
    int busy = 0, failed = 0;
    for (int i = 0; i < samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = AskOnce(path, request);
        busy += outcome == Outcome::kBusy ? 1 : 0;
        failed += outcome == Outcome::kNone ? 1 : 0;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%d samples: median %.1f ms, slowest %.1f ms; %d told busy, %d without an answer\n", samples, ms[ms.size() / 2],
                ms.back(), busy, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && (argc == 4 || argc == 6)) {
        return Hold(argv[2], std::atoi(argv[3]), argc == 6 ? argv[4] : "", argc == 6 ? std::atoi(argv[5]) : 0);
    }
    if (mode == "time" && argc == 5) return Time(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: ControlLoad hold SOCKET N [REQUEST COUNT] | time SOCKET REQUEST SAMPLES\n");
    return 2;
}
