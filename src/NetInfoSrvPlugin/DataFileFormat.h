#pragma once
#include <cstdint>
#include <string>

#include <tinyxml.h>

#include "netinfo/DeviceType.h"
#include "netinfo/Vocabulary.h"

// Names and value rules of the data file. Element pointers are borrowed from the document and
// valid only while the caller holds the store lock.


// Digits-only rule: a missing or empty value, one holding any character outside '0'-'9', or one
// beyond 64 bits counts as 0.
uint64_t ReadNumber(const TiXmlElement* element, const char* name);
// True when the attribute passes the digits-only rule (and so ReadNumber is its value).
bool IsValidNumber(const TiXmlElement* element, const char* name);
// The value's leading decimal digits (none: 0; beyond 64 bits: the largest value).
uint64_t ReadLeadingDigits(const TiXmlElement* element, const char* name);
// Plain unsigned decimal, no sign or leading zeros.
void WriteNumber(TiXmlElement* element, const char* name, uint64_t value);
// A 32-bit time value sign-extended to 64 bits, then written like a number.
void WriteTime(TiXmlElement* element, const char* name, int32_t value);
// Time values compared as the file's unsigned 64-bit numbers.
inline uint64_t TimeAsNumber(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// The root element "xml", or null.
TiXmlElement* FindRoot(TiXmlDocument& doc);
// The root element, appended when missing; null when that fails.
TiXmlElement* FindOrAppendRoot(TiXmlDocument& doc);
// The first child element of `parent` named `name`, appended when missing; null on failure.
TiXmlElement* FindOrAppendChild(TiXmlNode* parent, const char* name);
// The first "transfer" child element of `root` whose "type" equals `kindName`, or null.
TiXmlElement* FindTransfer(TiXmlElement* root, const char* kindName);
// The "total" element under the root, or null.
TiXmlElement* FindTotal(TiXmlDocument& doc);
// The "total" element under the root, appended (with the root) when missing; null on failure.
TiXmlElement* FindOrAppendTotal(TiXmlDocument& doc);
