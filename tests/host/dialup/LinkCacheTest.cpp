// The dial-up library's link cache over a fake source whose dumps, announcements, counters,
// texts, clock and caller scope the test sets: which calls ask the kernel, when the table is
// dumped again, which texts are read again, and what is forgotten.
#include <gtest/gtest.h>

#include <linux/if_arp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LinkCache.h"

namespace {

using hostdialup::CallerScope;
using hostdialup::CountersRead;
using hostdialup::LinkCache;
using hostdialup::LinkCounters;
using hostdialup::LinkEvent;
using hostdialup::LinkInfo;
using hostdialup::LinkSnapshot;
using Age = LinkCache::Age;
using std::chrono::milliseconds;

LinkInfo Link(int index, const std::string& name, unsigned int type = ARPHRD_ETHER, uint64_t received = 0) {
    LinkInfo link;
    link.index = index;
    link.name = name;
    link.type = type;
    link.received = received;
    return link;
}

// Everything of the links but their counters: what the kernel announces a change of.
std::vector<std::string> Shape(const std::vector<LinkInfo>& links) {
    std::vector<std::string> shape;
    for (const LinkInfo& link : links) shape.push_back(std::to_string(link.index) + " " + link.name + " " + std::to_string(link.type));
    return shape;
}

// Texts name the link's driver, which the test may change as a re-bound driver would. Like the
// kernel, the source announces each change of its links (bAnnounce), once.
class FakeSource final : public hostdialup::ILinkSource {
public:
    bool Dump(const CallerScope& scope, std::vector<LinkInfo>* links) override {
        ++dumps;
        ++tableDumps;
        dumpScope = scope;
        if (bFail) return false;
        *links = this->links;
        m_announced = Shape(this->links);
        return true;
    }
    LinkEvent NextEvent(const CallerScope&) override {
        ++eventLooks;
        if (!events.empty()) {
            const LinkEvent event = events.front();
            events.pop_front();
            return event;
        }
        if (!bAnnounce || Shape(links) == m_announced) return LinkEvent::None;
        m_announced = Shape(links);
        return LinkEvent::Changed;
    }
    CountersRead ReadCounters(const CallerScope& scope, std::vector<LinkCounters>* counters) override {
        ++dumps;
        ++counterDumps;
        dumpScope = scope;
        if (bFail) return CountersRead::Failed;
        counters->clear();
        for (const LinkInfo& link : links) counters->push_back({link.index, link.received, link.sent});
        if (alterCounters) alterCounters(counters);
        return countersReply;
    }
    // A link without a driver here is one the system's files do not show.
    std::string Describe(const LinkInfo& link, bool* bSettled) override {
        ++described[{link.index, link.name}];
        const auto driver = drivers.find(link.name);
        *bSettled = driver != drivers.end();
        return link.name + " (" + (*bSettled ? driver->second : "Network") + ")";
    }
    std::chrono::steady_clock::time_point Now() override { return now; }
    CallerScope Scope() override {
        ++scopeLooks;
        return scope;
    }

    void Advance(milliseconds step) { now += step; }

