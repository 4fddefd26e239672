/*
 * Reads and writes the numbers of the data file as attribute texts and finds or creates the
 * elements that hold them. Reading tolerates damage: a strict reader turns a bad number into 0,
 * and a lenient one takes the leading digits. The lookups pass null on, so calls can be chained
 * and checked once at the end.
 */
#include "DataFileFormat.h"

#include <cstring>

#include "MyFunction.h"

namespace {
// Parses an all-digits text; false when it is empty, holds another character or overflows.
bool ParseDigits(const char* text, uint64_t* value) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t result = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tested before multiplying, since the product would wrap unnoticed. For
        // 18446744073709551615 the last digit 5 allows a result up to 1844674407370955161, which
        // just fits; a last digit 6 lowers that bound by one and the text is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}
}  // namespace

uint64_t ReadNumber(const TiXmlElement* element, const char* name) {
    uint64_t value = 0;
    if (element == nullptr || !ParseDigits(element->Attribute(name), &value)) return 0;
    return value;
}

// Tells a stored 0 from a missing or damaged value, which ReadNumber also returns as 0.
bool IsValidNumber(const TiXmlElement* element, const char* name) {
    uint64_t value = 0;
    return element != nullptr && ParseDigits(element->Attribute(name), &value);
}

uint64_t ReadLeadingDigits(const TiXmlElement* element, const char* name) {
    const char* text = element != nullptr ? element->Attribute(name) : nullptr;
    uint64_t result = 0;
    // "120 KB" gives 120 and "-5" gives 0, since reading stops at the first character that is no
    // digit.
    for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (result > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        result = result * 10 + digit;
    }
    return result;
}

void WriteNumber(TiXmlElement* element, const char* name, uint64_t value) {
    if (element != nullptr) element->SetAttribute(name, DecimalText(value).c_str());
}

void WriteTime(TiXmlElement* element, const char* name, int32_t value) {
    // Sign extension turns -1 into 18446744073709551615, so negative times compare greater than
    // all others.
    if (element != nullptr) element->SetAttribute(name, DecimalText(TimeAsNumber(value)).c_str());
}

TiXmlElement* FindRoot(TiXmlDocument& doc) { return doc.FirstChildElement("xml"); }

TiXmlElement* FindOrAppendRoot(TiXmlDocument& doc) {
    if (TiXmlElement* root = FindRoot(doc)) return root;
    TiXmlNode* added = doc.InsertEndChild(TiXmlElement("xml"));
    return added != nullptr ? FindRoot(doc) : nullptr;
}

// A null parent gives null, which lets FindOrAppendTotal pass on a root that could not be created.
TiXmlElement* FindOrAppendChild(TiXmlNode* parent, const char* name) {
    if (parent == nullptr) return nullptr;
    if (TiXmlElement* child = parent->FirstChildElement(name)) return child;
    TiXmlNode* added = parent->InsertEndChild(TiXmlElement(name));
    return added != nullptr ? added->ToElement() : nullptr;
}

TiXmlElement* FindTransfer(TiXmlElement* root, const char* kindName) {
    if (root == nullptr) return nullptr;
    // TinyXML matches the name against any node's value, so a comment reading "transfer" is found
    // too; ToElement gives null for it and it is passed over.
    for (TiXmlNode* node = root->FirstChild("transfer"); node != nullptr; node = node->NextSibling("transfer")) {
        TiXmlElement* element = node->ToElement();
        const char* type = element != nullptr ? element->Attribute("type") : nullptr;
        // The comparison is exact, letter case included: "wifi" does not find "WiFi". Of several
        // matching elements the first counts.
        if (type != nullptr && std::strcmp(type, kindName) == 0) return element;
    }
    return nullptr;
}

TiXmlElement* FindTotal(TiXmlDocument& doc) {
    TiXmlElement* root = FindRoot(doc);
    return root != nullptr ? root->FirstChildElement("total") : nullptr;
}

TiXmlElement* FindOrAppendTotal(TiXmlDocument& doc) { return FindOrAppendChild(FindOrAppendRoot(doc), "total"); }
