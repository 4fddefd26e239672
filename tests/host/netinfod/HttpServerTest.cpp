// netinfod's HTTP endpoint on loopback: what it serves, what it refuses, and how it bounds the
// connections and streams it holds.
#include "HttpServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControlProtocol.h"
#include "DashboardFiles.h"
#include "MetricsText.h"
#include "StubControlBackend.h"
#include "TcpClient.h"

using hostcommon::HttpSettings;
using netinfod::HttpServer;
using netinfod::HttpServerOptions;
using test_support::TcpClient;

namespace {

// Runs a real HttpServer over a stub backend and talks to it through loopback TCP. A test first
// calls Start, which makes the server that Get, Raw and Port then use; the last test makes two
// servers of its own instead. Get goes through an HTTP client library, while Raw and TcpClient
// send bytes exactly as written, for requests that are refused, unfinished or held open. Bodies
// are checked against what MetricsText or AnswerControlRequest gives when called directly on the
// same backend, so the tests pin how answers are carried rather than their wording.
struct Backend : StubControlBackend {
    Backend() { status.version = "9.9"; }
    // Gives the same device on each call: the tests work out the expected text in a call of their
    // own, which matches the served one only while the figures stand still.
    std::vector<netinfod::HostDevice> GetDevices() override {
        netinfod::HostDevice device;
        device.name = "eth0 (e1000e)";
        device.interface = "eth0";
        device.kind = 4;
        device.connected = true;
        device.downloadSpeed = 1234;
        return {device};
    }
};

}  // namespace

namespace {

// The wrong tokens in Refusals stay one letter away from this one: the last letter changed at the
// same length (Zq9-tokem), an x added at the end, an x put in front. If it changes, the first of
// these has to be changed by hand.
constexpr char kToken[] = "Zq9-token";

class HttpServerTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE leaves its function with a bare return. An empty token
    // starts an endpoint that answers without one.
    void Start(const std::string& token = "", HttpServerOptions options = HttpServerOptions()) {
        m_server = std::make_unique<HttpServer>(m_backend, options);
        HttpSettings settings;
        // Port 0 has the system pick a free port, so tests running side by side do not collide;
        // the number is known only after Start, from Port().
        settings.listen = {true, "127.0.0.1", 0};
        settings.token = token;
        std::string why;
        ASSERT_TRUE(m_server->Start(settings, &why)) << why;
        ASSERT_GT(m_server->Port(), 0);
    }
    std::string Port() const { return std::to_string(m_server->Port()); }
    // Makes a new client, and so a new connection, for each call. The result converts to false
    // when no answer came at all, so tests assert it before they read the status.
    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", m_server->Port());
        return client.Get(path.c_str(), headers);
    }
    // The status line and the headers a raw request gets, or "" when the server closes first.
    std::string Raw(const std::string& request) {
        TcpClient client("127.0.0.1", m_server->Port());
        EXPECT_TRUE(client.Send(request));
        // Stops at the blank line after the headers or after 5 seconds. The outcome is not checked
        // here: on a timeout the caller compares whatever has arrived, and its own check fails
        // with that text.
        client.ReadUntil("\r\n\r\n", 5000);
        return client.Received();
    }

    // Declared before m_server and therefore destroyed after it, so the backend outlives the
    // server built on it.
    Backend m_backend;
    std::unique_ptr<HttpServer> m_server;
};

// Without a line end, find gives npos and substr returns the whole text, so an empty answer stays
// "" and matches no expected status.
std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

}  // namespace