    std::vector<LinkInfo> links{Link(1, "lo", ARPHRD_LOOPBACK), Link(2, "eth0", ARPHRD_ETHER, 100), Link(3, "wlan0")};
    std::map<std::string, std::string> drivers{{"eth0", "e1000e"}, {"wlan0", "iwlwifi"}};
    bool bFail = false;
    bool bAnnounce = true;
    std::deque<LinkEvent> events;  // handed out before any announcement of a change
    CountersRead countersReply = CountersRead::Read;
    std::function<void(std::vector<LinkCounters>*)> alterCounters;  // what the kernel's answer differs in
    CallerScope scope{4026531840u, 4026531841u};
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    int dumps = 0;  // asks of the kernel: table and counters dumps
    int tableDumps = 0;
    int counterDumps = 0;
    int eventLooks = 0;
    int scopeLooks = 0;
    CallerScope dumpScope;
    std::map<std::pair<int, std::string>, int> described;  // by (index, name)

private:
    std::vector<std::string> m_announced;
};

// "index name received: text" of each link of the snapshot a read is handed; "failed" when
// the read fails.
std::vector<std::string> Read(LinkCache& cache, Age age) {
    std::vector<std::string> rows;
    const bool bRead = cache.Read(age, [&](const LinkSnapshot& snapshot) {
        EXPECT_EQ(snapshot.descriptions.size(), snapshot.links.size());
        for (size_t i = 0; i < snapshot.links.size(); ++i) {
            const LinkInfo& link = snapshot.links[i];
            rows.push_back(std::to_string(link.index) + " " + link.name + " " + std::to_string(link.received) + ": " +
                           snapshot.descriptions[i]);
        }
    });
    if (!bRead) rows.assign(1, "failed");
    return rows;
}

const std::vector<std::string> kRows{"1 lo 0: ", "2 eth0 100: eth0 (e1000e)", "3 wlan0 0: wlan0 (iwlwifi)"};

class LinkCacheTest : public ::testing::Test {
protected:
    FakeSource m_source;
    LinkCache m_cache{&m_source};
};

// A beat: the table dumps, the connection list and each connection's queries after it share
// that dump; a shared read after the window, or any fresh read, dumps again.
TEST_F(LinkCacheTest, SharedReadsWithinTheWindowUseTheLastDump) {
    struct Step {
        int advanceMs;
        Age age;
        int dumps;  // made so far
    };
    const Step steps[] = {
        {0, Age::Fresh, 1},   {0, Age::Shared, 1},  {3, Age::Shared, 1},   {246, Age::Shared, 1},  // 249 ms after the dump
        {1, Age::Shared, 2},                                                                          // 250 ms: too old
        {0, Age::Fresh, 3},   {100, Age::Fresh, 4}, {249, Age::Shared, 4}, {1000, Age::Shared, 5},
    };
    for (const Step& step : steps) {
        m_source.Advance(milliseconds(step.advanceMs));
        EXPECT_EQ(Read(m_cache, step.age), kRows);
        EXPECT_EQ(m_source.dumps, step.dumps) << "after " << step.advanceMs << " ms";
    }
}

// Two beats a second apart never share counters, whichever call comes first in the second.
TEST_F(LinkCacheTest, EachBeatReadsTheCountersAfresh) {
    EXPECT_EQ(Read(m_cache, Age::Fresh)[1], "2 eth0 100: eth0 (e1000e)");
    m_source.links[1].received = 250;
    EXPECT_EQ(Read(m_cache, Age::Shared)[1], "2 eth0 100: eth0 (e1000e)") << "the same beat";
    EXPECT_EQ(Read(m_cache, Age::Fresh)[1], "2 eth0 250: eth0 (e1000e)") << "a table always dumps";
    m_source.links[1].received = 400;
    m_source.Advance(milliseconds(1000));
    EXPECT_EQ(Read(m_cache, Age::Shared)[1], "2 eth0 400: eth0 (e1000e)") << "the next beat's connections alone";
}

TEST_F(LinkCacheTest, TextsAreReadOnceWhileTheLinkLasts) {
    for (int beat = 0; beat < 5; ++beat) {
        m_source.Advance(milliseconds(1000));
        ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
        ASSERT_EQ(Read(m_cache, Age::Shared), kRows);
    }
    EXPECT_EQ(m_source.dumps, 5);
    const std::map<std::pair<int, std::string>, int> once{{{2, "eth0"}, 1}, {{3, "wlan0"}, 1}};
    EXPECT_EQ(m_source.described, once) << "loopback is never named";
}

// What happens to eth0 (index 2) between two dumps, and the text the second gives it.
struct Relink {
    const char* what;
    LinkInfo link;
    std::string driver;
    std::string row;
    std::map<std::pair<int, std::string>, int> described;
};

void PrintTo(const Relink& c, std::ostream* out) { *out << c.what; }

class RelinkTest : public LinkCacheTest, public ::testing::WithParamInterface<Relink> {};

TEST_P(RelinkTest, TextFollowsTheLink) {
    const Relink& c = GetParam();
    ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
    m_source.links[1] = c.link;
    m_source.drivers[c.link.name] = c.driver;
    const std::vector<std::string> rows = Read(m_cache, Age::Fresh);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], c.row);
    std::map<std::pair<int, std::string>, int> described = c.described;
    described[{3, "wlan0"}] = 1;
    EXPECT_EQ(m_source.described, described);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelinkTest,
    ::testing::Values(
        Relink{"Unchanged", Link(2, "eth0", ARPHRD_ETHER, 100), "e1000e", "2 eth0 100: eth0 (e1000e)", {{{2, "eth0"}, 1}}},
        // The old text is not read again, though its driver changed: the link is the same.
        Relink{"SameLinkOtherCounters", Link(2, "eth0", ARPHRD_ETHER, 7), "r8169", "2 eth0 7: eth0 (e1000e)", {{{2, "eth0"}, 1}}},
        Relink{"Renamed", Link(2, "wan0", ARPHRD_ETHER, 100), "e1000e", "2 wan0 100: wan0 (e1000e)",
               {{{2, "eth0"}, 1}, {{2, "wan0"}, 1}}},
        Relink{"RecreatedWithTheSameName", Link(9, "eth0", ARPHRD_ETHER, 0), "r8169", "9 eth0 0: eth0 (r8169)",
               {{{2, "eth0"}, 1}, {{9, "eth0"}, 1}}},
        Relink{"OtherLinkType", Link(2, "eth0", ARPHRD_PPP, 100), "PPP", "2 eth0 100: eth0 (PPP)", {{{2, "eth0"}, 2}}}),
    [](const ::testing::TestParamInfo<Relink>& info) { return std::string(info.param.what); });

