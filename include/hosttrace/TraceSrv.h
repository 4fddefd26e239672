#pragma once

// Log levels in use.
enum TraceLevel {
    TRACE_LEVEL_FAILURE = 2,
    TRACE_LEVEL_STATE = 4,
};

#if defined(_WIN32)
#if defined(HOSTTRACE_BUILD)
#define HOSTTRACE_API __declspec(dllexport)
#else
#define HOSTTRACE_API
#endif
#else
#define HOSTTRACE_API __attribute__((visibility("default")))
#endif

extern "C" {
// Writes one line "YYYY-mm-ddTHH:MM:SS.mmm L<level> <tag>: <message>" (local time).
// Thread-safe; never throws. Destination: $NETINFO_TRACE ("-" standard error, else a file
// appended to), otherwise <user data dir>trace.log rotated at 1 MiB keeping 3 old files.
// Lines above $NETINFO_TRACE_LEVEL (default 4) are dropped. With $NETINFO_TRACE_STDERR=1 every
// line is also written to standard error.
HOSTTRACE_API void TraceSrv_Trace(int level, const char* tag, const char* message);
}
