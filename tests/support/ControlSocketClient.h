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
    // The answer; null when the daemon is gone or does not answer within 10 s, discarded when it
    // is not a JSON object.
    nlohmann::json Ask(const nlohmann::json& request) {
        if (!m_client.Connected()) return nlohmann::json();
        try {
            return m_client.Ask(request, kTimeoutMs);
        } catch (const std::runtime_error& e) {
            return Failure(e);
        }
    }
    // The next line; null at the end or after 10 s without one.
    nlohmann::json ReadLine() {
        try {
            return m_client.ReadLine(kTimeoutMs);
        } catch (const std::runtime_error& e) {
            return Failure(e);
        }
    }

private:
    static constexpr int kTimeoutMs = 10000;
    static nlohmann::json Failure(const std::runtime_error& e) {
        const std::string why = e.what();
        return why == "the daemon's answer is not JSON" ? nlohmann::json(nlohmann::json::value_t::discarded) : nlohmann::json();
    }

    netinfod::ControlClient m_client;
};

}  // namespace test_support
