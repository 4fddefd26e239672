/*
 * Copies host text, settings and the user data directory into caller-owned buffers, converting
 * between UTF-16 and code pages on the way. A null buffer or a size of 0 or less asks for the full
 * length, counted without a terminator. Otherwise the result is the number of units stored.
 * Exceptions end here: the caller gets 0 and, if there is room, an empty string.
 */
#include "hostcommon/GlobalFunction.h"

#include <algorithm>
#include <string>
#include <vector>

#include "CodePageConverter.h"
#include "SettingsStore.h"
#include "UserDirectories.h"

namespace {

// Writes the size-query answer for wide results: at most `size` units, never half a surrogate
// pair, terminated when there is room.
int CopyWide(const std::vector<unsigned short>& text, unsigned short* buffer, int size) {
    if (buffer == nullptr || size <= 0) return static_cast<int>(text.size());
    size_t n = std::min(text.size(), static_cast<size_t>(size));
    // A cut right after a high surrogate drops it too: for 'a', D83D, DE00 and size 2, n goes from
    // 2 to 1, and the freed unit takes the terminator.
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    // A result that fills the buffer exactly has no terminator, so callers must go by the returned
    // count.
    if (n < static_cast<size_t>(size)) buffer[n] = 0;
    return static_cast<int>(n);
}

// The same for narrow results, cut only where a whole character ends.
int CopyNarrow(const std::string& text, const std::vector<size_t>& boundaries, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return static_cast<int>(text.size());
    size_t n = text.size();
    if (n > static_cast<size_t>(size)) {
        n = 0;
        // Relies on the ends being in ascending order: with ends 2 and 5 and size 4, the loop
        // stops at 5 and n stays 2.
        for (size_t end : boundaries) {
            if (end > static_cast<size_t>(size)) break;
            n = end;
        }
    }
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    if (n < static_cast<size_t>(size)) buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

int CGlobalFunction::GetSetting(const unsigned short* group, const unsigned short* key, unsigned short* buffer, int size) {
    try {
        const std::string value = hostcommon::SettingsStore::Instance().Get(
            hostcommon::WideToNarrow(group, HOST_CP_UTF8), hostcommon::WideToNarrow(key, HOST_CP_UTF8));
        return CopyWide(hostcommon::NarrowToWide(value.c_str(), HOST_CP_UTF8), buffer, size);
    } catch (...) {
        if (buffer != nullptr && size > 0) buffer[0] = 0;
        return 0;
    }
}

int CGlobalFunction::GetUserDataDirectory(unsigned short* buffer, int size) {
    try {
        const std::vector<unsigned short> dir =
            hostcommon::NarrowToWide(hostcommon::UserDataDirectory().c_str(), HOST_CP_ACP);
        // The answer leaves out the terminator; the buffer for the second call needs at least one
        // unit more.
        if (buffer == nullptr || size <= 0) return static_cast<int>(dir.size());
        // A cut path would name another directory: all or nothing.
        if (dir.size() >= static_cast<size_t>(size)) {
            buffer[0] = 0;
            return 0;
        }
        return CopyWide(dir, buffer, size);
    } catch (...) {
        if (buffer != nullptr && size > 0) buffer[0] = 0;
        return 0;
    }
}

int CGlobalFunction::MultiByteToWideChar(const char* text, unsigned short* buffer, int length, int codePage) {
    try {
        return CopyWide(hostcommon::NarrowToWide(text, codePage), buffer, length);
    } catch (...) {
        if (buffer != nullptr && length > 0) buffer[0] = 0;
        return 0;
    }
}

int CGlobalFunction::WideCharToMultiByte(const unsigned short* text, char* buffer, int length, int codePage) {
    try {
        std::vector<size_t> boundaries;
        const std::string narrow = hostcommon::WideToNarrow(text, codePage, &boundaries);
        return CopyNarrow(narrow, boundaries, buffer, length);
    } catch (...) {
        if (buffer != nullptr && length > 0) buffer[0] = '\0';
        return 0;
    }
}
