// Differential check of the data file's depth guard against the XML library: whatever the guard
// lets through, the library must build no deeper tree than the guard counted, or its recursive
// parser could be driven into the stack. And whatever the store's reader of its own files
// accepts, the library must parse to the same tree, one the guard and the scrubbing let through
// unchanged. Built for libFuzzer, and as a replay over the corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "DataFileGuard.h"
#include "DataFileParser.h"
#include "XmlTreeDepth.h"
#include "XmlTreeEqual.h"

namespace {

void Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

void CheckOwnShape(const std::string& text) {
    TiXmlDocument own;
    if (!ParseOwnShape(text, &own)) {
        if (own.FirstChild() != nullptr) Fail("the reader declined but left nodes behind");
        return;
    }
    TiXmlDocument library;
    library.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (library.Error()) Fail(std::string("the reader accepted what the library refuses: ") + library.ErrorDesc());
    const std::string difference = TreeDifference(&own, &library);
    if (!difference.empty()) Fail("the reader built another tree: " + difference);
    bool bReadToTheEnd = false;
    if (!CheckLoadLimits(text, text.size(), kMaxDataFileBytes, &bReadToTheEnd).empty() || !bReadToTheEnd) {
        Fail("the reader accepted what the guard refuses");
    }
    if (ScrubValues(&own)) Fail("the reader accepted values the scrubbing changes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckOwnShape(text);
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
