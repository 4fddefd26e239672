#include "HttpServer.h"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlProtocol.h"
#include "DashboardFiles.h"
#include "MetricsText.h"

namespace netinfod {

namespace {

// A stream that has taken no event line for this long gets a comment, so that it notices a
// client that has gone and the client one that has.
constexpr std::chrono::seconds kStreamKeepAlive{15};
// Event lines kept for streams that have not taken them yet; a stream further behind skips on.
constexpr size_t kFeedLines = 64;

// The requests whose answers change nothing: the rest (reset, delete, archive_prune) and the
// socket's own (subscribe) are not served over HTTP.
const std::set<std::string> kApiRequests = {"status", "period", "usage", "since", "current", "devices",
                                            "history", "archive", "top", "networks", "plans"};

// Runs the connections the server accepts on a fixed set of threads. When maxWaiting are
// already waiting, enqueue waits for room: the accepting thread stops taking connections.
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(size_t workers, size_t maxWaiting) : m_maxWaiting(maxWaiting) {
        for (size_t i = 0; i < workers; ++i) m_threads.emplace_back([this] { Work(); });
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        hostcommon::MutexLock lock(m_mutex);
        // After shutdown nothing accepts: a job handed over then still runs, on the queue's last
        // worker, so that its socket is closed.
        lock.Wait(m_room, [this]() REQUIRES(m_mutex) { return m_jobs.size() < m_maxWaiting || m_bShutdown; });
        m_jobs.push_back(std::move(job));
        m_ready.notify_one();
    }

    void shutdown() override {
        {
            hostcommon::MutexLock lock(m_mutex);
            m_bShutdown = true;
        }
        m_ready.notify_all();
        m_room.notify_all();
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                hostcommon::MutexLock lock(m_mutex);
                lock.Wait(m_ready, [this]() REQUIRES(m_mutex) { return !m_jobs.empty() || m_bShutdown; });
                if (m_jobs.empty()) return;  // shut down, and nothing left to close
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_room.notify_one();
            try {
                job();
            } catch (...) {
                // A connection that failed is closed by the library; the worker goes on.
            }
        }
    }

    const size_t m_maxWaiting;
    hostcommon::Mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_jobs GUARDED_BY(m_mutex);
    bool m_bShutdown GUARDED_BY(m_mutex) = false;
    std::vector<std::thread> m_threads;
};

void Refuse(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Equal texts, in a time that does not tell how much of a guess was right.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// The value of cookie `name` in a Cookie header; empty when it has none.
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        const size_t end = std::min(header.find(';', at), header.size());
        size_t begin = at;
        while (begin < end && header[begin] == ' ') ++begin;
        const std::string pair = header.substr(begin, end - begin);
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return std::string();
}

// The control request a /api path and its query stand for.
std::string ApiRequestLine(const std::string& op, const httplib::Params& params) {
    nlohmann::json request = nlohmann::json::object();
    for (const auto& [name, value] : params) {
        nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
        request[name] = parsed.is_discarded() ? nlohmann::json(value) : std::move(parsed);
    }
    request["op"] = op;
    return request.dump();
}

}  // namespace

struct HttpServer::Feed {
    mutable hostcommon::Mutex mutex;
    std::condition_variable changed;
    uint64_t newest GUARDED_BY(mutex) = 0;                               // the last line's number
    std::deque<std::pair<uint64_t, std::string>> lines GUARDED_BY(mutex);  // SSE blocks, by number
    size_t streams GUARDED_BY(mutex) = 0;
    bool bStopping GUARDED_BY(mutex) = false;
    std::atomic<bool> bServed{true};  // the serving thread is through (or none was started)

    void Push(const std::string& event, const std::string& data) {
        std::string block = "event: " + event + "\ndata: " + data + "\n\n";
        {
            hostcommon::MutexLock lock(mutex);
            if (streams == 0) return;
            lines.emplace_back(++newest, std::move(block));
            while (lines.size() > kFeedLines) lines.pop_front();
        }
        changed.notify_all();
    }
};

HttpServer::HttpServer(IControlBackend& backend, HttpServerOptions options) : m_backend(backend), m_options(options) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::HostAllowed(const std::string& host) const {
    const std::string port = ":" + std::to_string(m_port);
    const std::string address = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    for (const std::string& name : {address, std::string("localhost")}) {
        if (host == name || host == name + port) return true;
    }
    return false;
}

