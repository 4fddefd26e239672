#pragma once
#include <cstdint>

#include "netinfo/INetInfoRecord.h"

class CStatistic;

// The statistics record object handed to other plug-ins: the connection history as record sets
// and deletion by position, forwarded to the engine. Shared and owned by the plug-in; holds no
// state of its own. No operation lets an exception out. Without an engine, results are null
// and the deletions do nothing.
class CNetInfoRecordImpl : public INetInfoRecord {
public:
    explicit CNetInfoRecordImpl(CStatistic* statistic) : m_pStatistic(statistic) {}
    ~CNetInfoRecordImpl() override = default;
    CNetInfoRecordImpl(const CNetInfoRecordImpl&) = delete;
    CNetInfoRecordImpl& operator=(const CNetInfoRecordImpl&) = delete;

    // IBaseInterface
    void Release() override;
    int32_t GetLastError() override;

    // INetInfoRecord
    IConnRecord* GetAllConnRecords() override;
    IConnRecord* GetLastConnRecord() override;
    void ClearDeleteMarks() override;
    void MarkConnRecordForDelete(int32_t position) override;
    void DeleteMarkedConnRecords() override;

private:
    CStatistic* m_pStatistic;
};
