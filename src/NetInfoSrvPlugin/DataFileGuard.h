#pragma once
#include <cstddef>
#include <string>

// Limits on the data file, checked before the XML library sees it: the library parses nested
// elements recursively and holds the whole file in memory several times over, so a damaged or
// hostile file could exhaust the stack or the memory. Files beyond the limits are handled like
// files that fail to parse.

// The largest file loaded (about 250 000 history items).
const size_t kMaxDataFileBytes = 64u * 1024 * 1024;
// The deepest element nesting loaded; the file's own layout needs 3.
const int kMaxElementDepth = 32;

// The deepest element nesting in `text`, never less than the tree the XML library builds from
// it (where the two read markup differently, this counts more); stops counting once `limit` is
// exceeded and returns limit + 1.
int ElementDepth(const std::string& text, int limit);

// Why `text` may not be loaded, or empty when it may (`maxBytes`: the largest file loaded).
std::string CheckLoadLimits(const std::string& text, size_t fileSize, size_t maxBytes = kMaxDataFileBytes);