bool HttpServer::Authorized(const std::string& header, const std::string& cookie) const {
    if (m_token.empty()) return true;
    const std::string bearer = "Bearer ";
    if (header.compare(0, bearer.size(), bearer) == 0 && SameSecret(header.substr(bearer.size()), m_token)) return true;
    return SameSecret(CookieValue(cookie, kTokenCookie), m_token);
}

size_t HttpServer::Streams() const {
    if (!m_feed) return 0;
    hostcommon::MutexLock lock(m_feed->mutex);
    return m_feed->streams;
}

void HttpServer::Publish(const std::string& event, const std::string& line) noexcept {
    try {
        if (m_feed) m_feed->Push(event, line);
    } catch (...) {
        // Out of memory: the streams miss this event, as a stream that fell behind would.
    }
}

void HttpServer::Tick() {
    Feed& feed = *m_feed;
    for (;;) {
        {
            hostcommon::MutexLock lock(feed.mutex);
            // No stream, no reading: an endpoint nobody watches costs no wake-ups.
            lock.Wait(feed.changed, [&feed]() REQUIRES(feed.mutex) { return feed.streams != 0 || feed.bStopping; });
            if (feed.bStopping) return;
        }
        try {
            const std::string answer = AnswerControlRequest(R"({"op":"devices"})", m_backend).line;
            // The devices answer, with the moment it was read.
            Publish("devices", "{\"time\":" + std::to_string(std::time(nullptr)) + "," + answer.substr(1));
        } catch (...) {
            // Out of memory: this tick is skipped.
        }
        hostcommon::MutexLock lock(feed.mutex);
        lock.WaitFor(feed.changed, m_options.tick, [&feed]() REQUIRES(feed.mutex) { return feed.bStopping; });
        if (feed.bStopping) return;
    }
}

