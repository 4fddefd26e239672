/*
 * Converts UTF-16 text to UTF-8 and builds readable messages for system error codes, using that
 * conversion for the system's own text.
 */
#include "HostText.h"

#include <vector>

namespace netinfo_host {

std::string Utf8(const char16_t* text, size_t length) {
    if (length == 0) return std::string();
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    // The first call only measures. As the length is explicit, no terminator is counted or
    // written.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &out[0], size, nullptr, nullptr);
    return out;
}

std::string SystemMessage(DWORD code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer here,
    // hence the cast below and the LocalFree.
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) message = Utf8(reinterpret_cast<const char16_t*>(text), length);
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    const std::string number = "error " + std::to_string(code);
    // A code the system has no text for gives just its number, such as "error 12345".
    return message.empty() ? number : message + " (" + number + ")";
}

}  // namespace netinfo_host
