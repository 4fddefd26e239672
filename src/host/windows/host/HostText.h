#pragma once
// Texts between the system's UTF-16 and the UTF-8 the program prints.
#include <windows.h>

#include <string>

namespace netinfo_host {

std::string Utf8(const char16_t* text, size_t length);
inline std::string Utf8(const std::u16string& text) { return Utf8(text.data(), text.size()); }
inline std::string Utf8(const std::wstring& text) { return Utf8(reinterpret_cast<const char16_t*>(text.data()), text.size()); }

// The system's sentence for an error code, without its final period and line end, and the code:
// "The specified module could not be found (error 126)".
std::string SystemMessage(DWORD code);

}  // namespace netinfo_host
