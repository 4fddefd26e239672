// netinfod-http.so: the HTTP endpoint behind the entry point netinfod looks up (HttpEndpoint.h).
#include <exception>
#include <memory>
#include <type_traits>

#include "HttpEndpoint.h"
#include "HttpServer.h"

// Exceptions end here as a sentence in `*why`, since one leaving a noexcept function would
// terminate the daemon.
extern "C" __attribute__((visibility("default"))) netinfod::HttpEndpoint* NetinfodStartHttpEndpoint(
    netinfod::IControlBackend* backend, const hostcommon::HttpSettings* settings, std::string* why) noexcept {
    try {
        auto server = std::make_unique<netinfod::HttpServer>(*backend);
        if (!server->Start(*settings, why)) return nullptr;
        // Ownership passes to the caller; on a failed start the unique_ptr destroys the server
        // instead.
        return server.release();
    } catch (const std::exception& e) {
        if (why) *why = e.what();
    } catch (...) {
        if (why) *why = "the endpoint could not be made";
    }
    return nullptr;
}

// A lookup by name checks no types, so a signature differing from the header's must fail here.
static_assert(std::is_same_v<decltype(&NetinfodStartHttpEndpoint), netinfod::StartHttpEndpointFunction>);