bool HttpServer::Start(const hostcommon::HttpSettings& settings, std::string* why) noexcept {
    try {
        Stop();
        auto server = std::make_unique<httplib::Server>();
        auto feed = std::make_unique<Feed>();
        const HttpServerOptions options = m_options;
        server->new_task_queue = [options] { return new BoundedPool(options.workers, options.maxWaiting); };
        // cpp-httplib's default sets SO_REUSEPORT, which would let a second process (another
        // netinfod, or any program of the same user) bind the port too and take connections.
        // TCP_NODELAY, which accepted sockets inherit: an answer goes out in a header write and a
        // body write, and Nagle's algorithm would hold the body until the client acknowledged the
        // header, which it may delay by about 40 ms.
        server->set_socket_options([](int sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
        server->set_payload_max_length(kMaxRequestBytes);
        const auto seconds = static_cast<time_t>(m_options.ioTimeout.count());
        server->set_read_timeout(seconds, 0);
        server->set_write_timeout(seconds, 0);
        // One request a connection: the library waits for a kept connection's next request by
        // polling every 10 ms, about 180 wake-ups a second for as long as a scraper keeps it; a
        // new connection a scrape costs the scraper some 50 us on loopback.
        server->set_keep_alive_max_count(1);

        server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("X-Content-Type-Options", "nosniff");
            response.set_header("Cache-Control", "no-store");
            if (!HostAllowed(request.get_header_value("Host"))) {
                Refuse(response, 421, "this server answers to its own address or localhost only");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (request.method != "GET" && request.method != "HEAD") {
                response.set_header("Allow", "GET, HEAD");
                Refuse(response, 405, "only GET and HEAD are answered");
                return httplib::Server::HandlerResponse::Handled;
            }
            // The dashboard's address with the token: the browser keeps it as a cookie.
            if (!m_token.empty() && request.path == "/" && request.has_param("token")) {
                if (!SameSecret(request.get_param_value("token"), m_token)) {
                    Refuse(response, 401, "wrong token");
                    return httplib::Server::HandlerResponse::Handled;
                }
                response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict");
                response.set_redirect("/", 303);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!Authorized(request.get_header_value("Authorization"), request.get_header_value("Cookie"))) {
                response.set_header("WWW-Authenticate", "Bearer");
                Refuse(response, 401, "a token is needed: \"Authorization: Bearer TOKEN\", or open /?token=TOKEN");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        server->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
            try {
                response.set_content(MetricsText(m_backend), "text/plain; version=0.0.4; charset=utf-8");
            } catch (const std::exception& e) {
                Refuse(response, 500, e.what());
            }
        });
        server->Get(R"(/api/([a-z_]+))", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string op = request.matches[1];
            if (kApiRequests.count(op) == 0) {
                response.status = 404;
                response.set_content(ControlErrorLine("no request \"" + op + "\" is served here"), "application/json");
                return;
            }
            response.set_content(AnswerControlRequest(ApiRequestLine(op, request.params), m_backend).line, "application/json");
        });
        Feed* feedPointer = feed.get();
        server->Get("/events", [this, feedPointer](const httplib::Request&, httplib::Response& response) {
            {
                hostcommon::MutexLock lock(feedPointer->mutex);
                if (feedPointer->streams >= m_options.maxStreams || feedPointer->bStopping) {
                    lock.Unlock();
                    Refuse(response, 503, "too many event streams are open");
                    return;
                }
                ++feedPointer->streams;
            }
            feedPointer->changed.notify_all();  // the ticker starts
            auto next = std::make_shared<uint64_t>(0);
            {
                hostcommon::MutexLock lock(feedPointer->mutex);
                *next = feedPointer->newest + 1;
            }
            response.set_chunked_content_provider(
                "text/event-stream",
                [feedPointer, next](size_t, httplib::DataSink& sink) {
                    std::string text;
                    {
                        hostcommon::MutexLock lock(feedPointer->mutex);
                        lock.WaitFor(feedPointer->changed, kStreamKeepAlive, [&]() REQUIRES(feedPointer->mutex) {
                            return feedPointer->newest >= *next || feedPointer->bStopping;
                        });
                        if (feedPointer->bStopping) return false;
                        for (const auto& [number, block] : feedPointer->lines) {
                            if (number >= *next) text += block;
                        }
                        *next = feedPointer->newest + 1;
                    }
                    if (text.empty()) text = ": still here\n\n";
                    return sink.write(text.data(), text.size());
                },
                [feedPointer](bool) {
                    hostcommon::MutexLock lock(feedPointer->mutex);
                    --feedPointer->streams;
                });
        });
        for (size_t i = 0; i < kDashboardFileCount; ++i) {
            const EmbeddedFile& file = kDashboardFiles[i];
            const std::string path = std::string(file.path) == "/index.html" ? "/" : file.path;
            server->Get(path, [&file](const httplib::Request&, httplib::Response& response) {
                // Nothing but its own files: no other site's script, frame or form.
                response.set_header("Content-Security-Policy",
                                    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
                                    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
                response.set_content(reinterpret_cast<const char*>(file.data), file.size, file.contentType);
            });
        }

        m_host = settings.listen.host;
        m_token = settings.token;
        errno = 0;
        const int port = settings.listen.port == 0 ? server->bind_to_any_port(m_host)
                                                   : (server->bind_to_port(m_host, settings.listen.port) ? settings.listen.port : -1);
        if (port <= 0) {
            // The library leaves the failed call's errno: why the address could not be bound (in
            // use, or refused by a unit that allows no IP sockets).
            const int error = errno;
            *why = "cannot listen on " + hostcommon::HttpEndpointAddress(m_host, settings.listen.port) +
                   (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
            return false;
        }
        m_port = port;
        m_server = std::move(server);
        m_feed = std::move(feed);
        m_feed->bServed = false;
        m_thread = std::thread([server = m_server.get(), feedPointer] {
            server->listen_after_bind();
            feedPointer->bServed = true;
        });
        m_ticker = std::thread([this] { Tick(); });
        return true;
    } catch (const std::exception& e) {
        *why = std::string("cannot start the HTTP endpoint: ") + e.what();
        m_server.reset();
        m_feed.reset();
        m_port = 0;
        return false;
    }
}

void HttpServer::Stop() noexcept {
    if (m_server == nullptr) return;
    {
        hostcommon::MutexLock lock(m_feed->mutex);
        m_feed->bStopping = true;  // the streams end, which frees their workers
    }
    m_feed->changed.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
    // stop() does nothing before the thread has entered its accept loop, which would then run
    // on: ask again until the thread is through.
    while (!m_feed->bServed) {
        m_server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    m_feed.reset();
    m_port = 0;
}

}  // namespace netinfod
