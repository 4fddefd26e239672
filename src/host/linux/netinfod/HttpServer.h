#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "ControlBackend.h"
#include "HttpEndpoint.h"
#include "hostcommon/HttpSettings.h"
#include "hostcommon/Mutex.h"

namespace httplib {
class Server;
}

namespace netinfod {

struct HttpServerOptions {
    // Connections served at once. Accepted connections beyond them wait, at most maxWaiting;
    // beyond that the server stops accepting until a worker is free, so the rest wait in the
    // kernel's listen queue instead of in memory.
    size_t workers = 8;
    size_t maxWaiting = 16;
    // Event streams open at once; a further one is answered 503. Each holds a worker, so this
    // leaves workers for the other requests.
    size_t maxStreams = 4;
    // A client that sends nothing (or takes nothing) for this long is closed.
    std::chrono::seconds ioTimeout{5};
    // The event stream's devices line comes this often.
    std::chrono::milliseconds tick{1000};
};

// netinfod's HTTP endpoint, read-only and off unless the settings ask for it (hostcommon/HttpSettings.h):
//   /metrics        the figures in Prometheus's text format (MetricsText.h)
//   /api/OP?K=V...  what the control socket answers to {"op":OP,"K":V,...}, for the requests
//                   that change nothing (each V read as JSON where it is JSON, else as a string)
//   /events         Server-Sent Events: "devices" each tick (the devices answer with "time"),
//                   and the daemon's "connection" and "plan" events as Publish hands them over
//   /               the dashboard, its files built into the program
// Every request must name the listen address or localhost as its Host (other names are
// answered 421: a page of another site that a browser resolves to this address cannot read
// it), and with a token carry "Authorization: Bearer TOKEN" or the cookie that "/?token=TOKEN"
// sets (a browser cannot send the header when it opens a page). Only GET and HEAD are
// answered; request bodies beyond kMaxRequestBytes are refused. No CORS headers are sent.
// The server has threads of its own; the backend is called from them, never from the beat's.
// Start and Stop from one thread; the backend must outlive Stop.
class HttpServer : public HttpEndpoint {
public:
    static constexpr size_t kMaxRequestBytes = 1024;
    static constexpr const char* kTokenCookie = "netinfo_token";

    explicit HttpServer(IControlBackend& backend, HttpServerOptions options = HttpServerOptions());
    ~HttpServer() override;  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds settings.listen (port 0: one the kernel picks) and serves. False with one sentence
    // in *why when the address cannot be bound.
    bool Start(const hostcommon::HttpSettings& settings, std::string* why) noexcept;
    void Stop() noexcept override;
    // The bound port; 0 while not started.
    int Port() const override { return m_port; }
    // Hands an event line (ControlProtocol.h) to the open event streams as SSE event `event`.
    // Thread-safe between Start and Stop (callers stop calling before Stop); never blocks on
    // clients and never throws, so the module's callbacks may call it. Dropped when no stream is
    // open.
    void Publish(const std::string& event, const std::string& line) noexcept override;
    // Event streams open now. Thread-safe.
    size_t Streams() const;

private:
    struct Feed;
    bool HostAllowed(const std::string& host) const;
    bool Authorized(const std::string& header, const std::string& cookie) const;
    void Tick();

    IControlBackend& m_backend;
    const HttpServerOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::thread m_ticker;
    std::unique_ptr<Feed> m_feed;
    std::string m_host;
    std::string m_token;
    int m_port = 0;
};

}  // namespace netinfod
