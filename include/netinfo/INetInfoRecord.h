#pragma once
#include <cstdint>

#include "netinfo/IBasePlugin.h"
#include "netinfo/IConnRecord.h"

// The statistics record object, interface NETINFO_IID_RECORD: the connection history. One
// object shared by all clients and owned by the plug-in: clients never release it (the record
// sets it returns are theirs to release). Thread-safe.
class INetInfoRecord : public IBaseInterface {
public:
    // slot 1 Release (shared object: does nothing), slot 2 GetLastError (always 0)
    virtual IConnRecord* GetAllConnRecords() = 0;          // slot 3: null when there is no history
    virtual IConnRecord* GetLastConnRecord() = 0;          // slot 4
    virtual void ClearDeleteMarks() = 0;                   // slot 5
    virtual void MarkConnRecordForDelete(int32_t position) = 0;  // slot 6: 0-based
    virtual void DeleteMarkedConnRecords() = 0;            // slot 7: removes the marked items, saves
    virtual ~INetInfoRecord() = default;                   // slots 8, 9
};
