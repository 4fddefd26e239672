#pragma once
// The XML library's own printing of a document, for tests that hold the store's saves to it.
#include <cstdio>
#include <string>

#include <tinyxml.h>

// TinyXML's printer into memory, indented by four blanks, lines ended by LF.
inline std::string LibraryPrinter(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    return std::string(printer.CStr(), printer.Size());
}

// What TiXmlDocument::SaveFile writes: the byte-order mark when the parsed text had one, then
// the document printed to the file.
inline std::string LibrarySaveFile(const TiXmlDocument& doc) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return "tmpfile failed";
    doc.SaveFile(file);
    std::string bytes(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    const size_t got = std::fread(&bytes[0], 1, bytes.size(), file);
    std::fclose(file);
    bytes.resize(got);
    return bytes;
}
