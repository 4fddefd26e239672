#pragma once
#include <cstddef>

namespace netinfod {

// A file of the dashboard, built into the program (EmbedFiles.cmake).
struct EmbeddedFile {
    const char* path;  // as served: "/index.html"
    const char* contentType;
    const unsigned char* data;
    size_t size;
};

extern const EmbeddedFile kDashboardFiles[];
extern const size_t kDashboardFileCount;

}  // namespace netinfod
