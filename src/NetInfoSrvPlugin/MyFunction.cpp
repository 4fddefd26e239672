/*
 * Text passes through here in three forms: the module's UTF-16 strings, the host library's
 * zero-terminated unsigned short arrays, and byte strings in a given code page. Conversions
 * between wide and byte text go by way of the host form, so HostFromWide and WideFromHost sit at
 * the ends of both. The bounded copy and format helpers work on caller-owned buffers and reject
 * unusable ones before computing size - 1, which would wrap at zero. Failure lines are built with
 * the same formatter and then handed to the trace service.
 */
#include "MyFunction.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostcommon/GlobalFunction.h"
#include "hosttrace/TraceSrv.h"

namespace {
// Fixed when this source is compiled, so it does not move when only other sources are rebuilt.
const char* const kBuildTime = __DATE__ " " __TIME__;
}  // namespace

bool QELM_memset(void* destination, int32_t destinationSize, unsigned char value, uint32_t count) {
    if (destination == nullptr || destinationSize < 0) return false;
    // The cast is sound only because negative sizes were turned away above.
    if (static_cast<uint32_t>(destinationSize) < count) {
        std::memset(destination, value, static_cast<size_t>(destinationSize));
        return false;
    }
    if (count > 0) std::memset(destination, value, count);
    return true;
}

int SnprintfS(char* buffer, size_t size, size_t count, const char* format, ...) {
    if (buffer == nullptr || size == 0 || format == nullptr) return -1;
    // The limit leaves room for the terminator: size 8 with count 20 gives 7, size 256 with count
    // 10 gives 10. vsnprintf counts the terminator in its size, hence limit + 1 below.
    const size_t limit = count < size - 1 ? count : size - 1;
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(buffer, limit + 1, format, args);
    va_end(args);
    if (needed < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length the whole text would have had, so a value above the limit means
    // a cut.
    if (static_cast<size_t>(needed) > limit) return -1;  // cut; the buffer keeps the prefix
    return needed;
}

DecimalText::DecimalText(uint64_t value) {
    // 21 bytes hold every 64-bit value, so the conversion cannot fail.
    *std::to_chars(m_text, m_text + sizeof(m_text) - 1, value).ptr = '\0';
}

// The longest result, the minimum value, is a sign and 19 digits: it just fills the 20 bytes
// before the terminator.
DecimalText::DecimalText(int64_t value) { *std::to_chars(m_text, m_text + sizeof(m_text) - 1, value).ptr = '\0'; }

// The string is built before the temporary DecimalText is destroyed, so the pointer never dangles.
std::string ConverUllToString(uint64_t value) { return DecimalText(value).c_str(); }

// Widening through int64_t repeats the sign bit: -1 prints as 18446744073709551615, not
// 4294967295.
std::string TimeToString(int32_t value) {
    return ConverUllToString(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

std::string WideToMultiByte(const WString& text, int codePage) {
    const std::vector<unsigned short> source = HostFromWide(text);
    // The first call only asks for the size. The extra byte allocated below guarantees a
    // terminator whether or not the library writes one.
    const int needed = CGlobalFunction::WideCharToMultiByte(source.data(), nullptr, 0, codePage);
    if (needed <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(needed) + 1, '\0');
    CGlobalFunction::WideCharToMultiByte(source.data(), buffer.data(), needed, codePage);
    buffer.back() = '\0';
    return std::string(buffer.data());
}

WString MultiByteToWide(const std::string& text, int codePage) {
    // Interface names on every beat fit a small buffer: one conversion, not a size query and a
    // second one. A result cut to the buffer fills it, or all of it but half a pair.
    unsigned short small[128];
    const int written = CGlobalFunction::MultiByteToWideChar(text.c_str(), small, 128, codePage);
    // Below 127 the result is surely whole and small[written] is in range. A text of exactly 127
    // or 128 units also takes the longer path, which costs two more calls but loses nothing.
    if (written < 127) {
        if (written <= 0) return WString();
        small[written] = 0;
        return WideFromHost(small);
    }
    const int needed = CGlobalFunction::MultiByteToWideChar(text.c_str(), nullptr, 0, codePage);
    if (needed <= 0) return WString();
    std::vector<unsigned short> buffer(static_cast<size_t>(needed) + 1, 0);
    CGlobalFunction::MultiByteToWideChar(text.c_str(), buffer.data(), needed, codePage);
    buffer.back() = 0;
    return WideFromHost(buffer.data());
}

WString MakeWide(const wchar_t* text) {
    WString result;
    for (; text != nullptr && *text != L'\0'; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        // U+1F600 less 0x10000 is 0xF600: its upper bits give 0xD83D and its low ten bits 0xDE00.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            result += static_cast<char16_t>(c);
        }
    }
    return result;
}

// A zero inside the text is copied too, but zero-terminated readers such as WideFromHost stop
// there.
std::vector<unsigned short> HostFromWide(const WString& text) {
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

WString WideFromHost(const unsigned short* text) {
    WString result;
    for (; text != nullptr && *text != 0; ++text) result += static_cast<char16_t>(*text);
    return result;
}

namespace {
// Never splits a surrogate pair; always terminates.
template <typename Unit>
void CopyWideUnits(Unit* destination, size_t size, const WString& source) {
    if (destination == nullptr || size == 0) return;
    size_t n = source.size() < size - 1 ? source.size() : size - 1;
    // Only a cut text can end on half a pair. With size 3, one letter followed by a pair first
    // gives n = 2, ending on the high half, so n drops to 1.
    if (n < source.size() && n > 0 && source[n - 1] >= 0xD800 && source[n - 1] <= 0xDBFF) --n;
    for (size_t i = 0; i < n; ++i) destination[i] = static_cast<Unit>(source[i]);
    destination[n] = 0;
}
}  // namespace

void SafeWideCopy(unsigned short* destination, size_t size, const WString& source) { CopyWideUnits(destination, size, source); }

void SafeWideCopy(char16_t* destination, size_t size, const WString& source) { CopyWideUnits(destination, size, source); }

void SafeStrCopy(char* destination, const char* source, size_t size) {
    if (destination == nullptr || source == nullptr || size == 0) return;
    std::memset(destination, 0, size);
    // The bounded scan reads at most size - 1 source bytes, so a long source is cut, not overrun.
    const size_t length = strnlen(source, size - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

bool StrCatS(char* destination, size_t size, const char* source) {
    if (destination == nullptr || source == nullptr || size == 0) return false;
    const size_t used = strnlen(destination, size);
    const size_t length = std::strlen(source);
    // used == size means no terminator was found. Otherwise, with size 8 and 5 used, two more
    // characters fit and three are refused, as the terminator needs the last byte.
    if (used == size || length >= size - used) return false;
    std::memcpy(destination + used, source, length + 1);
    return true;
}

void TraceStepFailure(int line, const char* source, const char* function, const char* failedStep) {
    char message[256];
    // A cut line is still worth writing: SnprintfS leaves the prefix terminated.
    SnprintfS(message, sizeof(message), 255, "%d : %s : %s : %s : %s", line, kBuildTime, source ? source : "",
              function ? function : "", failedStep ? failedStep : "");
    TraceSrv_Trace(TRACE_LEVEL_FAILURE, NETINFO_FAIL_TAG, message);
}

void TraceInfo(int level, const char* message) { TraceSrv_Trace(level, NETINFO_TRACE_TAG, message); }
