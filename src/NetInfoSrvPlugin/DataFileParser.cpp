#include "DataFileParser.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "DataFileGuard.h"

namespace {

const char kBom[] = "\xEF\xBB\xBF";
// The declarations the store writes: the library's print of its own, and a fresh file's.
const char* const kDeclarations[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"};
// The references the library replaces in a value; any other '&' it reads its own way.
const struct {
    std::string_view name;
    char character;
} kReferences[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

class OwnShapeReader {
public:
    explicit OwnShapeReader(const std::string& text) : m_text(text) {}

    // The root element, with m_pos after it; null where the text leaves the shape.
    std::unique_ptr<TiXmlElement> Element(int depth) {
        if (depth > kMaxElementDepth || !Take('<')) return nullptr;
        std::string name;
        if (!Name(&name)) return nullptr;
        auto element = std::make_unique<TiXmlElement>(name);
        if (!Attributes(element.get())) return nullptr;
        if (Take('/')) return Take('>') ? std::move(element) : nullptr;
        if (!Take('>')) return nullptr;
        for (;;) {
            SkipBlanks();
            if (At("</")) {
                m_pos += 2;
                std::string end;
                if (!Name(&end) || end != name || !Take('>')) return nullptr;
                return element;
            }
            std::unique_ptr<TiXmlElement> child = Element(depth + 1);
            if (child == nullptr) return nullptr;
            element->LinkEndChild(child.release());
        }
    }

    size_t Position() const { return m_pos; }
    void SetPosition(size_t pos) { m_pos = pos; }
    void SkipBlanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n')) ++m_pos;
    }
    bool At(std::string_view prefix) const { return m_text.compare(m_pos, prefix.size(), prefix) == 0; }

private:
    bool Take(char c) {
        if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    static bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

    // An ASCII name; the library takes any byte from 0x80 up into a name too, so a name must be
    // followed by a character that ends it for both.
    bool Name(std::string* name) {
        const size_t begin = m_pos;
        if (m_pos >= m_text.size() || !IsNameStart(m_text[m_pos])) return false;
        while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) ++m_pos;
        if (m_pos < m_text.size() && static_cast<unsigned char>(m_text[m_pos]) >= 0x80) return false;
        name->assign(m_text, begin, m_pos - begin);
        return true;
    }

    // name="value" pairs up to the '/' or '>' that ends the tag; each name once (the library
    // refuses a repeated one).
    bool Attributes(TiXmlElement* element) {
        m_names.clear();
        for (;;) {
            const size_t before = m_pos;
            SkipBlanks();
            if (m_pos >= m_text.size()) return false;
            if (m_text[m_pos] == '/' || m_text[m_pos] == '>') return true;
            if (m_pos == before) return false;  // a name glued to the one before
            const size_t nameAt = m_pos;
            if (!Name(&m_name) || !Take('=') || !Take('"') || !Value(&m_value)) return false;
            const std::string_view seen(m_text.data() + nameAt, m_name.size());
            for (const std::string_view other : m_names) {
                if (other == seen) return false;
            }
            m_names.push_back(seen);
            element->SetAttribute(m_name, m_value);
        }
    }

    // Up to and past the closing quote.
    bool Value(std::string* value) {
        value->clear();
        for (;;) {
            const size_t begin = m_pos;
            while (m_pos < m_text.size()) {
                const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '&' || c == '<' || c == '>') break;
                ++m_pos;
            }
            value->append(m_text, begin, m_pos - begin);
            if (m_pos >= m_text.size()) return false;
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c >= 0x80) {
                const size_t length = Utf8SequenceAt(m_text, m_pos);
                if (length == 0) return false;
                value->append(m_text, m_pos, length);
                m_pos += length;
            } else if (c == '&') {
                if (!Reference(value)) return false;
            } else {
                return false;
            }
        }
    }

    bool Reference(std::string* value) {
        for (const auto& reference : kReferences) {
            if (At(reference.name)) {
                *value += reference.character;
                m_pos += reference.name.size();
                return true;
            }
        }
        return false;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    // The current tag's attributes, kept between tags for their capacity.
    std::vector<std::string_view> m_names;
    std::string m_name;
    std::string m_value;
};

}  // namespace

bool ParseOwnShape(const std::string& text, TiXmlDocument* doc) {
    OwnShapeReader reader(text);
    if (reader.At(kBom)) reader.SetPosition(3);
    reader.SkipBlanks();
    const char* declaration = nullptr;
    for (const char* candidate : kDeclarations) {
        if (reader.At(candidate)) declaration = candidate;
    }
    if (declaration == nullptr) return false;
    const size_t prologueEnd = reader.Position() + std::strlen(declaration);
    reader.SetPosition(prologueEnd);
    reader.SkipBlanks();
    std::unique_ptr<TiXmlElement> root = reader.Element(1);
    if (root == nullptr) return false;
    reader.SkipBlanks();
    if (reader.Position() != text.size()) return false;
    // The library reads the byte-order mark and the declaration itself, so that the document
    // holds what its own parse would have set.
    doc->Parse(text.substr(0, prologueEnd).c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    const TiXmlNode* first = doc->FirstChild();
    if (doc->Error() || first == nullptr || first->ToDeclaration() == nullptr || first->NextSibling() != nullptr) {
        doc->Clear();
        doc->ClearError();
        return false;
    }
    doc->LinkEndChild(root.release());
    return true;
}