// A link gone from a dump leaves nothing behind: when one of its index and name comes back, its
// text is read again.
TEST_F(LinkCacheTest, LinksGoneFromADumpAreForgotten) {
    ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
    const std::vector<LinkInfo> all = m_source.links;
    m_source.links.erase(m_source.links.begin() + 1);
    EXPECT_EQ(Read(m_cache, Age::Fresh), (std::vector<std::string>{kRows[0], kRows[2]}));
    m_source.links = all;
    m_source.drivers["eth0"] = "igb";
    EXPECT_EQ(Read(m_cache, Age::Fresh)[1], "2 eth0 100: eth0 (igb)");
    const std::map<std::pair<int, std::string>, int> described{{{2, "eth0"}, 2}, {{3, "wlan0"}, 1}};
    EXPECT_EQ(m_source.described, described);
}

// A text made without the system's files is asked for again at each dump, until they show
// the link; from then on it is kept.
TEST_F(LinkCacheTest, TextsNotYetInTheSystemsFilesAreAskedAgain) {
    m_source.drivers.erase("wlan0");
    EXPECT_EQ(Read(m_cache, Age::Fresh)[2], "3 wlan0 0: wlan0 (Network)");
    EXPECT_EQ(Read(m_cache, Age::Shared)[2], "3 wlan0 0: wlan0 (Network)") << "a shared read makes no dump";
    EXPECT_EQ(Read(m_cache, Age::Fresh)[2], "3 wlan0 0: wlan0 (Network)");
    m_source.drivers["wlan0"] = "iwlwifi";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(m_cache, Age::Fresh)[2], "3 wlan0 0: wlan0 (iwlwifi)");
    const std::map<std::pair<int, std::string>, int> described{{{2, "eth0"}, 1}, {{3, "wlan0"}, 3}};
    EXPECT_EQ(m_source.described, described);
}

