#pragma once
#include <string>
#include <thread>

// What a client program of netinfod needs of its own process: whether it talks to a terminal,
// Ctrl-C, and a netinfod of its own for as long as it runs (netinfo monitor).

namespace netinfod {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();

// While one exists, SIGINT and SIGTERM only raise a flag (the program ends its loop and cleans
// up); the handlers before it come back when it goes. One at a time, from the main thread.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether a signal came since the watch began. Async-signal-safe.
    static bool Raised();
};

// A netinfod started by this program on a control socket of its own, beside the default one,
// so that only this program talks to it. It ends with this program at the latest.
class MonitorDaemon {
public:
    enum class Begin { kServing, kInUse, kFailed };

    MonitorDaemon() = default;
    ~MonitorDaemon();  // ends it (End) when still running
    MonitorDaemon(const MonitorDaemon&) = delete;
    MonitorDaemon& operator=(const MonitorDaemon&) = delete;

    // Starts `program` (empty: netinfod beside this program) and waits until it answers on its
    // socket. kInUse: another netinfod holds the data directory (netinfod's exit code says so);
    // kFailed: *why says what netinfod said, or why it could not be started.
    Begin Start(const std::string& program, std::string* why);
    const std::string& SocketPath() const { return m_socket; }
    // Asks it to stop (SIGTERM) and waits until it has: true when it ended well (its data saved);
    // false with what it said in *why.
    bool End(std::string* why);

private:
    // What it wrote to its standard error, once it has ended.
    std::string Errors();

    int m_pid = -1;
    std::string m_socket;
    // Its standard error is drained all along (a full pipe would stop it), the end kept.
    std::thread m_reader;
    std::string m_errors;  // the reader's until it is joined
};

}  // namespace netinfod
