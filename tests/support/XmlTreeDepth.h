#pragma once
// The element nesting of the tree the XML library builds from a text: the figure the data
// file's depth guard must never count below.
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

// The deepest chain of elements under `node`, walked without recursion.
inline int TreeDepth(const TiXmlNode* node) {
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> pending;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) pending.emplace_back(child, 0);
    while (!pending.empty()) {
        const auto [at, above] = pending.back();
        pending.pop_back();
        if (at->ToElement() == nullptr) continue;
        const int depth = above + 1;
        if (depth > deepest) deepest = depth;
        for (const TiXmlNode* child = at->FirstChild(); child != nullptr; child = child->NextSibling()) pending.emplace_back(child, depth);
    }
    return deepest;
}

// The depth of what the library parses from `text`, as the store's loader hands it over.
inline int ParsedDepth(const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return TreeDepth(&doc);
}