// A failed dump is not covered by an older one: every read until the kernel answers again
// tries once and fails.
TEST_F(LinkCacheTest, FailedDumpLeavesNothingToShare) {
    ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
    m_source.bFail = true;
    EXPECT_EQ(Read(m_cache, Age::Fresh), std::vector<std::string>{"failed"});
    EXPECT_EQ(Read(m_cache, Age::Shared), std::vector<std::string>{"failed"});
    EXPECT_EQ(m_source.dumps, 3);
    m_source.bFail = false;
    EXPECT_EQ(Read(m_cache, Age::Shared), kRows);
    EXPECT_EQ(Read(m_cache, Age::Shared), kRows);
    EXPECT_EQ(m_source.dumps, 4);
    EXPECT_EQ(m_source.described[std::make_pair(2, std::string("eth0"))], 1) << "texts outlive a failed dump";
}

// A caller in another namespace gets a dump of its own, and texts read anew, even within the
// window; each dump is made for the scope of its caller. The rest of one thread's beat, its
// shared reads within the window, does not look its scope up again.
TEST_F(LinkCacheTest, OtherCallerScopeSharesNothing) {
    const CallerScope first = m_source.scope;
    ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
    EXPECT_EQ(Read(m_cache, Age::Shared), kRows);
    EXPECT_EQ(m_source.scopeLooks, 1);
    EXPECT_EQ(m_source.dumps, 1);

    struct Turn {
        CallerScope scope;
        enum { OtherThreadShared, Fresh, SharedAfterTheWindow } how;
    };
    const Turn turns[] = {{{first.network + 1, first.mount}, Turn::OtherThreadShared},
                          {{first.network, first.mount + 1}, Turn::Fresh},
                          {first, Turn::SharedAfterTheWindow}};
    int dumps = 1;
    for (const Turn& turn : turns) {
        m_source.scope = turn.scope;
        if (turn.how == Turn::OtherThreadShared) {
            std::thread([&] { EXPECT_EQ(Read(m_cache, Age::Shared), kRows); }).join();
        } else {
            if (turn.how == Turn::SharedAfterTheWindow) m_source.Advance(LinkCache::kShareWindow);
            EXPECT_EQ(Read(m_cache, turn.how == Turn::Fresh ? Age::Fresh : Age::Shared), kRows);
        }
        EXPECT_EQ(m_source.dumps, ++dumps);
        EXPECT_TRUE(m_source.dumpScope == turn.scope);
        EXPECT_EQ(m_source.described[std::make_pair(2, std::string("eth0"))], dumps);
    }
}

// Beats on an unchanging machine: the table is dumped once, and every fresh read after it is one
// counters dump whose figures each row carries.
TEST_F(LinkCacheTest, TableIsKeptWhileNothingIsAnnounced) {
    for (uint64_t beat = 0; beat < 10; ++beat) {
        m_source.links[1].received = 100 + beat;
        m_source.links[2].received = 7 * beat;
        m_source.Advance(milliseconds(1000));
        const std::vector<std::string> rows{"1 lo 0: ", "2 eth0 " + std::to_string(100 + beat) + ": eth0 (e1000e)",
                                            "3 wlan0 " + std::to_string(7 * beat) + ": wlan0 (iwlwifi)"};
        ASSERT_EQ(Read(m_cache, Age::Fresh), rows);
        ASSERT_EQ(Read(m_cache, Age::Shared), rows);
    }
    EXPECT_EQ(m_source.tableDumps, 1);
    EXPECT_EQ(m_source.counterDumps, 9);
    EXPECT_EQ(m_source.dumps, 10);
}

// What reaches the cache between two fresh reads, and the rows the second gives: the table is
// dumped again on an announcement, on lost or unheard ones, and when the counters name other
// links than the table; else it is kept, though a link changed unannounced.
struct Change {
    const char* what;
    bool bAnnounce;
    std::vector<LinkEvent> events;
    std::function<void(std::vector<LinkInfo>*)> change;
    std::vector<std::string> rows;
    int tableDumps;  // in all
};

void PrintTo(const Change& c, std::ostream* out) { *out << c.what; }

void RenameEth0(std::vector<LinkInfo>* links) { (*links)[1].name = "wan0"; }
const std::vector<std::string> kRenamedRows{"1 lo 0: ", "2 wan0 100: wan0 (e1000e)", "3 wlan0 0: wlan0 (iwlwifi)"};

