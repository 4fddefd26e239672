/*
 * Returns the Windows major version that GetVersionExW reports, or 0 on failure.
 */
#include <windows.h>

#include "hostcommon/GlobalFunction.h"

int CGlobalFunction::GetOSType() {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info)) return 0;
    return static_cast<int>(info.dwMajorVersion);
}
