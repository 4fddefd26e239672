#pragma once
// Where two trees of the XML library differ: node kinds, values (element names, declaration
// fields), attributes with their order, and children, compared node by node.
#include <string>

#include <tinyxml.h>

// Empty when the trees under `a` and `b` are the same; else the path to the first difference.
inline std::string TreeDifference(const TiXmlNode* a, const TiXmlNode* b, const std::string& path = "") {
    if (a->Type() != b->Type()) return path + ": node kinds differ";
    if (a->ValueStr() != b->ValueStr()) return path + ": '" + a->ValueStr() + "' against '" + b->ValueStr() + "'";
    const std::string here = path + "/" + a->ValueStr();
    if (const TiXmlDeclaration* da = a->ToDeclaration()) {
        const TiXmlDeclaration* db = b->ToDeclaration();
        if (std::string(da->Version()) != db->Version() || std::string(da->Encoding()) != db->Encoding() ||
            std::string(da->Standalone()) != db->Standalone()) {
            return here + ": declarations differ";
        }
    }
    if (const TiXmlElement* ea = a->ToElement()) {
        const TiXmlAttribute* x = ea->FirstAttribute();
        const TiXmlAttribute* y = b->ToElement()->FirstAttribute();
        for (; x != nullptr && y != nullptr; x = x->Next(), y = y->Next()) {
            if (x->NameTStr() != y->NameTStr() || x->ValueStr() != y->ValueStr()) {
                return here + ": attribute " + x->NameTStr() + "='" + x->ValueStr() + "' against " + y->NameTStr() + "='" + y->ValueStr() + "'";
            }
        }
        if (x != nullptr || y != nullptr) return here + ": attribute counts differ";
    }
    const TiXmlNode* x = a->FirstChild();
    const TiXmlNode* y = b->FirstChild();
    for (; x != nullptr && y != nullptr; x = x->NextSibling(), y = y->NextSibling()) {
        const std::string difference = TreeDifference(x, y, here);
        if (!difference.empty()) return difference;
    }
    if (x != nullptr || y != nullptr) return here + ": child counts differ";
    return std::string();
}
