// netinfod killed with SIGKILL over and over while it counts a paced TCP stream on a veth, and
// started again each time. Six kills in ten wait for a save to begin (the data directory watched
// with inotify) and strike after a varied delay within the save's measured length; the others
// strike at a random moment of the daemon's life (see PlanLife). After every kill, before the
// restart: the data file parses with TinyXML; no figure in it is below the last save seen
// complete (each rename to NetInfo.dat is read as it happens); the bytes the daemon had served
// but the file does not hold stay within a checkpoint interval and two beats of the link's
// measured traffic. Every restart must take its lock and serve status with at least the saved
// figures. The hourly archive, written every second here, opens as an intact database after
// every kill, is never kept aside as damaged, and never holds fewer bytes than after the kill
// before.
//
// Needs root; skipped otherwise. NETINFO_CRASH_KILLS (default 200) and NETINFO_CRASH_CHECKPOINT
// (seconds, default 1) set the run; bench/crash-loop.sh runs it longer and reports its figures,
// the "crash-loop:" lines it prints. NETINFO_CRASH_EVIDENCE names a directory for the files of
// any failure (default: one made under the temporary directory when the first one happens).
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <tinyxml.h>

#include "ChildProcess.h"
#include "ControlSocketClient.h"
#include "TestEnv.h"
#include "VethNamespaces.h"

namespace {

using nlohmann::json;
using test_support::Process;
using Clock = std::chrono::steady_clock;

const char kDataFile[] = "NetInfo.dat";
const char kTemporary[] = "NetInfo.dat.tmp";
const char kArchive[] = "archive.sqlite";
const uint64_t kRate = 1024 * 1024;  // bytes per second the peer paces its stream at
const double kBeatSeconds = 1;       // the module's beat: figures move once per beat

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

// One period or history item: when it began, and its figures.
struct Figures {
    uint64_t start = 0;
    uint64_t downloaded = 0;
    uint64_t uploaded = 0;
    uint64_t seconds = 0;
};
// By "KIND PERIOD" (the file's period names) and "item KIND START".
using Totals = std::map<std::string, Figures>;

uint64_t Number(const TiXmlElement* element, const char* name) {
    const char* text = element->Attribute(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

struct DataFile {
    std::string text;
    std::string error;  // empty when it parsed
    Totals totals;
};

// The data file as TinyXML reads it, with every figure that must only grow.
DataFile ReadDataFile(const std::string& path) {
    DataFile file;
    file.text = ReadFile(path);
    TiXmlDocument doc;
    doc.Parse(file.text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (doc.Error()) {
        file.error =
            std::string(doc.ErrorDesc()) + " (row " + std::to_string(doc.ErrorRow()) + ", column " + std::to_string(doc.ErrorCol()) + ")";
        return file;
    }
    const TiXmlElement* root = doc.FirstChildElement("xml");
    if (root == nullptr) {
        file.error = "no <xml> root element";
        return file;
    }
    static const std::pair<const char*, const char*> kPeriods[] = {
        {"today", "todaytime"}, {"this_week", "weektime"}, {"this_month", "monthtime"}, {"this_year", "yeartime"}, {"since", "sincetime"}};
    for (const TiXmlElement* transfer = root->FirstChildElement("transfer"); transfer != nullptr;
         transfer = transfer->NextSiblingElement("transfer")) {
        const std::string kind = transfer->Attribute("type") != nullptr ? transfer->Attribute("type") : "";
        for (const auto& [name, secondsName] : kPeriods) {
            if (const TiXmlElement* period = transfer->FirstChildElement(name)) {
                file.totals[kind + " " + name] = {Number(period, "time"), Number(period, "downloaded"), Number(period, "uploaded"),
                                                  Number(period, secondsName)};
            }
        }
    }
    if (const TiXmlElement* total = root->FirstChildElement("total")) {
        for (const TiXmlElement* item = total->FirstChildElement("item"); item != nullptr; item = item->NextSiblingElement("item")) {
            const std::string kind = item->Attribute("type") != nullptr ? item->Attribute("type") : "";
            const uint64_t start = Number(item, "starttime");
            file.totals["item " + kind + " " + std::to_string(start)] = {start, Number(item, "downloaded"), Number(item, "uploaded"),
                                                                         Number(item, "time")};
        }
    }
    return file;
}

// The daemon's ADSL periods (kind 4) under the file's names.
Totals SocketTotals(const json& usage) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"today", "today"}, {"week", "this_week"}, {"month", "this_month"}, {"year", "this_year"}, {"since", "since"}};
    Totals totals;
    for (const auto& [answerName, fileName] : kNames) {
        const json& period = usage["periods"][answerName];
        totals[std::string("ADSL ") + fileName] = {period.value("start", 0ULL), period.value("downloaded", 0ULL),
                                                   period.value("uploaded", 0ULL), period.value("connected_seconds", 0ULL)};
    }
    return totals;
}

uint64_t SinceBytes(const Totals& totals) {
    const auto since = totals.find("ADSL since");
    return since == totals.end() ? 0 : since->second.downloaded + since->second.uploaded;
}

// What in `later` is below `earlier`. A period that began later is a new period (the day, week,
// month or year rolled over) and not compared; with `bEveryKey`, a key of `earlier` that `later`
// lacks is a loss too (otherwise `later` only answers for what it has).
std::vector<std::string> Regressions(const Totals& earlier, const Totals& later, bool bEveryKey) {
    std::vector<std::string> found;
    for (const auto& [key, was] : earlier) {
        const auto now = later.find(key);
        if (now == later.end()) {
            if (bEveryKey) found.push_back(key + " is gone");
            continue;
        }
        const Figures& is = now->second;
        if (key.rfind("item ", 0) != 0 && is.start > was.start) continue;
        if (is.start != was.start) found.push_back(key + " began at " + std::to_string(is.start) + ", was " + std::to_string(was.start));
        for (const auto& [name, a, b] :
             {std::tuple{"downloaded", was.downloaded, is.downloaded}, std::tuple{"uploaded", was.uploaded, is.uploaded},
              std::tuple{"seconds", was.seconds, is.seconds}}) {
            if (b < a) found.push_back(key + " " + name + " " + std::to_string(a) + " -> " + std::to_string(b));
        }
    }
    return found;
}

// Saves as the data directory shows them: one begins when the daemon creates or opens the
// temporary file, and is complete when that file is renamed to the data file.
class SaveWatcher {
public:
    enum class Event { kNone, kBegan, kCompleted };

