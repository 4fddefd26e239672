#pragma once
#include <string>

#include <tinyxml.h>

// Reads a text of the shape the store itself writes without the XML library's parser, which
// reads a character at a time through several calls each and takes most of a start-up: the
// optional byte-order mark, the store's UTF-8 declaration (parsed by the library), then one
// element tree, nested no deeper than kMaxElementDepth, of double-quoted attributes whose values
// are UTF-8 text with no control character, '<' or '>', and no '&' but in the five named
// references, and nothing but blanks between the tags and after the root.
//
// For such a text `doc` (empty, as constructed) ends up holding the tree the library's
// Parse(text, TIXML_ENCODING_UNKNOWN) builds; a text of that shape passes CheckLoadLimits, read
// to the end, and ScrubValues leaves it as it is. Any other text: false, and `doc` is left empty
// for the library to parse.
bool ParseOwnShape(const std::string& text, TiXmlDocument* doc);
