#pragma once
#include <cstdint>

#include "netinfo/IBasePlugin.h"

// A record set: a private copy of connection-history items with a cursor. The client that
// receives one owns it, uses it from one thread at a time and releases it exactly once.
// Texts stay valid until Release; at the end position they are empty texts.
class IRecordSet : public IBaseInterface {
public:
    // slot 1 Release (deletes the set), slot 2 GetLastError (always 0)
    virtual bool MoveFirst() = 0;  // slot 3: cursor to the first item; true if there is one
    virtual bool MoveNext() = 0;   // slot 4: at the end false; otherwise advance, true if on an item
protected:
    ~IRecordSet() = default;
};

class IConnRecord : public IRecordSet {
public:
    virtual const char* GetApn() = 0;        // slot 5: profile name, UTF-8
    virtual const char* GetStartTime() = 0;  // slot 6: decimal seconds since 1970
    virtual const char* GetEndTime() = 0;    // slot 7
    virtual const char* GetTime() = 0;       // slot 8: connected seconds
    virtual const char* GetUploaded() = 0;   // slot 9: bytes
    virtual const char* GetDownloaded() = 0; // slot 10: bytes
    virtual const char* GetUnitPrice() = 0;  // slot 11
    virtual const char* GetFee() = 0;        // slot 12
    virtual uint32_t GetCount() = 0;         // slot 13: items in the set
    virtual int32_t GetType() = 0;           // slot 14: DeviceType of the current item; 0 at the end
    virtual ~IConnRecord() = default;        // slots 15, 16
    // slot 17: the device the connection went over, UTF-8, as the host named it when the
    // connection began; empty for items that were stored without one. Clients that know only
    // slots 1-16 never reach it.
    virtual const char* GetDevice() = 0;
};
