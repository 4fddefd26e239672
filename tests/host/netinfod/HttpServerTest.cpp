#include "MetricsServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpSettings.h"
#include "MetricsText.h"
#include "StubControlBackend.h"

using netinfod::HttpListen;
using netinfod::MetricsServer;
using netinfod::ParseHttpListen;

namespace {

struct Backend : StubControlBackend {
    Backend() { status.version = "9.9"; }
};

}  // namespace

TEST(HttpSettingsTest, ListenValues) {
    const struct {
        const char* value;
        bool bOk;
        bool bEnabled;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"", true, false, "", 0},
        {"off", true, false, "", 0},
        {"127.0.0.1:9466", true, true, "127.0.0.1", 9466},
        {"9466", true, true, "127.0.0.1", 9466},
        {":8080", true, true, "127.0.0.1", 8080},
        {"localhost:1", true, true, "127.0.0.1", 1},
        {"0.0.0.0:65535", true, true, "0.0.0.0", 65535},
        {"[::1]:9466", true, true, "::1", 9466},
        {"127.0.0.1:0", false, false, "", 0},
        {"127.0.0.1:65536", false, false, "", 0},
        {"127.0.0.1:", false, false, "", 0},
        {"127.0.0.1:94x6", false, false, "", 0},
        {"example.org:9466", false, false, "", 0},
        {"::1:9466", false, false, "", 0},
        {"[::1]9466", false, false, "", 0},
        {"[127.0.0.1]:9466", false, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        HttpListen listen;
        std::string why;
        EXPECT_EQ(ParseHttpListen(c.value, &listen, &why), c.bOk) << why;
        EXPECT_EQ(listen.bEnabled, c.bEnabled);
        EXPECT_EQ(listen.host, c.host);
        EXPECT_EQ(listen.port, c.port);
        EXPECT_EQ(why.empty(), c.bOk);
    }
}

// The section's last value counts; without one the endpoint is off; a bad one is said and off.
TEST(HttpSettingsTest, ReadFromTheSettingsText) {
    const struct {
        const char* text;
        bool bEnabled;
        uint16_t port;
        const char* problem;
    } cases[] = {
        {"[uselimit]\nstartweekdate = 1\n", false, 0, ""},
        {"[http]\nlisten = 127.0.0.1:9000\nlisten = 9001\n", true, 9001, ""},
        {"[HTTP]\nListen = 9002\n", true, 9002, ""},
        {"[other]\nlisten = 9003\n", false, 0, ""},
        {"[http]\nlisten = 70000\n", false, 0, "/s.ini: [http] listen \"70000\" has no port from 1 to 65535; the HTTP endpoint stays off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem = "stale";
        const HttpListen listen = netinfod::ReadHttpListen(hostcommon::ParseSettings(c.text, "/s.ini"), "/s.ini", &problem);
        EXPECT_EQ(listen.bEnabled, c.bEnabled);
        EXPECT_EQ(listen.port, c.port);
        EXPECT_EQ(problem, c.problem);
    }
}

class MetricsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_server.Start({true, "127.0.0.1", 0}, &m_backend, &why)) << why;
        ASSERT_GT(m_server.Port(), 0);
    }

    // One request with this Host header (httplib's own when empty).
    httplib::Result Get(const std::string& path, const std::string& host) {
        httplib::Client client("127.0.0.1", m_server.Port());
        httplib::Headers headers;
        if (!host.empty()) headers.emplace("Host", host);
        return client.Get(path.c_str(), headers);
    }

    Backend m_backend;
    MetricsServer m_server;
};

TEST_F(MetricsServerTest, ServesTheMetricsText) {
    const httplib::Result result = Get("/metrics", "");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(result->body, netinfod::MetricsText(m_backend));
}

TEST_F(MetricsServerTest, AnswersItsOwnAddressAndLocalhostOnly) {
    const std::string port = std::to_string(m_server.Port());
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + port, 200},
        {"127.0.0.1", 200},
        {"localhost:" + port, 200},
        {"localhost", 200},
        {"evil.example:" + port, 421},
        {"127.0.0.1:1" + port, 421},
        {"127.0.0.2:" + port, 421},
        {"localhost.evil.example", 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const httplib::Result result = Get("/metrics", c.host);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
    }
}

TEST_F(MetricsServerTest, OtherPathsAndBodies) {
    const httplib::Result other = Get("/", "");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    httplib::Client client("127.0.0.1", m_server.Port());
    const httplib::Result large = client.Post("/metrics", std::string(MetricsServer::kMaxRequestBytes + 1, 'x'), "text/plain");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
}

TEST(MetricsServerStartTest, AnAddressInUseIsSaid) {
    Backend backend;
    MetricsServer first, second;
    std::string why;
    ASSERT_TRUE(first.Start({true, "127.0.0.1", 0}, &backend, &why)) << why;
    const uint16_t port = static_cast<uint16_t>(first.Port());
    EXPECT_FALSE(second.Start({true, "127.0.0.1", port}, &backend, &why));
    EXPECT_EQ(why, "cannot listen on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(second.Port(), 0);
    first.Stop();
    EXPECT_EQ(first.Port(), 0);
}
