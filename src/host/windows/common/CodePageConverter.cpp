#include "CodePageConverter.h"

#include <windows.h>

#include <string>

// Win32's own conversions: code page 0 is the system's ANSI code page (CP_ACP), any other number
// is passed on as the code page it names.
namespace hostcommon {
namespace {

const unsigned short kReplacement = 0xFFFD;

UINT SystemCodePage(int codePage) { return codePage == 0 ? CP_ACP : static_cast<UINT>(codePage); }

bool IsHigh(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(unsigned short unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One whole character (one unit, or a surrogate pair) in the code page; what it cannot hold
// becomes U+FFFD where the code page has it, else '?'. Without WC_NO_BEST_FIT_CHARS Windows
// swaps a character the code page lacks for a look-alike ("∞" becomes "8", "Ā" becomes "A") and
// does not count it as defaulted.
std::string NarrowCharacter(UINT codePage, const unsigned short* units, int count) {
    char buffer[16];
    BOOL bDefaulted = FALSE;
    // UTF-8 takes neither the flag nor the default-character arguments; CP_ACP may be UTF-8 too.
    const bool bUtf8 = (codePage == CP_ACP ? GetACP() : codePage) == CP_UTF8;
    const DWORD flags = bUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, reinterpret_cast<const wchar_t*>(units), count, buffer, sizeof(buffer),
                                nullptr, bUtf8 ? nullptr : &bDefaulted);
    if (n > 0 && !bDefaulted) return std::string(buffer, static_cast<size_t>(n));
    const wchar_t replacement = kReplacement;
    bDefaulted = FALSE;
    n = WideCharToMultiByte(codePage, flags, &replacement, 1, buffer, sizeof(buffer), nullptr, bUtf8 ? nullptr : &bDefaulted);
    if (n > 0 && !bDefaulted) return std::string(buffer, static_cast<size_t>(n));
    return "?";
}

}  // namespace

std::string CharsetOfCodePage(int codePage) {
    const UINT page = codePage == 0 ? GetACP() : static_cast<UINT>(codePage);
    return page == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(page);
}

std::vector<unsigned short> NarrowToWide(const char* text, int codePage) {
    std::vector<unsigned short> out;
    if (text == nullptr || *text == '\0') return out;
    const UINT page = SystemCodePage(codePage);
    // Without MB_ERR_INVALID_CHARS invalid bytes become U+FFFD (UTF-8) or the code page's
    // default character, and the conversion goes on.
    const int needed = MultiByteToWideChar(page, 0, text, -1, nullptr, 0);
    if (needed <= 1) return out;
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(page, 0, text, -1, &wide[0], needed);
    out.assign(wide.begin(), wide.begin() + (needed - 1));
    return out;
}

std::string WideToNarrow(const unsigned short* text, int codePage, std::vector<size_t>* boundaries) {
    std::string out;
    if (boundaries != nullptr) boundaries->clear();
    if (text == nullptr) return out;
    const UINT page = SystemCodePage(codePage);
    for (size_t i = 0; text[i] != 0;) {
        int count = 1;
        if (IsHigh(text[i]) && IsLow(text[i + 1])) {
            count = 2;
        } else if (IsHigh(text[i]) || IsLow(text[i])) {
            // A lone half of a pair is no character.
            out += NarrowCharacter(page, &kReplacement, 1);
            if (boundaries != nullptr) boundaries->push_back(out.size());
            ++i;
            continue;
        }
        out += NarrowCharacter(page, text + i, count);
        if (boundaries != nullptr) boundaries->push_back(out.size());
        i += static_cast<size_t>(count);
    }
    return out;
}

}  // namespace hostcommon
