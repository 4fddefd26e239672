#pragma once
// One connection to netinfod's control socket for the end-to-end tests, on the client library
// the command line uses: null for an answer that does not come, so a test can wait for one.
#include <string>

#include <nlohmann/json.hpp>

#include "ControlClient.h"

namespace test_support {

class ControlSocketClient {
public:
    explicit ControlSocketClient(const std::string& path) : m_client(path) {}

    bool Connected() const { return m_client.Connected(); }
    // The answer; null when the daemon is gone, does not answer within 10 s or answers something
    // that is not a JSON object.
    nlohmann::json Ask(const nlohmann::json& request) {
        if (!m_client.Connected()) return nlohmann::json();
        try {
            return m_client.Ask(request, kTimeoutMs);
        } catch (const std::runtime_error&) {
            return nlohmann::json();
        }
    }
    // The next line; null at the end, after 10 s without one, or for a line that is not JSON.
    nlohmann::json ReadLine() {
        try {
            return m_client.ReadLine(kTimeoutMs);
        } catch (const std::runtime_error&) {
            return nlohmann::json();
        }
    }

private:
    static constexpr int kTimeoutMs = 10000;

    netinfod::ControlClient m_client;
};

}  // namespace test_support