    explicit SaveWatcher(const std::string& directory) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 && inotify_add_watch(m_fd, directory.c_str(), IN_CREATE | IN_OPEN | IN_MOVED_TO) < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~SaveWatcher() {
        if (m_fd >= 0) close(m_fd);
    }
    SaveWatcher(const SaveWatcher&) = delete;
    SaveWatcher& operator=(const SaveWatcher&) = delete;

    bool Watching() const { return m_fd >= 0; }
    // The next event within `timeoutMs`, or kNone.
    Event Next(int timeoutMs) {
        if (m_events.empty()) {
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, std::max(timeoutMs, 0)) > 0) ReadEvents();
        }
        if (m_events.empty()) return Event::kNone;
        const Event event = m_events.front();
        m_events.pop_front();
        return event;
    }
    // What is pending came from a daemon that is gone.
    void Forget() {
        ReadEvents();
        m_events.clear();
        m_bInSave = false;
    }

private:
    void ReadEvents() {
        alignas(inotify_event) char buffer[16384];
        ssize_t n;
        while ((n = read(m_fd, buffer, sizeof(buffer))) > 0) {
            for (const char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                const std::string name = event->len > 0 ? event->name : "";
                if (name == kTemporary && (event->mask & (IN_CREATE | IN_OPEN)) != 0 && !m_bInSave) {
                    m_bInSave = true;
                    m_events.push_back(Event::kBegan);
                } else if (name == kDataFile && (event->mask & IN_MOVED_TO) != 0) {
                    m_bInSave = false;
                    m_events.push_back(Event::kCompleted);
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    int m_fd = -1;
    bool m_bInSave = false;  // a save has begun and not yet completed
    std::deque<Event> m_events;
};

// The temporary file as it stands: a kill inside a save leaves one that the previous kill did
// not leave.
std::string TemporaryIdentity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string();
    return std::to_string(st.st_ino) + "/" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "/" +
           std::to_string(st.st_size);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Mebibytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

class NetinfodCrash : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        ASSERT_TRUE(m_net.Make()) << "cannot create the test's network namespaces";
        ASSERT_TRUE(m_net.SetLinkA(true));
        WriteFile(m_dir.File("settings.ini"),
                  "[devices]\n" + m_net.InterfaceA() + " = adsl\n[store]\ncheckpoint = " + std::to_string(m_checkpoint) + "\n");
    }
    void TearDown() override {
        m_daemon.reset();
        m_sender.reset();
        m_sink.reset();
    }

    // The paced stream from A to B for the whole run; it is stopped at the end.
    void StartStream() {
        m_sink = m_on.StartPeer(m_net.NamespaceB(), {"sink", "5001", "0"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const uint64_t bytes = kRate * static_cast<uint64_t>(m_kills) * static_cast<uint64_t>(m_checkpoint + 10);
        m_sender = m_on.StartPeer(m_net.NamespaceA(), {"send", m_net.AddressB(), "5001", std::to_string(bytes), std::to_string(kRate)});
    }
    uint64_t KernelBytes() {
        const auto [received, sent] = m_net.KernelCounters(m_net.InterfaceA());
        return received + sent;
    }
    json Ask(const json& request) { return m_on.Ask(request); }
    json Usage() { return Ask({{"op", "usage"}, {"kind", 4}}); }

    // Keeps what a failure leaves, and says where.
    std::string KeepEvidence(const std::string& what, const std::string& text) {
        if (m_evidence.empty()) {
            const char* named = std::getenv("NETINFO_CRASH_EVIDENCE");
            m_evidence = named != nullptr && *named != '\0'
                             ? std::string(named)
                             : (std::filesystem::temp_directory_path() / ("netinfo-crash-evidence-" + std::to_string(getpid()))).string();
            std::filesystem::create_directories(m_evidence);
        }
        const std::string path = m_evidence + "/kill-" + std::to_string(m_figures.kills) + "-" + what;
        WriteFile(path, text);
        return path;
    }
    void Fail(const std::string& message) {
        std::printf("crash-loop: kill %d: %s\n", m_figures.kills, message.c_str());
        std::fflush(stdout);
        if (m_failures.size() < 20) m_failures.push_back("kill " + std::to_string(m_figures.kills) + ": " + message);
    }

    // A completed save as it stands now: it parses, and nothing in it is below the one before.
    // False when it does not parse.
    bool CheckSavedFile(const char* when) {
        const DataFile file = ReadDataFile(m_dir.File(kDataFile));
        if (!file.error.empty()) {
            ++m_figures.unparsable;
            Fail(std::string("the data file ") + when + " does not parse: " + file.error + "; kept as " +
                 KeepEvidence("NetInfo.dat", file.text));
            m_bBaselineLost = true;
            return false;
        }
        const std::vector<std::string> backwards = m_bBaselineLost ? std::vector<std::string>{} : Regressions(m_saved, file.totals, true);
        if (!backwards.empty()) {
            ++m_figures.backwards;
            std::string list;
            for (const std::string& b : backwards) list += (list.empty() ? "" : "; ") + b;
            Fail(std::string("the data file ") + when + " went backwards: " + list + "; kept as " + KeepEvidence("NetInfo.dat", file.text) +
                 ", the one before as " + KeepEvidence("NetInfo.dat.before", m_savedText));
        }
        m_saved = file.totals;
        m_savedText = file.text;
        m_bBaselineLost = false;
        return true;
    }

    // The archive as a killed daemon left it: SQLite's own check passes, the bytes of its rows
    // are not fewer than after the kill before, and no file was kept aside as damaged.
    void CheckArchive() {
        sqlite3* db = nullptr;
        std::string problem;
        uint64_t bytes = 0;
        if (sqlite3_open_v2(m_dir.File(kArchive).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            problem = std::string("cannot be opened: ") + sqlite3_errmsg(db);
        } else {
            const auto ask = [&](const char* sql) {
                sqlite3_stmt* statement = nullptr;
                std::string answer = "(" + std::string(sqlite3_errmsg(db)) + ")";
                if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
                    const unsigned char* text = sqlite3_column_text(statement, 0);
                    answer = text != nullptr ? reinterpret_cast<const char*>(text) : "0";
                }
                sqlite3_finalize(statement);
                return answer;
            };
            const std::string check = ask("PRAGMA integrity_check");
            if (check != "ok") problem = "fails its check: " + check;
            bytes = std::strtoull(ask("SELECT total(received + sent) FROM hours").c_str(), nullptr, 10);
        }
        sqlite3_close(db);
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            if (entry.path().filename().string().rfind(std::string(kArchive) + ".corrupt-", 0) == 0) {
                problem = "was kept aside as " + entry.path().filename().string();
            }
        }
        if (problem.empty() && bytes < m_archivedBytes) {
            problem = "holds " + std::to_string(bytes) + " bytes, fewer than the " + std::to_string(m_archivedBytes) + " before";
        }
        if (!problem.empty()) {
            ++m_figures.archiveFaults;
            Fail("the archive " + problem + "; trace kept as " + KeepEvidence("trace.log", ReadFile(m_dir.File("trace.log"))));
        }
        m_archivedBytes = std::max(m_archivedBytes, bytes);
    }

    // Starts the daemon; false when the start was refused (it did not serve its status).
    bool Restart() {
        const auto begun = Clock::now();
        m_daemon = m_on.Start(std::string(), {}, {"NETINFO_ARCHIVE_INTERVAL=1"});
        const json status = Ask({{"op", "status"}});
        if (!status.is_object() || !status.value("ok", false) || status["status"].value("pid", -1) != m_daemon->Pid()) {
            ++m_figures.refused;
            Fail("the restart was refused: " + (status.is_null() ? std::string("no answer") : status.dump()) + "; output kept as " +
                 KeepEvidence("daemon.out", ReadFile(m_dir.File("daemon.out"))) + ", trace as " +
                 KeepEvidence("trace.log", ReadFile(m_dir.File("trace.log"))));
            m_daemon.reset();
            return false;
        }
        m_figures.restartSeconds.push_back(Seconds(Clock::now() - begun));
        return true;
    }

    // How a life ends: inside its `save`-th save, or (0) at a moment drawn from `from` to `to`
    // seconds after the start.
    struct Plan {
        int save = 0;
        double from = 0, to = 0;
    };
    // Half the lives end inside their first save, which comes at the connection's first beat
    // and is cheap to reach; one in ten inside the second, the first to hold counted bytes;
    // three in ten at random up to half a checkpoint past the second beat; one in ten at
    // random across a whole interval of saves after the second. The moments are learnt from
    // the saves seen so far.
    Plan PlanLife(int kill) const {
        const double first = m_saveOffsets[0].empty() ? kBeatSeconds : Median(m_saveOffsets[0]);
        const double second = m_saveOffsets[1].empty() ? first + m_checkpoint + kBeatSeconds : Median(m_saveOffsets[1]);
        const double late = second + m_checkpoint + 2 * kBeatSeconds;  // no save waited for goes on longer
        if (kill % 2 == 0) return {1, 0, late};
        if (kill % 10 == 3) return {2, 0, late};
        if (kill % 10 == 9) return {0, second, late};
        return {0, 0, first + kBeatSeconds + 0.5 * m_checkpoint};
    }

    // One life of the daemon up to its kill; returns the figures it served just before it.
    Totals LiveAndKill(const Plan& plan, std::mt19937& random) {
        const auto born = Clock::now();
        json served = Usage();
        if (!m_bBaselineLost) {
            const std::vector<std::string> backwards = Regressions(m_saved, SocketTotals(served), false);
            if (!backwards.empty()) {
                ++m_figures.backwards;
                Fail("the restarted daemon serves less than was saved: " + backwards.front() + "; the answer was " + served.dump() +
                     ", the file is kept as " + KeepEvidence("NetInfo.dat", m_savedText));
            }
        }
        const double at = plan.save > 0 ? plan.to : std::uniform_real_distribution<double>(plan.from, plan.to)(random);
        const auto deadline = born + std::chrono::microseconds(static_cast<int64_t>(1e6 * at));
        Clock::time_point beganAt{};
        int saves = 0;
        // Follows the saves until `target` of them have begun or the deadline passes; true when
        // the last one seen has begun and not completed.
        const auto follow = [&](int target, Clock::time_point until) {
            for (;;) {
                const auto now = Clock::now();
                if (now >= until) return false;
                const int wait =
                    static_cast<int>(std::min<int64_t>(50, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
                const SaveWatcher::Event event = m_watcher.Next(wait);
                if (event == SaveWatcher::Event::kBegan) {
                    beganAt = Clock::now();
                    if (saves < 2) m_saveOffsets[saves].push_back(Seconds(beganAt - born));
                    if (++saves == target) return true;
                } else if (event == SaveWatcher::Event::kCompleted) {
                    if (beganAt != Clock::time_point{}) m_saveSeconds.push_back(Seconds(Clock::now() - beganAt));
                    beganAt = {};
                    CheckSavedFile("after a save");
                }
            }
        };
        bool bInSave = follow(plan.save, deadline);
        // The document is printed before its file is begun, so the answer does not wait for
        // the save; the strike falls within the save as long as saves have lasted so far, and a
        // little past it.
        served = Usage();
        if (bInSave && m_watcher.Next(0) == SaveWatcher::Event::kCompleted) {
            // The answer took longer than the save (as under the sanitizers): the strike waits
            // for the next one. What was served is then older, which can make the measured loss
            // smaller, never a completed save seem lost.
            m_saveSeconds.push_back(Seconds(Clock::now() - beganAt));
            beganAt = {};
            CheckSavedFile("after a save");
            bInSave = follow(saves + 1, Clock::now() + std::chrono::microseconds(static_cast<int64_t>(1e6 * (m_checkpoint + 2 * kBeatSeconds))));
        }
        if (bInSave) {
            const double typical = m_saveSeconds.empty() ? 0.002 : Median(m_saveSeconds);
            const auto strike =
                beganAt +
                std::chrono::microseconds(static_cast<int64_t>(1e6 * std::uniform_real_distribution<double>(0, 1.25 * typical)(random)));
            while (Clock::now() < strike) {
            }
        }
        m_daemon->Signal(SIGKILL);
        m_daemon->Wait(10);
        m_daemon.reset();
        m_watcher.Forget();
        return SocketTotals(served);
    }

    void RunLoop() {
        ASSERT_TRUE(m_watcher.Watching());
        StartStream();
        std::mt19937 random(static_cast<unsigned>(EnvNumber("NETINFO_CRASH_SEED", 1)));
        const auto begun = Clock::now();
        const uint64_t kernelBefore = KernelBytes();
        std::string lastTemporary;
        while (m_figures.kills < m_kills) {
            bool bStarted = false;
            for (int attempt = 0; attempt < 3 && !bStarted; ++attempt) bStarted = Restart();
            ASSERT_TRUE(bStarted) << "three starts in a row were refused";
            const Totals served = LiveAndKill(PlanLife(m_figures.kills), random);
            ++m_figures.kills;
            if (m_figures.kills % 100 == 0) {
                std::printf("crash-loop: %d kills in %.0f s\n", m_figures.kills, Seconds(Clock::now() - begun));
                std::fflush(stdout);
            }

            const std::string temporary = TemporaryIdentity(m_dir.File(kTemporary));
            if (!temporary.empty() && temporary != lastTemporary) ++m_figures.killsInSave;
            lastTemporary = temporary;
            CheckArchive();
            if (!CheckSavedFile("after the kill")) continue;

            // What the daemon had counted beyond what its file holds, against what the link
            // carries in a checkpoint interval and two beats: a checkpoint falls due a whole
            // interval after the previous save ended and is noticed on the next beat, so one
            // can be a beat late; and one more beat for the beats' own timing against the
            // stream's 50 ms bursts.
            const uint64_t counted = SinceBytes(served), saved = SinceBytes(m_saved);
            const double lost = counted > saved ? static_cast<double>(counted - saved) : 0.0;
            const double rate = static_cast<double>(KernelBytes() - kernelBefore) / Seconds(Clock::now() - begun);
            const double bound = rate * (m_checkpoint + 2 * kBeatSeconds);
            m_figures.lost.push_back(lost);
            m_figures.bounds.push_back(bound);
            if (lost > bound) {
                ++m_figures.overBound;
                Fail("lost " + std::to_string(static_cast<uint64_t>(lost)) + " bytes, above the bound of " +
                     std::to_string(static_cast<uint64_t>(bound)) + " (served " + std::to_string(counted) + ", saved " +
                     std::to_string(saved) + ")");
            }
        }
        m_runSeconds = Seconds(Clock::now() - begun);
    }

    void Report() const {
        const LoopFigures& f = m_figures;
        std::printf(
            "crash-loop: kills %d, inside a save %d, unparsable files %d, refused restarts %d, totals backwards %d, archive faults %d "
            "(%llu bytes archived)\n",
            f.kills, f.killsInSave, f.unparsable, f.refused, f.backwards, f.archiveFaults, static_cast<unsigned long long>(m_archivedBytes));
        std::printf(
            "crash-loop: bytes lost per kill: median %s, max %s; bound %s (median; measured rate x (checkpoint %ld s + 2 beats of %.0f "
            "s)); above the bound %d\n",
            Mebibytes(Median(f.lost)).c_str(), Mebibytes(f.lost.empty() ? 0 : *std::max_element(f.lost.begin(), f.lost.end())).c_str(),
            Mebibytes(Median(f.bounds)).c_str(), m_checkpoint, kBeatSeconds, f.overBound);
        std::printf(
            "crash-loop: restart to status: median %.3f s, max %.3f s; start to first save: median %.2f s; save: median %.2f ms over %zu "
            "saves seen whole; run %.0f s\n",
            Median(f.restartSeconds), f.restartSeconds.empty() ? 0 : *std::max_element(f.restartSeconds.begin(), f.restartSeconds.end()),
            Median(m_saveOffsets[0]), 1000 * Median(m_saveSeconds), m_saveSeconds.size(), m_runSeconds);
        if (!m_evidence.empty()) std::printf("crash-loop: evidence in %s\n", m_evidence.c_str());
        std::fflush(stdout);
    }

    struct LoopFigures {
        int kills = 0, killsInSave = 0, unparsable = 0, refused = 0, backwards = 0, overBound = 0, archiveFaults = 0;
        std::vector<double> lost, bounds, restartSeconds;
    };

    const long m_kills = EnvNumber("NETINFO_CRASH_KILLS", 200);
    const long m_checkpoint = EnvNumber("NETINFO_CRASH_CHECKPOINT", 1);
    TempDir m_dir;
    test_support::VethNamespaces m_net{"crash", "nk", "169.254.79"};
    const test_support::NetinfodOnPair m_on{m_net, m_dir, NETINFOD_PROGRAM, TRAFFIC_PEER_PROGRAM};
    SaveWatcher m_watcher{m_dir.Path().string()};
    std::unique_ptr<Process> m_sink, m_sender, m_daemon;
    LoopFigures m_figures;
    Totals m_saved;  // the last completed save seen
    std::string m_savedText;
    bool m_bBaselineLost = false;          // the last file did not parse: the next one starts afresh
    std::vector<double> m_saveSeconds;     // from a save's beginning to its rename
    std::vector<double> m_saveOffsets[2];  // from a start to its first and second saves' beginnings
    std::vector<std::string> m_failures;
    std::string m_evidence;
    double m_runSeconds = 0;
    uint64_t m_archivedBytes = 0;  // after the last kill
};

TEST_F(NetinfodCrash, KillsAtRandomAndInsideSavesLoseNoCompletedSave) {
    RunLoop();
    Report();
    std::string failures;
    for (const std::string& f : m_failures) failures += "\n  " + f;
    EXPECT_EQ(m_figures.unparsable, 0) << failures;
    EXPECT_EQ(m_figures.refused, 0) << failures;
    EXPECT_EQ(m_figures.backwards, 0) << failures;
    EXPECT_EQ(m_figures.overBound, 0) << failures;
    EXPECT_EQ(m_figures.archiveFaults, 0) << failures;
    EXPECT_GT(m_archivedBytes, 0u) << "nothing was archived";
    EXPECT_GT(m_figures.killsInSave, 0) << "no kill landed inside a save";
}

}  // namespace
