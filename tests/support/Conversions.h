#pragma once
// The common library's text conversions the way callers use them: ask for the length, allocate
// length + 1 zero-filled units, convert with size = length.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WideText.h"
#include "hostcommon/GlobalFunction.h"

inline std::u16string ToWide(const std::string& text, int codePage) {
    const int length = CGlobalFunction::MultiByteToWideChar(text.c_str(), nullptr, 0, codePage);
    EXPECT_GE(length, 0);
    std::vector<unsigned short> buffer(static_cast<size_t>(length) + 1, 0);
    EXPECT_EQ(CGlobalFunction::MultiByteToWideChar(text.c_str(), buffer.data(), length, codePage), length);
    return FromHostWide(buffer.data());
}

inline std::string ToNarrow(const std::u16string& text, int codePage) {
    const std::vector<unsigned short> wide = HostWide(text);
    const int length = CGlobalFunction::WideCharToMultiByte(wide.data(), nullptr, 0, codePage);
    EXPECT_GE(length, 0);
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    EXPECT_EQ(CGlobalFunction::WideCharToMultiByte(wide.data(), buffer.data(), length, codePage), length);
    return std::string(buffer.data());
}
