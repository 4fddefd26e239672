// The [http] section: where netinfod's HTTP endpoint listens and the token it asks for.
#include "hostcommon/HttpSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using hostcommon::HttpListen;
using hostcommon::HttpSettings;
using hostcommon::ParseHttpListen;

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
        const HttpListen listen = hostcommon::ReadHttpListen(hostcommon::ParseSettings(c.text, "/s.ini"), "/s.ini", &problem);
        EXPECT_EQ(listen.bEnabled, c.bEnabled);
        EXPECT_EQ(listen.port, c.port);
        EXPECT_EQ(problem, c.problem);
    }
}

// The token goes with the listen address; a token that cannot be sent keeps the endpoint off.
TEST(HttpSettingsTest, Token) {
    const std::string long129(129, 'a');
    const struct {
        std::string text;
        bool bEnabled;
        std::string token;
        std::string problem;
    } cases[] = {
        {"[http]\nlisten = 9000\ntoken = s3cr3t-Tok_en\n", true, "s3cr3t-Tok_en", ""},
        {"[http]\nlisten = 9000\ntoken =\n", true, "", ""},
        {"[http]\nlisten = 9000\ntoken = none\n", true, "", ""},
        {"[http]\ntoken = s3cr3t\n", false, "", ""},  // no listen: off, and nothing to say
        {"[http]\nlisten = 9000\ntoken = two words\n", false, "",
         "/s.ini: [http] token holds a character other than visible ASCII (no spaces); the HTTP endpoint stays off"},
        {"[http]\nlisten = 9000\ntoken = " + long129.substr(1) + "\n", true, long129.substr(1), ""},
        {"[http]\nlisten = 9000\ntoken = " + long129 + "\n", false, "",
         "/s.ini: [http] token has 129 characters, not 1 to 128; the HTTP endpoint stays off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const HttpSettings settings = hostcommon::ReadHttpSettings(hostcommon::ParseSettings(c.text, "/s.ini"), "/s.ini", &problem);
        EXPECT_EQ(settings.listen.bEnabled, c.bEnabled);
        EXPECT_EQ(settings.token, c.token);
        EXPECT_EQ(problem, c.problem);
    }
    EXPECT_EQ(hostcommon::HttpEndpointAddress("::1", 9466), "[::1]:9466");
    EXPECT_EQ(hostcommon::HttpEndpointAddress("127.0.0.1", 80), "127.0.0.1:80");
}
