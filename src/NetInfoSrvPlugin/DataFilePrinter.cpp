/*
 * Builds the text of a TinyXML tree while Accept walks it: an element's start tag goes out on
 * entry, its children follow, and its end tag goes out on exit. Everything is appended to m_text,
 * so elements visited one after another stand in sequence. Entry and exit must come in pairs,
 * since m_depth sets the indentation and returns to its old value only then.
 */
#include "DataFilePrinter.h"

#include <array>

namespace {

const char kIndent[] = "    ";

// The bytes the library's escaping changes: markup characters, quotes, control characters.
constexpr std::array<bool, 256> EscapedBytes() {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 32; ++c) escaped[c] = true;
    for (const unsigned char c : {'&', '<', '>', '"', '\''}) escaped[c] = true;
    return escaped;
}
constexpr std::array<bool, 256> kEscaped = EscapedBytes();

// Whether the library's escaping leaves `text` as it is.
bool NeedsNoEscaping(const std::string& text) {
    for (const char c : text) {
        // The cast keeps the index within 0 to 255 where char is signed; bytes from 0x80 up are
        // not marked, so UTF-8 text is copied whole.
        if (kEscaped[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

}  // namespace

void CDataFilePrinter::Indent() {
    for (int i = 0; i < m_depth; ++i) m_text += kIndent;
}

void CDataFilePrinter::Attribute(const TiXmlAttribute& attribute) {
    if (NeedsNoEscaping(attribute.NameTStr()) && NeedsNoEscaping(attribute.ValueStr())) {
        m_text.append(attribute.NameTStr()).append("=\"").append(attribute.ValueStr()).append(1, '"');
    } else {
        attribute.Print(nullptr, 0, &m_text);  // the library picks the quotes and the entities
    }
}

bool CDataFilePrinter::VisitEnter(const TiXmlDocument&) { return true; }

bool CDataFilePrinter::VisitExit(const TiXmlDocument&) { return true; }

bool CDataFilePrinter::VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) {
    Indent();
    m_text.append(1, '<').append(element.Value());
    for (const TiXmlAttribute* attribute = first; attribute != nullptr; attribute = attribute->Next()) {
        m_text += ' ';
        Attribute(*attribute);
    }
    const TiXmlNode* child = element.FirstChild();
    if (child == nullptr) {
        m_text += " />";
        LineBreak();
    } else {
        m_text += '>';
        const TiXmlText* text = child->ToText();
        // A sole text child stays on the tag's line, since added line breaks and blanks would
        // become part of its value. One flag is enough: such an element has no element below it
        // that could set it again.
        if (text != nullptr && element.LastChild() == child && !text->CDATA()) {
            m_bSimpleText = true;
        } else {
            LineBreak();
        }
    }
    // Raised for a childless element too, because Accept calls VisitExit for it as well, and that
    // lowers the depth.
    ++m_depth;
    return true;
}

bool CDataFilePrinter::VisitExit(const TiXmlElement& element) {
    // Lowered first, so that the end tag lines up with its start tag.
    --m_depth;
    // The start tag already closed itself.
    if (element.FirstChild() == nullptr) return true;
    if (m_bSimpleText) {
        m_bSimpleText = false;
    } else {
        Indent();
    }
    m_text.append("</").append(element.Value()).append(1, '>');
    LineBreak();
    return true;
}

bool CDataFilePrinter::Visit(const TiXmlDeclaration& declaration) {
    Indent();
    declaration.Print(nullptr, 0, &m_text);
    LineBreak();
    return true;
}

bool CDataFilePrinter::Visit(const TiXmlText& text) {
    if (text.CDATA()) {
        Indent();
        // CDATA content goes out raw, as references are not decoded inside it.
        m_text.append("<![CDATA[").append(text.Value()).append("]]>");
        LineBreak();
        return true;
    }
    if (!m_bSimpleText) Indent();
    TiXmlBase::EncodeString(text.ValueTStr(), &m_text);
    if (!m_bSimpleText) LineBreak();
    return true;
}

bool CDataFilePrinter::Visit(const TiXmlComment& comment) {
    Indent();
    m_text.append("<!--").append(comment.Value()).append("-->");
    LineBreak();
    return true;
}

bool CDataFilePrinter::Visit(const TiXmlUnknown& unknown) {
    Indent();
    m_text.append(1, '<').append(unknown.Value()).append(1, '>');
    LineBreak();
    return true;
}
