#include "DataFileGuard.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// The nesting is counted by reading the text the way TinyXML 2.6 reads it: the same markup
// recognised in the same order, attribute values and text read character by character in its
// encoding (a UTF-8 lead byte takes its whole sequence, whatever follows), and the count stops
// where the library gives up on the document. Where the two could still differ, this counts more.

namespace {

class DepthCounter {
public:
    DepthCounter(const std::string& text, int limit)
        : m_text(text), m_end(text.size()), m_limit(limit) {}

    int Count() {
        size_t pos = 0;
        // A byte-order mark sets UTF-8 from the start; otherwise the first declaration may.
        if (m_end >= 3 && Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF) {
            m_bUtf8 = true;
            m_bEncodingSet = true;
        }
        while (m_deepest <= m_limit && !m_bUnsafe) {
            pos = SkipWhite(pos);
            m_stop = pos;
            if (pos >= m_end || m_text[pos] == '\0') break;
            if (m_depth > 0 && m_text[pos] != '<') {
                pos = SkipText(pos);  // an element's text, up to the next '<'
                if (pos == std::string::npos) break;
                continue;
            }
            // Outside every element the library reads markup only: other text ends the document.
            if (m_text[pos] != '<') break;
            if (m_depth > 0 && At(pos, "</")) {
                // The end of the open element (a name that does not match ends the document).
                --m_depth;
                pos = Past(pos + 2, ">");
                continue;
            }
            if (!Node(&pos)) break;
        }
        return m_deepest > m_limit || m_bUnsafe ? m_limit + 1 : m_deepest;
    }

