#pragma once
// netinfod's HTTP endpoint as the daemon holds it. It lives in a library of its own,
// netinfod-http.so, loaded only when the settings ask for an endpoint: a daemon without one
// maps neither cpp-httplib nor the TLS and compression libraries Debian builds it with, about
// 4 MiB resident from their start-up alone.
#include <string>

#include "ControlBackend.h"
#include "hostcommon/HttpSettings.h"

namespace netinfod {

class HttpEndpoint {
public:
    virtual ~HttpEndpoint() = default;  // stops
    // The bound port.
    virtual int Port() const = 0;
    // Hands an event line to the open event streams (HttpServer::Publish).
    virtual void Publish(const std::string& event, const std::string& line) noexcept = 0;
    // Ends the streams and the server's threads; the backend is not called afterwards.
    virtual void Stop() noexcept = 0;
};

// The library's one entry point: an endpoint serving `backend` on settings->listen, or nullptr
// with one sentence in *why. Never throws. The backend must outlive the endpoint.
using StartHttpEndpointFunction = HttpEndpoint* (*)(IControlBackend* backend, const hostcommon::HttpSettings* settings,
                                                    std::string* why) noexcept;
constexpr char kHttpEndpointLibrary[] = "netinfod-http.so";
constexpr char kStartHttpEndpoint[] = "NetinfodStartHttpEndpoint";

}  // namespace netinfod
