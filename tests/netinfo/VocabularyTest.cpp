// The shared words: every kind's number, its word and its name in the data file, the words a
// user may type, and the module's id and file name as hosts and stored files know them.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "netinfo/Vocabulary.h"

namespace {

TEST(Vocabulary, KindTable) {
    struct Row {
        DeviceType kind;
        const char* word;      // nullptr: no word of its own
        const char* fileName;  // stored in data files that exist: must never change
    };
    const Row rows[] = {
        {0, "dialup", "Dial-up"}, {1, "wifi", "WiFi"}, {2, nullptr, "unknown"}, {3, nullptr, "unknown"},
        {4, "adsl", "ADSL"},      {5, nullptr, "unknown"}, {7, "other", "unknown"}, {-1, nullptr, "unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind));
        const char* word = netinfo::DeviceKindWord(row.kind);
        if (row.word == nullptr) {
            EXPECT_EQ(word, nullptr);
        } else {
            EXPECT_STREQ(word, row.word);
        }
        EXPECT_STREQ(netinfo::DeviceKindFileName(row.kind), row.fileName);
    }
    EXPECT_EQ(netinfo::DeviceKindWordList(), "dialup, wifi, adsl, other");
}

TEST(Vocabulary, TypedWords) {
    struct Case {
        const char* typed;
        DeviceType kind;  // -1: refused
    };
    const Case cases[] = {
        {"dialup", 0}, {"dial-up", 0}, {"DialUp", 0}, {"DIAL-UP", 0}, {"wifi", 1}, {"WiFi", 1}, {"adsl", 4},
        {"ADSL", 4},   {"other", 7},   {"Other", 7},  {"", -1},       {"all", -1}, {"wi-fi", -1}, {"dialup ", -1},
        {"4", -1},     {"Dial-up\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\"");
        DeviceType kind = 99;
        EXPECT_EQ(netinfo::ParseDeviceKindWord(c.typed, &kind), c.kind >= 0);
        EXPECT_EQ(kind, c.kind >= 0 ? c.kind : 99) << "a refused word leaves the kind alone";
    }
}

TEST(Vocabulary, ModuleIdentity) {
    EXPECT_STREQ(NETINFO_PLUGIN_ID, "B6CC3245-43E7-4eee-92F9-BBE69DBAA8B7");
    EXPECT_STREQ(netinfo::kDataFileName, "NetInfo.dat");
}

}  // namespace
