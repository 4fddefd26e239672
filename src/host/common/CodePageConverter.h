#pragma once
#include <string>
#include <vector>

namespace hostcommon {

// Text conversion between UTF-16 (host byte order, in unsigned short units) and a code page
// (0: the locale's character set, 65001: UTF-8), with iconv. Thread-safe; never throws.
// Invalid input never stops a conversion: it becomes U+FFFD, or '?' in a narrow target that
// cannot hold U+FFFD.

// The iconv name of a code page's character set.
std::string CharsetOfCodePage(int codePage);

std::vector<unsigned short> NarrowToWide(const char* text, int codePage);

// `boundaries`, when given, receives the output length after each whole input character,
// so a caller can cut the result without splitting a character.
std::string WideToNarrow(const unsigned short* text, int codePage, std::vector<size_t>* boundaries = nullptr);

}  // namespace hostcommon
