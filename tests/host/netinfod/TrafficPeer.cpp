// A TCP peer for the daemon's end-to-end test, run inside a network namespace:
//   traffic-peer sink PORT BYTES       accept one connection, read BYTES (0: until the end), print "done", exit 0
//   traffic-peer send ADDRESS PORT BYTES [RATE]   connect, write BYTES (at about RATE bytes/s), exit 0
//   traffic-peer stream ADDRESS PORT SECONDS      connect, write as fast as it can for SECONDS, exit 0
// Bounded: it gives up after 60 seconds (a paced sender after its bytes' time and 30 s more, a
// sink after 10 minutes without a byte).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    alarm(60);
    if (argc == 4 && std::string(argv[1]) == "sink") {
        alarm(600);  // a slow sender may take long
        auto rearmed = std::chrono::steady_clock::now();
        const int port = std::atoi(argv[2]);
        const long long bytes = std::atoll(argv[3]);
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0) return 2;
        std::printf("listening\n");
        std::fflush(stdout);
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) return 3;
        std::vector<char> buffer(1 << 16);
        long long received = 0;
        while (bytes == 0 || received < bytes) {
            const ssize_t n = read(connection, buffer.data(), buffer.size());
            if (n == 0 && bytes == 0) break;
            if (n <= 0) return 4;
            received += n;
            // A long paced stream keeps it alive; once a second is plenty.
            const auto now = std::chrono::steady_clock::now();
            if (now - rearmed >= std::chrono::seconds(1)) {
                alarm(600);
                rearmed = now;
            }
        }
        std::printf("done %lld\n", received);
        return 0;
    }
    const bool bStream = argc == 5 && std::string(argv[1]) == "stream";
    if (((argc == 5 || argc == 6) && std::string(argv[1]) == "send") || bStream) {
        const int port = std::atoi(argv[3]);
        const long long bytes = bStream ? LLONG_MAX : std::atoll(argv[4]);
        const long long rate = argc == 6 ? std::atoll(argv[5]) : 0;
        const double seconds = bStream ? std::atof(argv[4]) : 0;
        if (rate > 0) alarm(static_cast<unsigned>(bytes / rate + 30));
        if (bStream) alarm(static_cast<unsigned>(seconds) + 30);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, argv[2], &address.sin_addr) != 1) return 2;
        int connection = -1;
        for (int attempt = 0; attempt < 100; ++attempt) {
            connection = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
            close(connection);
            connection = -1;
            usleep(50000);
        }
        if (connection < 0) return 3;
        std::vector<char> buffer(1 << 16, 'x');
        long long sent = 0;
        while (sent < bytes) {
            const size_t chunk = static_cast<size_t>(std::min<long long>(bytes - sent, static_cast<long long>(buffer.size())));
            const ssize_t n = write(connection, buffer.data(), rate > 0 ? std::min<size_t>(chunk, static_cast<size_t>(rate / 20 + 1)) : chunk);
            if (n <= 0) return 4;
            sent += n;
            if (rate > 0) usleep(50000);  // about rate/20 bytes every 50 ms
            if (bStream && std::chrono::steady_clock::now() >= end) break;
        }
        shutdown(connection, SHUT_WR);
        char drain[256];
        while (read(connection, drain, sizeof(drain)) > 0) {
        }
        return 0;
    }
    std::fprintf(stderr, "usage: traffic-peer sink PORT BYTES | send ADDRESS PORT BYTES [RATE] | stream ADDRESS PORT SECONDS\n");
    return 2;
}
