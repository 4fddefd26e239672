// Record sets of connection items: the cursor, the texts at and past the end, and the table of
// functions a client written elsewhere calls by slot number.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConnRecordImpl.h"

namespace {

// Fills record sets with items whose ten fields all derive from one number, then checks what the
// cursor reads by joining the fields into one row and comparing it with the row of the source
// item. A getter that returned a neighbouring field would therefore show up as a wrong row. The
// first tests go through the class and its interface. The last one calls through the raw function
// table, so it fixes the order of the virtual functions as well as their results. Each set made
// with new is handed back through Release, not deleted.
ConnItem MakeItem(int n) {
    const std::string s = std::to_string(n);
    ConnItem item;
    item.apn = "apn-" + s;
    item.starttime = "1750000" + s;
    item.endtime = "1750100" + s;
    item.time = "10" + s;
    item.uploaded = "20" + s;
    item.downloaded = "30" + s;
    item.unitprice = "4" + s;
    item.fee = "5" + s;
    item.type = n == 2 ? -1 : n;  // a negative kind too
    item.device = "eth" + s + " (e1000e)";
    return item;
}

// Every text and the kind at the cursor, in slot order.
std::string Row(IConnRecord& set) {
    // The first text is made a std::string so that every + after it joins text; two plain char
    // pointers cannot be added.
    return std::string(set.GetApn()) + "|" + set.GetStartTime() + "|" + set.GetEndTime() + "|" + set.GetTime() + "|" +
           set.GetUploaded() + "|" + set.GetDownloaded() + "|" + set.GetUnitPrice() + "|" + set.GetFee() + "|" +
           std::to_string(set.GetType()) + "|" + set.GetDevice();
}

// Must join the same fields in the same order as the overload above, or every comparison between a
// set and its source item fails.
std::string Row(const ConnItem& item) {
    return item.apn + "|" + item.starttime + "|" + item.endtime + "|" + item.time + "|" + item.uploaded + "|" +
           item.downloaded + "|" + item.unitprice + "|" + item.fee + "|" + std::to_string(item.type) + "|" + item.device;
}

// What Row gives past the last item: eight empty texts, each followed by a bar, then kind 0, a bar
// and an empty device.
const std::string kEndRow = "||||||||0|";

TEST(ConnRecordImpl, WalksEveryItemInOrderAndStaysAtTheEnd) {
    CConnRecordImpl set;
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(set.AddConnItem(MakeItem(n)));
    EXPECT_EQ(set.GetCount(), 3u);

    EXPECT_EQ(Row(set), Row(MakeItem(0))) << "a filled set reads its first item before MoveFirst";
    ASSERT_TRUE(set.MoveFirst());
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(Row(set), Row(MakeItem(n))) << "item " << n;
        // True after items 0 and 1, false after item 2. The call that returns false still moves
        // the cursor off the last item, which is why the next loop reads the end row.
        EXPECT_EQ(set.MoveNext(), n < 2) << "after item " << n;
    }
    // Further calls at the end must neither wrap round to the first item nor change the count or
    // the last error.
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(Row(set), kEndRow);
        EXPECT_FALSE(set.MoveNext()) << "past the end, call " << again;
    }
    EXPECT_EQ(set.GetCount(), 3u);
    EXPECT_EQ(set.GetLastError(), 0);

    ASSERT_TRUE(set.MoveFirst()) << "back from the end";
    EXPECT_EQ(Row(set), Row(MakeItem(0)));
}

struct SmallSet {
    const char* what;
    int items;
    // The result expected from MoveFirst: false when there is no item to stand on.
    bool bMoveFirst;
};

TEST(ConnRecordImpl, EmptyAndSingleItemSets) {
    const std::vector<SmallSet> cases = {{"empty", 0, false}, {"one item", 1, true}};
    for (const SmallSet& c : cases) {
        SCOPED_TRACE(c.what);
        CConnRecordImpl set;
        for (int n = 0; n < c.items; ++n) ASSERT_TRUE(set.AddConnItem(MakeItem(7)));
        EXPECT_EQ(set.GetCount(), static_cast<uint32_t>(c.items));
        EXPECT_EQ(set.MoveFirst(), c.bMoveFirst);
        if (c.items == 1) {
            EXPECT_EQ(Row(set), Row(MakeItem(7)));
        }
        // Both cases meet here: the empty set was at the end already, and the single item is left
        // by this first call.
        EXPECT_FALSE(set.MoveNext());
        EXPECT_EQ(Row(set), kEndRow);
        EXPECT_FALSE(set.MoveNext());
        EXPECT_EQ(Row(set), kEndRow);
        EXPECT_EQ(set.GetLastError(), 0);
    }
}