TEST_F(HttpServerTest, ServesTheMetricsTheControlAnswersAndTheDashboard) {
    Start();
    const httplib::Result metrics = Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(metrics->body, netinfod::MetricsText(m_backend));
    // Without this header a browser keeps the answer from scripts of other origins.
    EXPECT_FALSE(metrics->has_header("Access-Control-Allow-Origin"));

    // Each query value as JSON where it is JSON: the number 4, not the text "4".
    const struct {
        // The path's last part becomes "op". %5B4%5D is [4] percent-encoded and goes in as an
        // array; month does not parse as JSON and goes in as text.
        std::string path;
        std::string request;
    } api[] = {
        {"/api/status", R"({"op":"status"})"},
        {"/api/devices", R"({"op":"devices"})"},
        {"/api/usage?kind=4", R"({"op":"usage","kind":4})"},
        {"/api/period?period=month&kind=1", R"({"op":"period","period":"month","kind":1})"},
        {"/api/archive?unit=day&kinds=%5B4%5D&limit=30", R"({"op":"archive","unit":"day","kinds":[4],"limit":30})"},
        {"/api/period?period=fortnight&kind=4", R"({"op":"period","period":"fortnight","kind":4})"},  // its error answer
    };
    for (const auto& c : api) {
        SCOPED_TRACE(c.path);
        const httplib::Result result = Get(c.path);
        ASSERT_TRUE(result);
        // Holds for the refused period too: the error is in the JSON body, not in the HTTP status.
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(result->body, netinfod::AnswerControlRequest(c.request, m_backend).line);
    }

    // An assertion, because entry 0 is read by index below. A file added to the dashboard changes
    // the count and fails here first.
    ASSERT_EQ(netinfod::kDashboardFileCount, 3u);
    for (size_t i = 0; i < netinfod::kDashboardFileCount; ++i) {
        const netinfod::EmbeddedFile& file = netinfod::kDashboardFiles[i];
        // The index page is asked for as "/", the other files under their own paths.
        const std::string path = std::string(file.path) == "/index.html" ? "/" : file.path;
        SCOPED_TRACE(path);
        const httplib::Result result = Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        // Built from pointer and size, so a zero byte in a file does not cut the comparison short.
        EXPECT_EQ(result->body, std::string(reinterpret_cast<const char*>(file.data), file.size));
        EXPECT_EQ(result->get_header_value("Content-Type"), file.contentType);
        // rfind with position 0 can match only at the start, so 0 means "begins with". Directives
        // after these two may change freely.
        EXPECT_EQ(result->get_header_value("Content-Security-Policy").rfind("default-src 'none'; script-src 'self';", 0), 0u);
    }
    EXPECT_EQ(std::string(netinfod::kDashboardFiles[0].contentType), "text/html; charset=utf-8");

    // A client that would keep its connection gets one answer and the close: a kept connection
    // would have a worker poll for the next request.
    TcpClient kept("127.0.0.1", m_server->Port());
    ASSERT_TRUE(kept.Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_TRUE(kept.ClosedWithin(5000));
    EXPECT_NE(kept.Received().find("\r\nConnection: close\r\n"), std::string::npos) << kept.Received();
    // The 4 skips the blank line's \r\n\r\n. All that follows must be the body, so chunk framing
    // or a second answer would fail here.
    EXPECT_EQ(kept.Received().substr(kept.Received().find("\r\n\r\n") + 4), netinfod::MetricsText(m_backend));
}

// What the endpoint refuses, by method, Host, token and size. The table runs against one server
// with a token; the ones without a token apply to any.
TEST_F(HttpServerTest, Refusals) {
    Start(kToken);
    const std::string port = Port();
    // Ends in \r\n, which the longer-token case cuts off (size - 2) to put an x right after the
    // token.
    const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    // Most refusals carry a valid Host and token, so only the named defect can cause them. The
    // OPTIONS case has no token and still expects 405, not 401: the method is judged before the
    // token. Likewise the large POST gets 405 for its method, whatever its size.
    const struct {
        const char* name;
        std::string request;
        const char* status;
        std::string header;  // a header line the answer must hold; "" for none
    } cases[] = {
        {"the token", "GET /metrics HTTP/1.1\r\n" + host + bearer + "\r\n", "HTTP/1.1 200 OK", ""},
        {"localhost", "GET /metrics HTTP/1.1\r\nHost: localhost:" + port + "\r\n" + bearer + "\r\n", "HTTP/1.1 200 OK", ""},
        {"no token", "GET /metrics HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Bearer"},
        {"a wrong token", "GET /metrics HTTP/1.1\r\n" + host + "Authorization: Bearer Zq9-tokem\r\n\r\n", "HTTP/1.1 401 Unauthorized", ""},
        {"a longer token", "GET /metrics HTTP/1.1\r\n" + host + bearer.substr(0, bearer.size() - 2) + "x\r\n\r\n",
         "HTTP/1.1 401 Unauthorized", ""},
        {"the token as basic", "GET /metrics HTTP/1.1\r\n" + host + "Authorization: Basic " + kToken + "\r\n\r\n",
         "HTTP/1.1 401 Unauthorized", ""},
        {"the cookie", "GET /api/status HTTP/1.1\r\n" + host + "Cookie: a=b; netinfo_token=" + kToken + "\r\n\r\n", "HTTP/1.1 200 OK", ""},
        {"a wrong cookie", "GET /api/status HTTP/1.1\r\n" + host + "Cookie: netinfo_token=x" + kToken + "\r\n\r\n",
         "HTTP/1.1 401 Unauthorized", ""},
        {"the page's token", "GET /?token=" + std::string(kToken) + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 303 See Other",
         std::string("Set-Cookie: netinfo_token=") + kToken + "; Path=/; HttpOnly; SameSite=Strict"},
        {"a wrong page token", "GET /?token=nope HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 401 Unauthorized", ""},
        {"another name", "GET /metrics HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n" + bearer + "\r\n", "HTTP/1.1 421 Misdirected Request",
         ""},
        {"another address", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.2:" + port + "\r\n" + bearer + "\r\n",
         "HTTP/1.1 421 Misdirected Request", ""},
        {"no Host", "GET /metrics HTTP/1.1\r\n" + bearer + "\r\n", "HTTP/1.1 421 Misdirected Request", ""},
        {"POST", "POST /metrics HTTP/1.1\r\n" + host + bearer + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 405 Method Not Allowed",
         "Allow: GET, HEAD"},
        {"PUT", "PUT /api/status HTTP/1.1\r\n" + host + bearer + "Content-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"DELETE", "DELETE /api/history HTTP/1.1\r\n" + host + bearer + "\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"OPTIONS (a CORS preflight)", "OPTIONS /metrics HTTP/1.1\r\n" + host + "Origin: http://attacker.example\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", ""},
        {"a large body", "POST /metrics HTTP/1.1\r\n" + host + bearer + "Content-Length: 100000\r\n\r\n" + std::string(100000, 'x'),
         "HTTP/1.1 405 Method Not Allowed", ""},
        {"a path too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + bearer + "\r\n", "HTTP/1.1 414 URI Too Long", ""},
        {"a header too long", "GET /metrics HTTP/1.1\r\n" + host + bearer + "X-Pad: " + std::string(9000, 'p') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request", ""},
        {"a request that changes something", "GET /api/reset?kind=4 HTTP/1.1\r\n" + host + bearer + "\r\n", "HTTP/1.1 404 Not Found", ""},
        {"the socket's own request", "GET /api/subscribe HTTP/1.1\r\n" + host + bearer + "\r\n", "HTTP/1.1 404 Not Found", ""},
        {"nothing there", "GET /etc/passwd HTTP/1.1\r\n" + host + bearer + "\r\n", "HTTP/1.1 404 Not Found", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = Raw(c.request);
        EXPECT_EQ(StatusLine(answer), c.status) << answer;
        if (!c.header.empty()) {
            // The line ends on both sides make this match a whole header line, not a part of a
            // longer one.
            EXPECT_NE(answer.find("\r\n" + c.header + "\r\n"), std::string::npos) << answer;
        }
        EXPECT_EQ(answer.find("Access-Control-"), std::string::npos);
    }
}

// A client that sends half a request and stops is closed after the I/O timeout; while such
// clients hold every worker, the others wait in line and are answered once they are gone.
TEST_F(HttpServerTest, SlowClientsAreClosedAndTheRestWaitTheirTurn) {
    HttpServerOptions options;
    // Two workers, so the two slow clients below take them all.
    options.workers = 2;
    options.ioTimeout = std::chrono::seconds(1);
    Start("", options);
    TcpClient slow1("127.0.0.1", m_server->Port()), slow2("127.0.0.1", m_server->Port());
    // One client stops inside a header and the other after the first letter of the request line;
    // the timeout has to end both.
    ASSERT_TRUE(slow1.Send("GET /metrics HTTP/1.1\r\nHo"));
    ASSERT_TRUE(slow2.Send("G"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both workers hold one
    const auto begin = std::chrono::steady_clock::now();
    const httplib::Result waiting = Get("/metrics");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, 200);
    // The request goes out about 0.1 s into the 1 s timeout, so a worker frees up after roughly
    // 0.9 s; 0.5 leaves room for a loaded machine.
    EXPECT_GT(waited, 0.5) << "answered while both workers were held";
    EXPECT_TRUE(slow1.ClosedWithin(3000));
    EXPECT_TRUE(slow2.ClosedWithin(3000));
    EXPECT_EQ(slow1.Received().find("200 OK"), std::string::npos);
}

// The stream: the devices each tick, the daemon's events as they are handed over, at most
// maxStreams at once, and each one ended by Stop.
TEST_F(HttpServerTest, EventStream) {
    HttpServerOptions options;
    options.maxStreams = 2;
    options.tick = std::chrono::milliseconds(200);
    Start("", options);
    // The Host has no port here, which the endpoint takes as well.
    const std::string request = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
    TcpClient first("127.0.0.1", m_server->Port()), second("127.0.0.1", m_server->Port());
    ASSERT_TRUE(first.Send(request));
    ASSERT_TRUE(second.Send(request));
    ASSERT_TRUE(first.ReadUntil("event: devices\n", 3000)) << first.Received();
    EXPECT_EQ(StatusLine(first.Received()), "HTTP/1.1 200 OK");
    EXPECT_NE(first.Received().find("Content-Type: text/event-stream\r\n"), std::string::npos);
    const std::string devices = netinfod::AnswerControlRequest(R"({"op":"devices"})", m_backend).line;
    // The headers end in \r\n\r\n, which does not contain \n\n, so this matches the end of an
    // event.
    ASSERT_TRUE(first.ReadUntil("\n\n", 3000));
    const std::string& text = first.Received();
    const size_t data = text.find("data: {\"time\":");
    ASSERT_NE(data, std::string::npos) << text;
    // A line {"a":1} is streamed as {"time":17,"a":1}: what follows the first comma equals the
    // line without its opening brace.
    const size_t comma = text.find(',', data);
    EXPECT_EQ(text.substr(comma + 1, devices.size() - 1), devices.substr(1)) << "the devices answer, with the time before it";
    EXPECT_EQ(m_server->Streams(), 2u);

    EXPECT_EQ(StatusLine(Raw(request)), "HTTP/1.1 503 Service Unavailable") << "a third stream";

    const std::string plan = netinfod::ControlPlanEventLine("phone", 80, 4, 5, 1798106400);
    m_server->Publish("plan", plan);
    // One Publish reaches both streams. Device ticks may come in between, and ReadUntil reads past
    // them.
    for (TcpClient* stream : {&first, &second}) EXPECT_TRUE(stream->ReadUntil("event: plan\ndata: " + plan + "\n\n", 3000));

    const auto begin = std::chrono::steady_clock::now();
    // Called while both clients still hold their connections, so Stop has to end the streams
    // itself.
    m_server->Stop();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 3.0) << "a stream held Stop";
    EXPECT_TRUE(first.ClosedWithin(1000));
    EXPECT_EQ(m_server->Streams(), 0u);
}

TEST(HttpServerStartTest, AnAddressInUseIsSaid) {
    Backend backend;
    HttpServer first(backend), second(backend);
    std::string why;
    HttpSettings settings;
    settings.listen = {true, "127.0.0.1", 0};
    ASSERT_TRUE(first.Start(settings, &why)) << why;
    // The first server takes a port from the system, and the second is then told to use that same
    // one, which makes the clash certain without a fixed port.
    settings.listen.port = static_cast<uint16_t>(first.Port());
    EXPECT_FALSE(second.Start(settings, &why));
    EXPECT_EQ(why, "cannot listen on 127.0.0.1:" + std::to_string(settings.listen.port) + " (Address already in use)");
    // Port() is 0 whenever the server is not listening: after a failed Start here, and after Stop
    // below.
    EXPECT_EQ(second.Port(), 0);
    first.Stop();
    EXPECT_EQ(first.Port(), 0);
}
