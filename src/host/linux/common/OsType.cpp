/*
 * Reports the host's operating system as a fixed Linux constant.
 */
#include "hostcommon/GlobalFunction.h"

int CGlobalFunction::GetOSType() { return HOST_OS_LINUX; }