class ChangeTest : public LinkCacheTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangeTest, TableIsDumpedAgainWhenItMayHaveChanged) {
    const Change& c = GetParam();
    m_source.drivers["wan0"] = "e1000e";
    m_source.drivers["veth7"] = "veth";
    ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
    m_source.bAnnounce = c.bAnnounce;
    m_source.events.assign(c.events.begin(), c.events.end());
    c.change(&m_source.links);
    EXPECT_EQ(Read(m_cache, Age::Fresh), c.rows);
    EXPECT_EQ(m_source.tableDumps, c.tableDumps);
    EXPECT_TRUE(m_source.events.empty()) << "every event looked at";
    m_source.bAnnounce = true;
    EXPECT_EQ(Read(m_cache, Age::Fresh), c.tableDumps == 2 ? c.rows : kRenamedRows) << "announced at last";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTest,
    ::testing::Values(
        Change{"AnnouncedRename", true, {}, RenameEth0, kRenamedRows, 2},
        Change{"UnannouncedRenameKeepsTheTable", false, {}, RenameEth0, kRows, 1},
        Change{"QueueOverflowed", false, {LinkEvent::Overflowed, LinkEvent::Changed}, RenameEth0, kRenamedRows, 2},
        Change{"OverflowAlone", false, {LinkEvent::Overflowed}, RenameEth0, kRenamedRows, 2},
        Change{"ListenerReplaced", false, {LinkEvent::Unwatched}, RenameEth0, kRenamedRows, 2},
        Change{"UnannouncedLinkAdded", false, {},
               [](std::vector<LinkInfo>* links) {
                   RenameEth0(links);
                   links->push_back(Link(7, "veth7", ARPHRD_ETHER, 70));
               },
               {kRenamedRows[0], kRenamedRows[1], kRenamedRows[2], "7 veth7 70: veth7 (veth)"}, 2},
        Change{"UnannouncedLinkDeleted", false, {},
               [](std::vector<LinkInfo>* links) {
                   RenameEth0(links);
                   links->pop_back();
               },
               {kRenamedRows[0], kRenamedRows[1]}, 2},
        Change{"UnannouncedLinkReplaced", false, {},
               [](std::vector<LinkInfo>* links) {
                   RenameEth0(links);
                   links->back() = Link(7, "veth7", ARPHRD_ETHER, 70);
               },
               {kRenamedRows[0], kRenamedRows[1], "7 veth7 70: veth7 (veth)"}, 2}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.what); });

// The counters dump's answer as it may differ from the kept table; each row carries its own
// link's name and counters, merged by index or, where the two cannot be matched link for link,
// from a full dump.
struct Answer {
    const char* what;
    std::function<void(std::vector<LinkCounters>*)> alter;
    CountersRead reply;
    int tableDumps;  // in all
};

void PrintTo(const Answer& c, std::ostream* out) { *out << c.what; }

class AnswerTest : public LinkCacheTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(AnswerTest, RowsNeverMixLinks) {
    const Answer& c = GetParam();
    ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
    m_source.links[0].received = 11;
    m_source.links[1].received = 222;
    m_source.links[2].received = 3333;
    m_source.alterCounters = c.alter;
    m_source.countersReply = c.reply;
    EXPECT_EQ(Read(m_cache, Age::Fresh),
              (std::vector<std::string>{"1 lo 11: ", "2 eth0 222: eth0 (e1000e)", "3 wlan0 3333: wlan0 (iwlwifi)"}));
    EXPECT_EQ(m_source.tableDumps, c.tableDumps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTest,
    ::testing::Values(
        Answer{"OtherOrder", [](std::vector<LinkCounters>* counters) { std::reverse(counters->begin(), counters->end()); },
               CountersRead::Read, 1},
        Answer{"OneIndexTwice", [](std::vector<LinkCounters>* counters) { (*counters)[2] = {2, 9, 9}; }, CountersRead::Read, 2},
        Answer{"UnknownIndex", [](std::vector<LinkCounters>* counters) { (*counters)[0].index = 40; }, CountersRead::Read, 2},
        Answer{"OneMore", [](std::vector<LinkCounters>* counters) { counters->push_back({40, 9, 9}); }, CountersRead::Read, 2},
        Answer{"LinksChangedWhileDumping", nullptr, CountersRead::Changed, 2}),
    [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.what); });

