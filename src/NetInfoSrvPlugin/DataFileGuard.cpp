#include "DataFileGuard.h"

#include <cctype>
#include <cstring>

namespace {

bool StartsWith(const std::string& text, size_t pos, const char* prefix) {
    return text.compare(pos, std::strlen(prefix), prefix) == 0;
}

// Position after the first `terminator` at or after `pos`, or the end.
size_t SkipPast(const std::string& text, size_t pos, const char* terminator) {
    const size_t found = text.find(terminator, pos);
    return found == std::string::npos ? text.size() : found + std::strlen(terminator);
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether an element name begins at `pos`, as the library tells one: a letter, '_' or any byte
// of a multi-byte character.
bool StartsName(const std::string& text, size_t pos) {
    if (pos >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    return c >= 127 || c == '_' || std::isalpha(c) != 0;
}

// From just after "<name", the end of the start tag; *empty tells whether it ended with "/>".
// Attribute values are quoted only when the quote directly follows '=' (and blanks), as the
// library reads them; an unquoted value ends at a blank, '/' or '>'.
size_t SkipStartTag(const std::string& text, size_t pos, bool* empty) {
    *empty = false;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '>') return pos + 1;
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '>') {
            *empty = true;
            return pos + 2;
        }
        if (c == '=') {
            ++pos;
            while (pos < text.size() && IsSpace(text[pos])) ++pos;
            if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
                const size_t close = text.find(text[pos], pos + 1);
                pos = close == std::string::npos ? text.size() : close + 1;
            } else {
                while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != '/' && text[pos] != '>') ++pos;
            }
            continue;
        }
        ++pos;
    }
    return pos;
}

}  // namespace

int ElementDepth(const std::string& text, int limit) {
    int depth = 0;
    int deepest = 0;
    size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string::npos) {
        if (StartsWith(text, pos, "<!--")) {
            pos = SkipPast(text, pos + 4, "-->");
        } else if (StartsWith(text, pos, "<![CDATA[")) {
            pos = SkipPast(text, pos + 9, "]]>");
        } else if (StartsWith(text, pos, "<?") || StartsWith(text, pos, "<!")) {
            // The library ends these at the first '>' (a declaration at most later, within a
            // quoted value): ending them there never skips markup that it parses.
            pos = SkipPast(text, pos + 2, ">");
        } else if (StartsWith(text, pos, "</")) {
            if (depth > 0) --depth;
            pos = SkipPast(text, pos + 2, ">");
        } else if (!StartsName(text, pos + 1)) {
            // Not an element to the library either: markup of its own, to the first '>'.
            pos = SkipPast(text, pos + 1, ">");
        } else {
            bool empty = false;
            pos = SkipStartTag(text, pos + 1, &empty);
            // An empty element is a level of the tree too, though it stays open no further.
            const int level = depth + 1;
            if (!empty) depth = level;
            if (level > deepest) {
                deepest = level;
                if (deepest > limit) return limit + 1;
            }
        }
    }
    return deepest;
}

std::string CheckLoadLimits(const std::string& text, size_t fileSize, size_t maxBytes) {
    if (fileSize > maxBytes) return "larger than " + std::to_string(maxBytes) + " bytes";
    if (ElementDepth(text, kMaxElementDepth) > kMaxElementDepth) {
        return "elements nested deeper than " + std::to_string(kMaxElementDepth);
    }
    return std::string();
}
