#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "netinfo/IConnRecord.h"

// One connection-history item as a record set holds it: the data file's texts as stored.
struct ConnItem {
    std::string apn;  // UTF-8
    std::string starttime;
    std::string endtime;
    std::string time;
    std::string uploaded;
    std::string downloaded;
    std::string unitprice;
    std::string fee;
    int32_t type = 0;
    std::string device;  // UTF-8
};

// A record set of connection items, built by the usage store and handed to a client, who
// owns it. Not thread-safe: one client thread at a time. No operation lets an exception out.
class CConnRecordImpl : public IConnRecord {
public:
    CConnRecordImpl() = default;
    ~CConnRecordImpl() override = default;
    CConnRecordImpl(const CConnRecordImpl&) = delete;
    CConnRecordImpl& operator=(const CConnRecordImpl&) = delete;

    // Appends a copy of the item and puts the cursor on the first item. False when copying failed
    // (nothing appended).
    bool AddConnItem(const ConnItem& item);

    // IBaseInterface
    void Release() override;
    int32_t GetLastError() override;

    // IRecordSet
    bool MoveFirst() override;
    bool MoveNext() override;

    // IConnRecord
    const char* GetApn() override;
    const char* GetStartTime() override;
    const char* GetEndTime() override;
    const char* GetTime() override;
    const char* GetUploaded() override;
    const char* GetDownloaded() override;
    const char* GetUnitPrice() override;
    const char* GetFee() override;
    uint32_t GetCount() override;
    int32_t GetType() override;
    const char* GetDevice() override;

private:
    // The current item, or null at the end.
    const ConnItem* Current() const;

    std::vector<ConnItem> m_items;
    size_t m_cursor = 0;  // index into m_items; m_items.size() is the end
};
