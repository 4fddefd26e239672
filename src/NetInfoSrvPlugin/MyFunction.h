#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Text and logging helpers of the module. They hold no state and take no lock.

// The module's wide text: UTF-16 units.
using WString = std::u16string;

// Code pages of the conversions.
enum { CP_ANSI = 0, CP_UTF8_TEXT = 65001 };

// Tag of ordinary log lines, and of the failure lines of buffer, formatting and file steps.
#define NETINFO_TRACE_TAG "NetInfoPlugin"
#define NETINFO_FAIL_TAG "DataMgr"

// Fills `count` bytes of `destination` with `value`. Null destination or negative size: writes
// nothing, false. A size smaller than the count fills `destinationSize` bytes and returns false.
bool QELM_memset(void* destination, int32_t destinationSize, unsigned char value, uint32_t count);

// Formats into `buffer` (of `size` bytes) at most `count` characters and a terminator.
// -1 when the text was cut or the buffer is unusable; otherwise the characters written.
int SnprintfS(char* buffer, size_t size, size_t count, const char* format, ...) __attribute__((format(printf, 4, 5)));

// Decimal digits of the value: no sign, padding or separators.
std::string ConverUllToString(uint64_t value);

// The same digits in a buffer of its own (a '-' first for a negative signed value), for the
// beat's attributes: no allocation, no formatting engine.
class DecimalText {
public:
    explicit DecimalText(uint64_t value);
    explicit DecimalText(int64_t value);
    const char* c_str() const { return m_text; }

private:
    char m_text[21];  // 20 digits, or a sign and 19, and the terminator
};

// A 32-bit time value widened with its sign to 64 bits, printed as unsigned decimal.
std::string TimeToString(int32_t value);

// Conversions through the host's common library. A negative length from the library gives
// empty text.
std::string WideToMultiByte(const WString& text, int codePage);
WString MultiByteToWide(const std::string& text, int codePage);

// Wide text from a platform wide literal (null gives empty text). Characters past U+FFFF
// become surrogate pairs.
WString MakeWide(const wchar_t* text);

// Zero-terminated host wide text to the module's wide text, and the module's to the host's.
WString WideFromHost(const unsigned short* text);
std::vector<unsigned short> HostFromWide(const WString& text);
// Copies at most size - 1 units and a terminator into `destination` (of `size` units); a longer
// text is cut, never at half a surrogate pair. Null destination or size 0: nothing.
void SafeWideCopy(unsigned short* destination, size_t size, const WString& source);
void SafeWideCopy(char16_t* destination, size_t size, const WString& source);

// Clears `size` bytes of `destination`, then copies min(size - 1, strlen(source)) bytes and a
// terminator. Null pointers or size 0: nothing.
void SafeStrCopy(char* destination, const char* source, size_t size);

// Appends `source` to the zero-terminated text in `destination` (of `size` bytes). False, with
// the destination left as it was, when the result would not fit.
bool StrCatS(char* destination, size_t size, const char* source);

// Logs "<line> : <build time> : <source> : <function> : <failedStep>" at level 2 with tag
// "DataMgr". `failedStep` is the rest of the line, such as "QELM_memset  fail".
void TraceStepFailure(int line, const char* source, const char* function, const char* failedStep);
#define NETINFO_STEP_FAILED(source, function, failedStep) TraceStepFailure(__LINE__, source, function, failedStep)

// Failure texts of the step-failure lines.
#define STEP_MEMSET_FAIL "QELM_memset  fail"
#define STEP_SNPRINTF_FAIL "_snprintf_s  fail"
#define STEP_STRCAT_FAIL "strcat_s  fail"
#define STEP_SAVEFILE_FAIL "SaveFile  fail"
#define STEP_RENAME_FAIL "rename fail!"

// Logs an ordinary line with tag "NetInfoPlugin".
void TraceInfo(int level, const char* message);
