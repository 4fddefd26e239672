#pragma once
#include <cstddef>
#include <string>
#include <utility>

#include <tinyxml.h>

// The bytes TinyXML's printer (TiXmlPrinter, indented by four blanks, lines ended by LF) gives
// for a document, built in one buffer: values with nothing to escape are copied whole, where the
// library's printer escapes every attribute name and value a character at a time into
// temporaries. Whatever does need escaping goes through the library's own escaping.
class CDataFilePrinter : public TiXmlVisitor {
public:
    // TiXmlVisitor
    bool VisitEnter(const TiXmlDocument& doc) override;
    bool VisitExit(const TiXmlDocument& doc) override;
    bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override;
    bool VisitExit(const TiXmlElement& element) override;
    bool Visit(const TiXmlDeclaration& declaration) override;
    bool Visit(const TiXmlText& text) override;
    bool Visit(const TiXmlComment& comment) override;
    bool Visit(const TiXmlUnknown& unknown) override;

    const std::string& Text() const { return m_text; }
    // The text, leaving the printer empty.
    std::string TakeText() { return std::move(m_text); }
    size_t Size() const { return m_text.size(); }
    void Reserve(size_t bytes) { m_text.reserve(bytes); }

private:
    void Indent();
    void LineBreak() { m_text += '\n'; }
    void Attribute(const TiXmlAttribute& attribute);

    std::string m_text;
    int m_depth = 0;
    bool m_bSimpleText = false;  // an element whose one child is text: printed on one line
};
