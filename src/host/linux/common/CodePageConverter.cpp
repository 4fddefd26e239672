#include "CodePageConverter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <map>
#include <utility>

namespace hostcommon {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char* const kWideCharset = "UTF-16LE";
#else
const char* const kWideCharset = "UTF-16BE";
#endif

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// iconv_open is costly, so each thread keeps the descriptors it has opened.
class ConverterCache {
public:
    ~ConverterCache() {
        for (auto& entry : m_converters) {
            if (entry.second != kNoConverter) iconv_close(entry.second);
        }
    }
    // The descriptor from `from` to `to`, reset to its initial state; kNoConverter when iconv
    // does not know the pair.
    iconv_t Get(const std::string& to, const std::string& from) {
        auto key = std::make_pair(to, from);
        auto it = m_converters.find(key);
        if (it == m_converters.end()) {
            it = m_converters.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
        }
        if (it->second != kNoConverter) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }

private:
    std::map<std::pair<std::string, std::string>, iconv_t> m_converters;
};

ConverterCache& Cache() {
    thread_local ConverterCache cache;
    return cache;
}

std::string FirstNonEmptyEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return std::string();
}

std::string LocaleCharset() {
    const std::string name = FirstNonEmptyEnv({"LC_ALL", "LC_CTYPE", "LANG"});
    if (name.empty() || name == "C" || name == "POSIX") return "UTF-8";
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
        std::string charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
        std::string folded;
        for (char c : charset) {
            if (c != '-' && c != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (folded == "utf8") return "UTF-8";
        if (!charset.empty()) return charset;
    }
    // No character set in the name: ask the installed locale, if there is one.
    locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return "UTF-8";
    std::string charset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return charset.empty() ? "UTF-8" : charset;
}

size_t WideLength(const unsigned short* text) {
    size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0) ++n;
    }
    return n;
}

// UTF-8 holds ASCII as the same values, one unit a byte: such text needs no converter, and the
// settings names and values and the interface names and addresses asked for on every beat are
// nearly always ASCII. Code page 0 is UTF-8 when the locale names it (an unknown character set
// falls back to UTF-8 too, but that takes the converter to find out).
bool IsUtf8(int codePage) { return codePage == 65001 || LocaleCharset() == "UTF-8"; }

bool IsAsciiText(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) > 0x7F) return false;
    }
    return true;
}

bool IsAsciiText(const unsigned short* text, size_t length) {
    return std::all_of(text, text + length, [](unsigned short unit) { return unit <= 0x7F; });
}

bool IsHighSurrogate(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned short unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string CharsetOfCodePage(int codePage) {
    if (codePage == 65001) return "UTF-8";
    std::string charset = LocaleCharset();
    if (Cache().Get(kWideCharset, charset) == kNoConverter) return "UTF-8";
    return charset;
}

std::vector<unsigned short> NarrowToWide(const char* text, int codePage) {
    std::vector<unsigned short> result;
    if (text == nullptr || *text == '\0') return result;
    if (IsAsciiText(text) && IsUtf8(codePage)) {
        result.reserve(std::strlen(text));
        for (; *text != '\0'; ++text) result.push_back(static_cast<unsigned char>(*text));
        return result;
    }
    iconv_t cd = Cache().Get(kWideCharset, CharsetOfCodePage(codePage));
    if (cd == kNoConverter) return result;

    char* in = const_cast<char*>(text);
    size_t inLeft = std::strlen(text);
    unsigned short chunk[256];
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof(chunk);
        const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        result.insert(result.end(), chunk, chunk + (sizeof(chunk) - outLeft) / sizeof(unsigned short));
        if (rc != static_cast<size_t>(-1)) break;
        if (error == E2BIG) continue;
        // EILSEQ: skip one byte of the bad sequence; EINVAL: the text ends inside a sequence.
        result.push_back(0xFFFD);
        if (error == EINVAL) break;
        ++in;
        --inLeft;
    }
    return result;
}

std::string WideToNarrow(const unsigned short* text, int codePage, std::vector<size_t>* boundaries) {
    std::string result;
    if (boundaries != nullptr) boundaries->clear();
    const size_t length = WideLength(text);
    if (length == 0) return result;
    if (IsAsciiText(text, length) && IsUtf8(codePage)) {
        result.reserve(length);
        for (size_t i = 0; i < length; ++i) {
            result.push_back(static_cast<char>(text[i]));
            if (boundaries != nullptr) boundaries->push_back(i + 1);
        }
        return result;
    }
    iconv_t cd = Cache().Get(CharsetOfCodePage(codePage), kWideCharset);
    if (cd == kNoConverter) return result;

    // U+FFFD as the target writes it, or '?' where it cannot.
    std::string replacement = "?";
    {
        unsigned short fffd = 0xFFFD;
        char* in = reinterpret_cast<char*>(&fffd);
        size_t inLeft = sizeof(fffd);
        char buffer[16];
        char* out = buffer;
        size_t outLeft = sizeof(buffer);
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) {
            replacement.assign(buffer, sizeof(buffer) - outLeft);
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }

    // One character at a time, so that a character the target cannot hold is replaced alone.
    size_t i = 0;
    while (i < length) {
        size_t units = 1;
        if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) units = 2;
        char* in = reinterpret_cast<char*>(const_cast<unsigned short*>(text + i));
        size_t inLeft = units * sizeof(unsigned short);
        char buffer[32];
        char* out = buffer;
        size_t outLeft = sizeof(buffer);
        if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            result += replacement;
        } else {
            result.append(buffer, sizeof(buffer) - outLeft);
        }
        i += units;
        if (boundaries != nullptr) boundaries->push_back(result.size());
    }
    return result;
}

}  // namespace hostcommon
