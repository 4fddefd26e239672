#pragma once
#include "hostcommon/HostCommonApi.h"

// Codes of CGlobalFunction::GetOSType.
enum HostOsType {
    HOST_OS_LINUX = 100,  // any Linux system; never 5
    // On Windows: the major version the system reports to the host, 5 for 2000, XP and
    // Server 2003, 6 for Vista to 8.1 (and later versions without a manifest saying otherwise).
    HOST_OS_WINDOWS_NT5 = 5,
};

// Code pages of the conversions.
enum HostCodePage {
    HOST_CP_ACP = 0,      // Linux: the character set of the process's locale (C/POSIX taken as UTF-8);
                          // Windows: the system's ANSI code page
    HOST_CP_UTF8 = 65001,
};

// Settings, paths and text conversion of the host's common library. All functions are thread-safe.
// Wide text is UTF-16 in unsigned short units, zero-terminated.
//
// Size query: GetSetting and the two conversions, called with a null buffer or a size of 0, return
// the length the result needs, in units of the target, without the terminator. Called with a
// buffer, they write at most `size` units, add a terminator when there is room for it, never cut
// a character in two, and return the number of units written (the terminator not counted).
class HOSTCOMMON_API CGlobalFunction {
public:
    // The value of `key` in section `group` of the settings file (INI; names compared without
    // regard to ASCII case). Absent file, section or key: empty value, result 0.
    static int GetSetting(const unsigned short* group, const unsigned short* key, unsigned short* buffer, int size);
    // The user's data directory, created (0700) when missing, ending with '/' (on Windows
    // %APPDATA%\NetInfo\, ending with '\'). A directory longer
    // than the buffer (terminator included) leaves an empty text and returns 0.
    static int GetUserDataDirectory(unsigned short* buffer, int size);
    // Narrow text in `codePage` to wide text. `length` is the buffer's size in units.
    // Invalid input becomes U+FFFD.
    static int MultiByteToWideChar(const char* text, unsigned short* buffer, int length, int codePage);
    // Wide text to narrow text in `codePage`. `length` is the buffer's size in bytes. Characters
    // the code page cannot hold, and unpaired surrogates, become U+FFFD, or '?' where that
    // cannot be held either.
    static int WideCharToMultiByte(const unsigned short* text, char* buffer, int length, int codePage);
    static int GetOSType();
};
