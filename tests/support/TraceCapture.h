#pragma once
// Linking TraceCapture.cpp into a test executable replaces the trace library's TraceSrv_Trace
// for that executable, so tests can read the lines the module writes.
#include <string>
#include <vector>

struct TraceLine {
    int level;
    std::string tag;
    std::string message;
};

namespace TraceCapture {
std::vector<TraceLine> Lines();
void Clear();
// Lines whose message equals `message`.
int Count(const std::string& message);
}  // namespace TraceCapture
