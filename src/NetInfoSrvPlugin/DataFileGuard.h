#pragma once
#include <cstddef>
#include <string>

#include <tinyxml.h>

// Limits on the data file, checked before the XML library sees it: the library parses nested
// elements recursively and holds the whole file in memory several times over, so a damaged or
// hostile file could exhaust the stack or the memory. Files beyond the limits are handled like
// files that fail to parse.

// The largest file loaded (about 250 000 history items).
const size_t kMaxDataFileBytes = 64u * 1024 * 1024;
// The deepest element nesting loaded; the file's own layout needs 3.
const int kMaxElementDepth = 32;

// A file's bytes as the XML library's file loading hands them to its parser: every CR LF and
// every lone CR made LF. The guard, the checks and the parse must all read this same text.
std::string WithLineFeeds(const std::string& fileBytes);

// The deepest element nesting in `text`, never less than the tree the XML library builds from
// it (where the two read markup differently, this counts more); stops counting once `limit` is
// exceeded and returns limit + 1.
int ElementDepth(const std::string& text, int limit);

// Why `text` may not be loaded, or empty when it may (`maxBytes`: the largest file loaded).
// *bReadToTheEnd (when given, and the text may be loaded): whether the XML library reads the
// whole text, rather than stopping silently at text outside the elements or at a NUL byte.
std::string CheckLoadLimits(const std::string& text, size_t fileSize, size_t maxBytes = kMaxDataFileBytes,
                            bool* bReadToTheEnd = nullptr);

// Why a document that parsed without error is still not one the store writes, or empty when it
// is: the UTF-8 declaration first, then comments and at most one root element `xml`, and nothing
// the library stopped reading at (`bReadToTheEnd` from CheckLoadLimits).
std::string CheckDocumentShape(const TiXmlDocument& doc, bool bReadToTheEnd);

// Makes every value below `node` one the library reads back as it is: NUL characters (which a
// UTF-8 lead byte may take in) are removed, and bytes that are no UTF-8 character become '?' (a
// lead byte printed without its sequence would take in the quote after it at the next load), and
// declarations inside elements, which no XML has and whose values the library prints raw, go.
// Whether anything changed. `node`'s tree must be within kMaxElementDepth (the recursion
// follows it).
bool ScrubValues(TiXmlNode* node);
