#pragma once
#include "MyFunction.h"

// The host settings that set where the accounting week and month begin.
#define USELIMIT_GROUP L"uselimit"
#define USELIMIT_START_WEEK_DATE L"startweekdate"     // weekday, 0 = Sunday
#define USELIMIT_START_MONTH_DATE L"startmonthdate"   // the month begins on day value + 1

// The text of a host setting; empty when absent.
WString GetSettingValue(const WString& group, const WString& key);

// A setting text as a number (netinfo::StartSettingNumber): its leading decimal digits with an
// optional sign (none: 0), low 32 bits kept; `byDefault` for no text.
int32_t SettingNumber(const WString& text, int32_t byDefault);