// A kernel without a counters dump: it is asked once; from then on every fresh read is a full
// dump with the counters it carries, and nobody listens for announcements.
TEST_F(LinkCacheTest, WithoutCountersDumpEveryReadDumpsTheTable) {
    m_source.countersReply = CountersRead::Unsupported;
    ASSERT_EQ(Read(m_cache, Age::Fresh), kRows);
    const int eventLooks = m_source.eventLooks;
    for (uint64_t beat = 1; beat <= 4; ++beat) {
        m_source.links[1].received = 100 * beat;
        m_source.Advance(milliseconds(1000));
        EXPECT_EQ(Read(m_cache, Age::Fresh)[1], "2 eth0 " + std::to_string(100 * beat) + ": eth0 (e1000e)");
        EXPECT_EQ(Read(m_cache, Age::Shared)[1], "2 eth0 " + std::to_string(100 * beat) + ": eth0 (e1000e)");
        EXPECT_EQ(m_source.tableDumps, 1 + static_cast<int>(beat));
    }
    EXPECT_EQ(m_source.counterDumps, 1);
    EXPECT_EQ(m_source.eventLooks, eventLooks + 1) << "only before the counters were asked for";
    const std::map<std::pair<int, std::string>, int> once{{{2, "eth0"}, 1}, {{3, "wlan0"}, 1}};
    EXPECT_EQ(m_source.described, once);
}

// Readers on several threads, as the beat and the daemon's device list are: every snapshot
// pairs its links with their texts, and the source, which is not thread-safe, is only ever
// called by one of them at a time (ThreadSanitizer sees it otherwise).
class RenamingSource final : public hostdialup::ILinkSource {
public:
    bool Dump(const CallerScope&, std::vector<LinkInfo>* links) override {
        ++m_dumps;
        links->assign({Link(1, "lo", ARPHRD_LOOPBACK), Link(2, "eth" + std::to_string(m_dumps % 3), ARPHRD_ETHER, m_dumps)});
        return true;
    }
    // The link is renamed before every dump, so each fresh read dumps the table.
    LinkEvent NextEvent(const CallerScope&) override {
        m_bAnnounced = !m_bAnnounced;  // one announcement, then the end of the queue
        return m_bAnnounced ? LinkEvent::Changed : LinkEvent::None;
    }
    CountersRead ReadCounters(const CallerScope&, std::vector<LinkCounters>*) override { return CountersRead::Failed; }
    std::string Describe(const LinkInfo& link, bool* bSettled) override {
        *bSettled = true;
        return link.name + " (e1000e)";
    }
    std::chrono::steady_clock::time_point Now() override { return m_now += milliseconds(100); }
    CallerScope Scope() override { return {}; }

private:
    uint64_t m_dumps = 0;
    bool m_bAnnounced = false;
    std::chrono::steady_clock::time_point m_now;
};

TEST(LinkCacheThreads, ConcurrentReadersSeeWholeSnapshots) {
    RenamingSource source;
    LinkCache cache(&source);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                const Age age = (i + t) % 3 == 0 ? Age::Fresh : Age::Shared;
                const bool bRead = cache.Read(age, [](const LinkSnapshot& snapshot) {
                    ASSERT_EQ(snapshot.links.size(), 2u);
                    ASSERT_EQ(snapshot.descriptions.size(), 2u);
                    EXPECT_EQ(snapshot.descriptions[0], "");
                    EXPECT_EQ(snapshot.descriptions[1], snapshot.links[1].name + " (e1000e)");
                    EXPECT_EQ("eth" + std::to_string(snapshot.links[1].received % 3), snapshot.links[1].name);
                });
                ASSERT_TRUE(bRead);
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
}

}  // namespace
