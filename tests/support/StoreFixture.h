#pragma once
// A usage store in a temporary data directory, at a moment and in a time zone the test sets,
// with a settings file the test writes.
#include <atomic>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DataMgr.h"
#include "TestEnv.h"
#include "TimeMgr.h"
#include "TraceCapture.h"

namespace store_test {

// The module's "now", set by the test.
inline std::atomic<TimeValue>& Now() {
    static std::atomic<TimeValue> now{0};
    return now;
}
inline TimeValue FakeNow() { return Now().load(); }

// Seconds since 1970 of a local wall time in the current TZ (the daylight flag left to mktime).
inline TimeValue LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t = CalendarTime(year, month, day, hour, minute, second);
    return static_cast<TimeValue>(mktime(&t));
}

inline SnapShot Increment(DeviceType devType, uint64_t dl, uint64_t ul) {
    SnapShot s;
    s.devType = devType;
    s.ullDL = dl;
    s.ullUL = ul;
    return s;
}

inline SnapShot Connection(DeviceType devType, const std::u16string& name, const std::u16string& profile, TimeValue start) {
    SnapShot s;
    s.devType = devType;
    s.name = name;
    s.profile = profile;
    s.tStart = start;
    return s;
}

const char kBom[] = "\xEF\xBB\xBF";
const char kHeader[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

class StoreTest : public ::testing::Test {
protected:
    explicit StoreTest(const char* timeZone = "UTC") : m_timeZone(timeZone) {}

    void SetUp() override {
        m_oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
        SetEnv("TZ", m_timeZone.c_str());
        tzset();
        m_dataDir = std::make_unique<ScopedEnv>("NETINFO_DATA_DIR", m_dir.PathText().c_str());
        m_settings = std::make_unique<ScopedEnv>("NETINFO_SETTINGS", m_dir.File("settings.ini").c_str());
        SetNow(LocalTime(2025, 6, 18, 12));
        SetNowSource(&FakeNow);
        TraceCapture::Clear();
    }
    void TearDown() override {
        m_store.reset();
        SetNowSource(nullptr);
        SetEnv("TZ", m_oldTz.c_str());
        tzset();
    }

    void SetNow(TimeValue t) { Now().store(t); }
    void SetTimeZone(const char* zone) {
        SetEnv("TZ", zone);
        tzset();
    }
    void WriteSettings(const std::string& text) { WriteFile(m_dir.File("settings.ini"), text); }
    std::string DataPath() const { return m_dir.File("NetInfo.dat"); }
    std::string DataFile() const { return ReadFile(DataPath()); }
    void WriteDataFile(const std::string& bytes) { WriteFile(DataPath(), bytes); }
    // A UTF-8 data file with the given body after the header.
    void WriteUtf8DataFile(const std::string& body) { WriteDataFile(std::string(kHeader) + body); }

    CDataMgr& Open(size_t maxFileBytes = kMaxDataFileBytes) {
        m_store = std::make_unique<CDataMgr>(maxFileBytes);
        return *m_store;
    }
    // Saves and closes the store, as at shutdown.
    void Close() { m_store.reset(); }
    CDataMgr& Reopen() {
        Close();
        return Open();
    }
    CDataMgr& Store() { return *m_store; }

    void Beat(std::initializer_list<SnapShot> increments) { m_store->UpdateData(std::vector<SnapShot>(increments), false); }

    PeriodData Today(int devType) { return Query(&CDataMgr::GetTodayData, devType); }
    PeriodData Since(int devType) { return Query(&CDataMgr::GetSinceData, devType); }
    PeriodData Week(int devType) { return Query(&CDataMgr::GetWeekData, devType); }
    PeriodData Month(int devType) { return Query(&CDataMgr::GetMonthData, devType); }
    PeriodData Year(int devType) { return Query(&CDataMgr::GetYearData, devType); }

    // A saved copy of the document, parsed, for reading attributes.
    std::unique_ptr<TiXmlDocument> Saved() {
        m_store->SaveFile();
        auto doc = std::make_unique<TiXmlDocument>();
        doc->LoadFile(DataPath().c_str(), TIXML_ENCODING_UNKNOWN);
        return doc;
    }
    // An attribute of a period element of the kind named `kind` in the saved file; null if absent.
    std::string PeriodAttribute(const char* kind, const char* period, const char* attribute) {
        auto doc = Saved();
        TiXmlElement* root = doc->FirstChildElement("xml");
        for (TiXmlElement* t = root ? root->FirstChildElement("transfer") : nullptr; t; t = t->NextSiblingElement("transfer")) {
            if (t->Attribute("type") && std::string(t->Attribute("type")) == kind) {
                TiXmlElement* p = t->FirstChildElement(period);
                const char* value = p ? p->Attribute(attribute) : nullptr;
                return value ? value : "(absent)";
            }
        }
        return "(no transfer)";
    }

    TempDir m_dir;

private:
    PeriodData Query(void (CDataMgr::*query)(PeriodData*, int), int devType) {
        PeriodData out{};
        out.devType = -99;
        (m_store.get()->*query)(&out, devType);
        return out;
    }

    std::string m_timeZone;
    std::string m_oldTz;
    std::unique_ptr<ScopedEnv> m_dataDir;
    std::unique_ptr<ScopedEnv> m_settings;
    std::unique_ptr<CDataMgr> m_store;
};

}  // namespace store_test