    // Whether the reading went on to the end: the library ends a document silently at text
    // outside every element, or at a NUL byte, and ignores whatever follows.
    bool ReadToTheEnd() const {
        for (size_t pos = m_stop; pos < m_end; ++pos) {
            if (!IsWhite(Byte(pos))) return false;
        }
        return true;
    }

private:
    unsigned char Byte(size_t pos) const { return static_cast<unsigned char>(m_text[pos]); }
    bool At(size_t pos, const char* prefix) const {
        const size_t length = std::strlen(prefix);
        return pos + length <= m_end && m_text.compare(pos, length, prefix) == 0;
    }
    bool AtNoCase(size_t pos, const char* prefix) const {
        for (size_t i = 0; prefix[i] != '\0'; ++i) {
            if (pos + i >= m_end || std::tolower(Byte(pos + i)) != prefix[i]) return false;
        }
        return true;
    }
    static bool IsWhite(unsigned char c) { return std::isspace(c) != 0 || c == '\n' || c == '\r'; }
    static bool IsNameStart(unsigned char c) { return c >= 127 || c == '_' || std::isalpha(c) != 0; }
    static bool IsNameChar(unsigned char c) { return c >= 127 || std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.' || c == ':'; }

    // Bytes of the character at pos: a whole UTF-8 sequence in UTF-8, else one.
    size_t CharLength(size_t pos) const {
        if (!m_bUtf8) return 1;
        const unsigned char c = Byte(pos);
        if (c >= 0xC2 && c <= 0xDF) return 2;  // 0xC0 and 0xC1 never lead a sequence
        if (c >= 0xE0 && c <= 0xEF) return 3;
        if (c >= 0xF0 && c <= 0xF4) return 4;
        return 1;
    }
    size_t SkipWhite(size_t pos) const {
        while (pos < m_end) {
            // In UTF-8 the library takes byte-order marks (and U+FFFE, U+FFFF) for blanks.
            if (m_bUtf8 && pos + 2 < m_end && Byte(pos) == 0xEF &&
                ((Byte(pos + 1) == 0xBB && Byte(pos + 2) == 0xBF) || (Byte(pos + 1) == 0xBF && (Byte(pos + 2) == 0xBE || Byte(pos + 2) == 0xBF)))) {
                pos += 3;
                continue;
            }
            if (m_text[pos] == '\0' || !IsWhite(Byte(pos))) break;
            ++pos;
        }
        return pos;
    }
    // After the first `terminator` at or after pos; the end at a NUL before it.
    size_t Past(size_t pos, const char* terminator) const {
        const size_t found = m_text.find(terminator, pos);
        const size_t nul = m_text.find('\0', pos);
        if (nul != std::string::npos && (found == std::string::npos || nul < found)) return m_end;
        return found == std::string::npos ? m_end : found + std::strlen(terminator);
    }
    // The next character: a multi-byte one steps over whatever it covers, a NUL too, as the
    // library does. One that runs past the end would have the library read past its buffer:
    // such a text is refused.
    // npos where the library gives up on the document (a character reference it cannot read).
    size_t NextChar(size_t pos) {
        const size_t length = CharLength(pos);
        if (length == 1 && m_text[pos] == '&') return NextAfterReference(pos);
        const size_t next = pos + length;
        if (next > m_end) m_bUnsafe = true;
        return next;
    }
    // A character reference "&#...;" or "&#x...;" reaches to its ';', read backwards from there
    // over digits up to the last '#' or 'x', so it may cover any markup in between.
    size_t NextAfterReference(size_t pos) const {
        if (!More(pos + 1) || m_text[pos + 1] != '#' || !More(pos + 2)) return pos + 1;
        const bool bHex = m_text[pos + 2] == 'x';
        if (bHex && !More(pos + 3)) return std::string::npos;
        size_t semicolon = pos + (bHex ? 3 : 2);
        while (More(semicolon) && m_text[semicolon] != ';') ++semicolon;
        if (!More(semicolon)) return std::string::npos;
        for (size_t q = semicolon - 1; m_text[q] != (bHex ? 'x' : '#'); --q) {
            const unsigned char c = Byte(q);
            if (!(bHex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0)) return std::string::npos;
        }
        return semicolon + 1;
    }
    bool More(size_t pos) const { return pos < m_end && m_text[pos] != '\0'; }
    // Character by character up to (not past) the next '<'.
    size_t SkipText(size_t pos) {
        while (pos != std::string::npos && More(pos) && m_text[pos] != '<') pos = NextChar(pos);
        return pos;
    }
    size_t SkipName(size_t pos) const {
        while (pos < m_end && IsNameChar(Byte(pos))) ++pos;
        return pos;
    }

    // One attribute from pos: name, '=', value. The position after it, or npos where the library
    // gives up on the document. *value (when given) receives a quoted value's text.
    size_t Attribute(size_t pos, std::string* value) {
        if (!More(pos) || !IsNameStart(Byte(pos))) return std::string::npos;
        pos = SkipWhite(SkipName(pos));
        if (!More(pos) || m_text[pos] != '=') return std::string::npos;
        pos = SkipWhite(pos + 1);
        if (!More(pos)) return std::string::npos;
        const char quote = m_text[pos];
        if (quote == '"' || quote == '\'') {
            const size_t begin = ++pos;
            while (pos != std::string::npos && More(pos) && m_text[pos] != quote) pos = NextChar(pos);
            if (pos == std::string::npos || !More(pos)) return std::string::npos;
            if (value != nullptr) *value = m_text.substr(begin, pos - begin);
            return pos + 1;
        }
        const size_t begin = pos;
        while (More(pos) && !IsWhite(Byte(pos)) && m_text[pos] != '/' && m_text[pos] != '>') {
            if (m_text[pos] == '"' || m_text[pos] == '\'') return std::string::npos;
            ++pos;
        }
        if (value != nullptr) *value = m_text.substr(begin, pos - begin);  // read as it stands
        return pos;
    }

    // A node that begins with '<' at *pos; false where the library gives up on the document.
    bool Node(size_t* pos) {
        const size_t at = *pos;
        if (AtNoCase(at, "<?xml")) return Declaration(pos);
        if (At(at, "<!--")) {
            *pos = Past(at + 4, "-->");
        } else if (At(at, "<![CDATA[")) {
            *pos = Past(at + 9, "]]>");
        } else if (At(at, "<!") || at + 1 >= m_end || !IsNameStart(Byte(at + 1))) {
            *pos = Past(at + 1, ">");  // markup the library does not know
        } else {
            return Element(pos);
        }
        return true;
    }

    bool Element(size_t* pos) {
        // The element is a level of the tree as soon as it begins, whatever follows.
        if (m_depth + 1 > m_deepest) m_deepest = m_depth + 1;
        // Blanks (and, in UTF-8, byte-order marks) may stand between '<' and the name.
        size_t at = SkipWhite(*pos + 1);
        if (!More(at) || !IsNameStart(Byte(at))) return false;
        at = SkipName(at);
        for (;;) {
            at = SkipWhite(at);
            if (!More(at)) return false;
            if (m_text[at] == '/') {
                if (at + 1 >= m_end || m_text[at + 1] != '>') return false;
                *pos = at + 2;
                return true;
            }
            if (m_text[at] == '>') {
                ++m_depth;
                *pos = at + 1;
                return true;
            }
            at = Attribute(at, nullptr);
            if (at == std::string::npos) return false;
        }
    }

    bool Declaration(size_t* pos) {
        size_t at = *pos + 5;
        std::string encoding;
        bool bEnded = false;
        while (More(at)) {
            if (m_text[at] == '>') {
                ++at;
                bEnded = true;
                break;
            }
            at = SkipWhite(at);
            if (!More(at)) break;
            const bool bEncoding = AtNoCase(at, "encoding");
            if (AtNoCase(at, "version") || bEncoding || AtNoCase(at, "standalone")) {
                std::string value;
                const size_t valueAt = SkipWhite(SkipName(at));
                at = Attribute(at, &value);
                if (at == std::string::npos) return false;
                // A quoted value has its references replaced; an unquoted one is taken as it is.
                const size_t quoteAt = valueAt < m_end && m_text[valueAt] == '=' ? SkipWhite(valueAt + 1) : valueAt;
                const bool bQuoted = quoteAt < m_end && (m_text[quoteAt] == '"' || m_text[quoteAt] == '\'');
                if (bEncoding) encoding = bQuoted ? Decoded(value) : value;
            } else {
                while (More(at) && m_text[at] != '>' && !IsWhite(Byte(at))) ++at;
            }
        }
        if (!bEnded) return false;
        *pos = at;
        // The document's first declaration, outside every element, settles its encoding.
        if (m_depth == 0 && !m_bEncodingSet) {
            m_bEncodingSet = true;
            m_bUtf8 = encoding.empty() || AtStart(encoding, "utf-8") || AtStart(encoding, "utf8");
        }
        return true;
    }
    static bool AtStart(const std::string& text, const char* prefix) {
        for (size_t i = 0; prefix[i] != '\0'; ++i) {
            if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
        }
        return true;
    }
    // An attribute value with its character references replaced, as the library reads the first
    // declaration (its encoding not yet known): a numeric reference is read backwards from its
    // ';' up to the last '#' or 'x', in an unsigned long that may wrap, and becomes that number's
    // low byte; a zero ends the text. The library drops an '&' it does not know.
    static std::string Decoded(const std::string& value) {
        static const char* const kNamed[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
        std::string out;
        for (size_t i = 0; i < value.size();) {
            bool bDone = false;
            for (const auto& named : kNamed) {
                if (value.compare(i, std::strlen(named[0]), named[0]) == 0) {
                    out += named[1];
                    i += std::strlen(named[0]);
                    bDone = true;
                    break;
                }
            }
            if (bDone) continue;
            if (value.compare(i, 2, "&#") == 0) {
                const bool bHex = i + 2 < value.size() && value[i + 2] == 'x';
                const size_t semicolon = value.find(';', i + (bHex ? 3 : 2));
                if (semicolon != std::string::npos) {
                    unsigned long code = 0;
                    unsigned long weight = 1;
                    for (size_t q = semicolon - 1; value[q] != (bHex ? 'x' : '#'); --q) {
                        const int c = static_cast<unsigned char>(value[q]);
                        const int digit = std::isdigit(c) != 0 ? c - '0' : std::tolower(c) - 'a' + 10;
                        code += weight * static_cast<unsigned long>(digit);
                        weight *= bHex ? 16 : 10;
                    }
                    const char c = static_cast<char>(code);
                    if (c == '\0') return out;
                    out += c;
                    i = semicolon + 1;
                    continue;
                }
            }
            if (value[i] == '&') {
                ++i;
                continue;
            }
            out += value[i++];
        }
        return out;
    }

    const std::string& m_text;
    const size_t m_end;
    bool m_bUnsafe = false;
    const int m_limit;
    bool m_bUtf8 = false;
    bool m_bEncodingSet = false;
    int m_depth = 0;
    int m_deepest = 0;
    size_t m_stop = 0;  // where the last top-level step began
};

}  // namespace

std::string WithLineFeeds(const std::string& fileBytes) {
    std::string text;
    text.reserve(fileBytes.size());
    size_t begin = 0;
    for (size_t cr = fileBytes.find('\r'); cr != std::string::npos; cr = fileBytes.find('\r', begin)) {
        text.append(fileBytes, begin, cr - begin).append(1, '\n');
        begin = cr + 1;
        if (begin < fileBytes.size() && fileBytes[begin] == '\n') ++begin;
    }
    text.append(fileBytes, begin, std::string::npos);
    return text;
}

int ElementDepth(const std::string& text, int limit) { return DepthCounter(text, limit).Count(); }

std::string CheckLoadLimits(const std::string& text, size_t fileSize, size_t maxBytes, bool* bReadToTheEnd) {
    if (fileSize > maxBytes) return "larger than " + std::to_string(maxBytes) + " bytes";
    DepthCounter counter(text, kMaxElementDepth);
    if (counter.Count() > kMaxElementDepth) return "elements nested deeper than " + std::to_string(kMaxElementDepth);
    if (bReadToTheEnd != nullptr) *bReadToTheEnd = counter.ReadToTheEnd();
    return std::string();
}

std::string CheckDocumentShape(const TiXmlDocument& doc, bool bReadToTheEnd) {
    const TiXmlNode* node = doc.FirstChild();
    if (node == nullptr) return bReadToTheEnd ? std::string() : "text outside the elements, where the XML library stops reading";
    const TiXmlDeclaration* declaration = node->ToDeclaration();
    if (declaration == nullptr) return "it does not begin with the XML declaration";
    const std::string version = declaration->Version();
    std::string encoding = declaration->Encoding();
    for (char& c : encoding) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (version != "1.0" || encoding != "UTF-8" || *declaration->Standalone() != '\0') return "its XML declaration is damaged";
    int roots = 0;
    for (node = node->NextSibling(); node != nullptr; node = node->NextSibling()) {
        if (node->ToComment() != nullptr) continue;
        const TiXmlElement* element = node->ToElement();
        if (element == nullptr) return "markup other than the root element and comments after the declaration";
        if (element->ValueStr() != "xml") return "an element <" + element->ValueStr() + "> beside the root element";
        if (++roots > 1) return "more than one root element";
    }
    if (!bReadToTheEnd) return "text outside the elements, where the XML library stops reading";
    return std::string();
}

namespace {

// Bytes of the well-formed UTF-8 sequence at `pos`, or 0 when there is none.
size_t Utf8SequenceAt(const std::string& text, size_t pos) {
    const auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
    const unsigned c = byte(pos);
    if (c < 0x80) return 1;
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
    }
    return length;
}

// `text` with NULs removed and bytes of no UTF-8 character made '?' in *out; false, and *out
// untouched, when there is nothing to change (the common case, checked without a copy).
bool Scrubbed(const std::string& text, std::string* out) {
    size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        const size_t length = c >= 0x01 && c < 0x80 ? 1 : c == 0 ? 0 : Utf8SequenceAt(text, pos);
        if (length == 0) break;
        pos += length;
    }
    if (pos == text.size()) return false;
    out->assign(text, 0, pos);
    while (pos < text.size()) {
        const size_t length = Utf8SequenceAt(text, pos);
        if (length == 0) {
            *out += '?';
            ++pos;
        } else {
            if (text[pos] != '\0') out->append(text, pos, length);
            pos += length;
        }
    }
    return true;
}

}  // namespace

bool ScrubValues(TiXmlNode* node) {
    bool bChanged = false;
    std::string scrubbed;
    for (TiXmlNode* child = node->FirstChild(), *next = nullptr; child != nullptr; child = next) {
        next = child->NextSibling();
        if (child->ToDeclaration() != nullptr && node->ToDocument() == nullptr) {
            node->RemoveChild(child);  // no XML has one there, and the library prints its values raw
            bChanged = true;
        } else if (TiXmlElement* element = child->ToElement()) {
            for (TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr; attribute = attribute->Next()) {
                if (Scrubbed(attribute->ValueStr(), &scrubbed)) {
                    attribute->SetValue(scrubbed);
                    bChanged = true;
                }
            }
            bChanged = ScrubValues(element) || bChanged;
        } else if (child->ToText() != nullptr || child->ToComment() != nullptr || child->ToUnknown() != nullptr) {
            if (Scrubbed(child->ValueStr(), &scrubbed)) {
                child->SetValue(scrubbed);
                bChanged = true;
            }
        }
    }
    return bChanged;
}
