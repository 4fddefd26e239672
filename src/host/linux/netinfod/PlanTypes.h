#pragma once
// The plans' records live with the settings' reader, which `netinfo config` shares.
#include "hostcommon/PlanTypes.h"
