// Differential check of the data file's depth guard against the XML library: whatever the guard
// lets through, the library must build no deeper tree than the guard counted, or its recursive
// parser could be driven into the stack. Built for libFuzzer, and as a replay over the corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "DataFileGuard.h"
#include "XmlTreeDepth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int counted = ElementDepth(text, kMaxElementDepth);
    if (counted > kMaxElementDepth) return 0;  // refused: the library never sees it
    // The library's multi-byte reads may step over its terminator; NULs behind the text keep it
    // in the buffer (the guard refuses a text where that matters).
    const int parsed = ParsedDepth(text + std::string(4, '\0'));
    if (parsed > counted) {
        std::fprintf(stderr, "the guard counted %d, the library built %d\n", counted, parsed);
        std::abort();
    }
    return 0;
}