TEST(ConnRecordImpl, AddingCopiesTheItemAndReturnsTheCursorToTheFirst) {
    CConnRecordImpl set;
    ConnItem item = MakeItem(1);
    ASSERT_TRUE(set.AddConnItem(item));
    // Changes the caller's item after the add; a set that kept a reference to it would now read
    // the new text and kind 99.
    item.apn = "changed after adding";
    item.type = 99;
    EXPECT_EQ(Row(set), Row(MakeItem(1)));

    ASSERT_TRUE(set.AddConnItem(MakeItem(2)));
    // The second add left the cursor on item 1, so one step reaches item 2 and the next reaches
    // the end.
    EXPECT_TRUE(set.MoveNext());
    EXPECT_FALSE(set.MoveNext());
    ASSERT_EQ(Row(set), kEndRow);
    ASSERT_TRUE(set.AddConnItem(MakeItem(3)));
    EXPECT_EQ(Row(set), Row(MakeItem(1))) << "adding puts the cursor back on the first item";
    EXPECT_EQ(set.GetCount(), 3u);
}

TEST(ConnRecordImpl, TextsAtTheEndOutliveTheSet) {
    IConnRecord* set = new CConnRecordImpl();
    EXPECT_FALSE(set->MoveFirst());
    // A client may keep the empty text it got at the end; it must not point into the set.
    const char* texts[] = {set->GetApn(),    set->GetStartTime(),  set->GetEndTime(),  set->GetTime(),
                           set->GetUploaded(), set->GetDownloaded(), set->GetUnitPrice(), set->GetFee()};
    set->Release();
    // Read only after Release, so a text stored inside the set would be freed memory here.
    for (const char* text : texts) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, '\0');
    }
}

// The set as a foreign client sees it: only a table of functions, called by slot number, with
// the object as the hidden first argument (on 32-bit Windows in a register: thiscall).
#if defined(_WIN32) && defined(__i386__)
#define SLOT_CALL __attribute__((thiscall))
#else
#define SLOT_CALL
#endif
// Slots count from 1 while the table counts from 0, so slot 5 is table[4]. R must be the
// function's real return type, because the cast turns off the compiler's own check.
template <typename R>
R CallSlot(void* object, int slot) {
    // The object's first word is the pointer to its function table.
    void** table = *static_cast<void***>(object);
    using Fn = R(SLOT_CALL*)(void*);
    return reinterpret_cast<Fn>(table[slot - 1])(object);
}

std::string TextSlot(void* object, int slot) { return CallSlot<const char*>(object, slot); }

TEST(ConnRecordImpl, ForeignClientCallsEverySlotByNumber) {
    CConnRecordImpl* filled = new CConnRecordImpl();
    ASSERT_TRUE(filled->AddConnItem(MakeItem(1)));
    ASSERT_TRUE(filled->AddConnItem(MakeItem(2)));
    // Converted to the interface before the type is lost in void*, so that the address is the one
    // whose first word leads to the interface's table.
    void* object = static_cast<IConnRecord*>(filled);

    EXPECT_EQ(CallSlot<int32_t>(object, 2), 0);  // GetLastError
    EXPECT_EQ(CallSlot<uint32_t>(object, 13), 2u);  // GetCount
    ASSERT_TRUE(CallSlot<bool>(object, 3));  // MoveFirst
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE("item " + std::to_string(n));
        const ConnItem expected = MakeItem(n);
        EXPECT_EQ(TextSlot(object, 5), expected.apn);
        EXPECT_EQ(TextSlot(object, 6), expected.starttime);
        EXPECT_EQ(TextSlot(object, 7), expected.endtime);
        EXPECT_EQ(TextSlot(object, 8), expected.time);
        EXPECT_EQ(TextSlot(object, 9), expected.uploaded);
        EXPECT_EQ(TextSlot(object, 10), expected.downloaded);
        EXPECT_EQ(TextSlot(object, 11), expected.unitprice);
        EXPECT_EQ(TextSlot(object, 12), expected.fee);
        EXPECT_EQ(CallSlot<int32_t>(object, 14), expected.type);
        EXPECT_EQ(TextSlot(object, 17), expected.device);  // past the destructor's two slots
        EXPECT_EQ(CallSlot<bool>(object, 4), n < 2);  // MoveNext
    }
    // The loop's last MoveNext returned false, so the cursor is past item 2, and the slots must
    // give the same empty texts and zero kind as the direct calls do.
    EXPECT_EQ(TextSlot(object, 5), "");
    EXPECT_EQ(TextSlot(object, 12), "");
    EXPECT_EQ(CallSlot<int32_t>(object, 14), 0);
    EXPECT_EQ(TextSlot(object, 17), "");
    EXPECT_FALSE(CallSlot<bool>(object, 4));
    CallSlot<void>(object, 1);  // Release: the sanitizer checks that the set is freed
}

}  // namespace
