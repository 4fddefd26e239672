#pragma once
// A browser session over the W3C WebDriver protocol (Debian's chromedriver driving its
// chromium), for tests that read a page as a user's browser shows it. Calls must come from a
// thread that can reach the driver's address.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

class WebDriver {
public:
    explicit WebDriver(int port) : m_client("127.0.0.1", port) {
        m_client.set_read_timeout(60, 0);
        m_client.set_connection_timeout(5, 0);
    }
    ~WebDriver() { Quit(); }
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // A headless browser of `width` x `height`; false (with the driver's answer in *why) when
    // none starts. `profile` is a directory of the test's for the browser's files.
    bool Open(int width, int height, const std::string& profile, std::string* why) {
        const nlohmann::json options = {
            {"binary", "/usr/bin/chromium"},
            {"args",
             {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars",
              "--force-device-scale-factor=1", "--user-data-dir=" + profile,
              "--window-size=" + std::to_string(width) + "," + std::to_string(height)}}};
        const nlohmann::json answer = Call("POST", "/session", {{"capabilities", {{"alwaysMatch", {{"goog:chromeOptions", options}}}}}});
        m_session = answer.value("sessionId", answer["value"].value("sessionId", std::string()));
        if (m_session.empty()) *why = answer.dump();
        return !m_session.empty();
    }
    void Quit() {
        if (m_session.empty()) return;
        Call("DELETE", "/session/" + m_session, nullptr);
        m_session.clear();
    }
    bool Go(const std::string& url) { return Session("POST", "/url", {{"url", url}}).is_null(); }
    // What `script` (a function body) returns; null when it throws.
    nlohmann::json Run(const std::string& script) { return Session("POST", "/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}}); }
    bool Resize(int width, int height) { return Session("POST", "/window/rect", {{"width", width}, {"height", height}}).is_object(); }
    // Saves the viewport as a PNG file; false when it fails.
    bool SaveScreenshot(const std::string& path) {
        const nlohmann::json value = Session("GET", "/screenshot", nullptr);
        if (!value.is_string()) return false;
        {
            std::ofstream text(path + ".base64");
            text << value.get<std::string>();
        }
        const bool bSaved = std::system(("base64 -d '" + path + ".base64' > '" + path + "'").c_str()) == 0;
        std::remove((path + ".base64").c_str());
        return bSaved;
    }

private:
    nlohmann::json Call(const std::string& method, const std::string& path, const nlohmann::json& body) {
        const httplib::Result result = method == "GET"      ? m_client.Get(path)
                                       : method == "DELETE" ? m_client.Delete(path)
                                                            : m_client.Post(path, body.dump(), "application/json");
        if (!result) return nlohmann::json::object();
        const nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
        return answer.is_discarded() ? nlohmann::json::object() : answer;
    }
    nlohmann::json Session(const std::string& method, const std::string& path, const nlohmann::json& body) {
        const nlohmann::json answer = Call(method, "/session/" + m_session + path, body);
        return answer.contains("value") ? answer["value"] : nlohmann::json::object();
    }
    httplib::Client m_client;
    std::string m_session;
};

}  // namespace test_support
