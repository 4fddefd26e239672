// The connection history of the usage store: one item per connection under "total", read as
// record sets and deleted by position.
#include <cstdlib>
#include <new>

#include "AutoLock.h"
#include "ConnRecordImpl.h"
#include "DataFileFormat.h"
#include "DataMgr.h"

namespace {

// A missing attribute comes back as null, from which a std::string must not be built, so it is
// read as an empty text.
std::string TextOf(const TiXmlElement* item, const char* name) {
    const char* value = item->Attribute(name);
    return value != nullptr ? std::string(value) : std::string();
}

ConnItem ItemOf(const TiXmlElement* item) {
    ConnItem result;
    result.apn = TextOf(item, "apn");
    result.starttime = TextOf(item, "starttime");
    result.endtime = TextOf(item, "endtime");
    result.time = TextOf(item, "time");
    result.uploaded = TextOf(item, "uploaded");
    result.downloaded = TextOf(item, "downloaded");
    result.unitprice = TextOf(item, "unitprice");
    result.fee = TextOf(item, "fee");
    const char* type = item->Attribute("type");
    const long long value = type != nullptr ? std::strtoll(type, nullptr, 10) : 0;
    // Keeps the low 32 bits, so a stored "4294967295" reads as -1. A missing type or one without
    // leading digits reads as 0.
    result.type = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
    result.device = TextOf(item, "device");
    return result;
}

}  // namespace

void CDataMgr::AddConnRecord(const SnapShot* connection) {
    if (connection == nullptr) return;
    CAutoLock lock(m_lock);
    TiXmlElement* total = FindOrAppendTotal(m_doc);
    if (total == nullptr) return;
    // TinyXML inserts a copy of the element passed in, so the attributes must be set on the node
    // it returns.
    TiXmlNode* added = total->InsertEndChild(TiXmlElement("item"));
    TiXmlElement* item = added != nullptr ? added->ToElement() : nullptr;
    if (item == nullptr) return;
    const std::string start = TimeToString(connection->tStart);
    item->SetAttribute("device", WideToMultiByte(connection->name, CP_UTF8_TEXT).c_str());
    item->SetAttribute("apn", WideToMultiByte(connection->profile, CP_UTF8_TEXT).c_str());
    item->SetAttribute("starttime", start.c_str());
    // A new item ends where it starts, with zero time and traffic, so it is a complete record from
    // the beginning.
    item->SetAttribute("endtime", start.c_str());
    item->SetAttribute("time", "0");
    item->SetAttribute("uploaded", "0");
    item->SetAttribute("downloaded", "0");
    item->SetAttribute("unitprice", "0");
    item->SetAttribute("fee", "0");
    item->SetAttribute("type", std::to_string(connection->devType).c_str());
    // The pointer is borrowed from m_doc and marks the item as running, which protects it from
    // deletion. A later connection of the same devType takes over the entry, and the earlier item
    // loses that protection.
    m_runningItems[connection->devType] = item;
}

void CDataMgr::EndConnRecords() {
    CAutoLock lock(m_lock);
    // Only the pointers are forgotten. The items stay in the document and can be deleted from now
    // on.
    m_runningItems.clear();
}

// Compares node addresses, not contents. It takes no lock itself, and DeleteMarkedConnRecords
// calls it with m_lock held.
bool CDataMgr::IsRunningItem(const TiXmlNode* node) const {
    for (const auto& running : m_runningItems) {
        if (running.second == node) return true;
    }
    return false;
}

// Null means that there is no "total" element or no memory for the set, while a "total" without
// items gives an empty set. The items are copied under the lock, so the client can read them later
// without it.
IConnRecord* CDataMgr::GetAllConnRecords() {
    CAutoLock lock(m_lock);
    TiXmlElement* total = FindTotal(m_doc);
    if (total == nullptr) return nullptr;
    CConnRecordImpl* records = new (std::nothrow) CConnRecordImpl();
    if (records == nullptr) return nullptr;
    try {
        for (TiXmlNode* node = total->FirstChild("item"); node != nullptr; node = node->NextSibling("item")) {
            const TiXmlElement* item = node->ToElement();
            if (item == nullptr) break;
            records->AddConnItem(ItemOf(item));
        }
    } catch (...) {
        // The set keeps the items appended so far.
    }
    return records;
}

IConnRecord* CDataMgr::GetLastConnRecord() {
    CAutoLock lock(m_lock);
    TiXmlElement* total = FindTotal(m_doc);
    if (total == nullptr) return nullptr;
    CConnRecordImpl* records = new (std::nothrow) CConnRecordImpl();
    if (records == nullptr) return nullptr;
    try {
        // AddConnRecord appends at the end, so the last item is the one added most recently.
        TiXmlNode* last = total->LastChild("item");
        if (last != nullptr && last->ToElement() != nullptr) records->AddConnItem(ItemOf(last->ToElement()));
    } catch (...) {
    }
    return records;
}

void CDataMgr::ClearDeleteMarks() {
    CAutoLock lock(m_lock);
    m_deleteMarks.clear();
}

void CDataMgr::MarkConnRecordForDelete(int32_t position) {
    CAutoLock lock(m_lock);
    try {
        // The position is not checked here. A negative one or one past the last item matches
        // nothing later, and marking a position twice counts once.
        m_deleteMarks.insert(position);
    } catch (...) {
    }
}

int CDataMgr::DeleteMarkedConnRecords() {
    int removed = 0;
    {
        CAutoLock lock(m_lock);
        if (m_deleteMarks.empty()) return 0;
        TiXmlElement* total = FindTotal(m_doc);
        if (total == nullptr) return 0;
        // Positions count from 0 in document order, as in GetAllConnRecords, and refer to the list
        // before any removal. With marks 0 and 2 on items A, B, C, D, the loop removes A and C,
        // because position also advances past removed items.
        int32_t position = 0;
        TiXmlNode* node = total->FirstChild("item");
        while (node != nullptr) {
            // Fetched first, because RemoveChild destroys the node and its sibling link with it.
            TiXmlNode* next = node->NextSibling("item");
            // A running connection's item stays until it has ended: the beats update it.
            if (m_deleteMarks.count(position) != 0 && !IsRunningItem(node)) {
                total->RemoveChild(node);
                ++m_historyGeneration;
                ++removed;
            }
            node = next;
            ++position;
        }
        if (removed > 0) m_historyCache.bValid = false;
        // After a removal the old positions name other items, so no mark may survive. A running
        // item that was kept loses its mark too and has to be marked again.
        m_deleteMarks.clear();
    }
    SaveFile();  // outside the store lock, which saves take after their own
    return removed;
}
