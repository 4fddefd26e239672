#include "Daemon.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "Archive.h"
#include "ArchiveRecorder.h"
#include "ControlClient.h"  // DefaultSocketPath
#include "ControlProtocol.h"
#include "ControlServer.h"
#include "DesktopNotifier.h"
#include "DeviceCatalog.h"
#include "HostConnectPlugin.h"
#include "HttpEndpoint.h"
#include "InstanceLock.h"
#include "LinkMonitor.h"
#include "PlanEvaluator.h"
#include "PluginModule.h"
#include "PowerRelay.h"
#include "ServiceBackend.h"
#include "SleepWatcher.h"
#include "hostcommon/HostPaths.h"
#include "hostcommon/SettingsFile.h"
#include "hosttrace/TraceSrv.h"
#include "netinfo/NetInfoEvents.h"

namespace netinfod {
namespace {

const char* const kTag = "netinfod";

void Trace(int level, const std::string& message) { TraceSrv_Trace(level, kTag, message.c_str()); }

// Where module events go; the callback is a plain function.
std::atomic<ControlServer*> s_pServer{nullptr};
std::atomic<ArchiveRecorder*> s_pRecorder{nullptr};
std::atomic<HttpEndpoint*> s_pHttp{nullptr};
std::atomic<int> s_lastCode[8];  // each kind's last event; -1: none since the daemon started

void OnModuleEvent(int message, void* data) {
    if (message != NETINFO_MSG_EVENT || data == nullptr) return;
    const auto* event = static_cast<const NetInfoEventData*>(data);
    if (ControlServer* server = s_pServer.load()) {
        server->Publish(event->code, static_cast<int32_t>(event->devType), static_cast<int64_t>(std::time(nullptr)));
    }
    // The module says "connected" at every beat of a connection: only a change of a kind's
    // state is a start or an end.
    const bool bKnownKind = event->devType < 8;
    if (bKnownKind && s_lastCode[event->devType].exchange(event->code) == event->code) return;
    if (HttpEndpoint* http = s_pHttp.load()) {
        http->Publish("connection", ControlEventLine(event->code, static_cast<int32_t>(event->devType), static_cast<int64_t>(std::time(nullptr))));
    }
    // A connection's end closes its rows; its start opens its network's. Written away from the
    // module's beat, which this callback runs on.
    if (ArchiveRecorder* recorder = s_pRecorder.load()) recorder->Nudge();
}

// Bytes for a notification: three significant digits in the largest IEC unit, as netinfo shows them.
std::string IecBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    long double value = static_cast<long double>(bytes);
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof(text), value < 10 ? "%.2Lf %s" : value < 100 ? "%.1Lf %s" : "%.0Lf %s", value, kUnits[unit]);
    return text;
}

const char* PeriodWords(PlanPeriod period) {
    switch (period) {
        case PlanPeriod::kDay:
            return "today";
        case PlanPeriod::kWeek:
            return "this week";
        case PlanPeriod::kMonth:
            return "this month";
        case PlanPeriod::kTotal:
            break;
    }
    return "in all";
}

// A threshold reached: the trace at level 2, the control socket's subscribers, and a desktop
// notification where a session bus is (critical at the limit).
void WarnOfPlan(const PlanStatus& status, int threshold, DesktopNotifier& notifier, PlanEvaluator& plans) {
    const Plan& plan = status.plan;
    const std::string figures = IecBytes(status.used) + " of " + IecBytes(plan.limit) + " " + PeriodWords(plan.period);
    Trace(TRACE_LEVEL_FAILURE, "plan " + plan.name + " reached " + std::to_string(threshold) + " %: " + figures + " (" +
                                   std::to_string(status.used) + " of " + std::to_string(plan.limit) + " bytes)");
    const std::string line = ControlPlanEventLine(plan.name, threshold, status.used, plan.limit, status.now);
    if (ControlServer* server = s_pServer.load()) server->PublishLine(line);
    if (HttpEndpoint* http = s_pHttp.load()) http->Publish("plan", line);
    const std::string summary =
        threshold >= 100 ? "Data plan " + plan.name + ": limit reached" : "Data plan " + plan.name + ": " + std::to_string(threshold) + " % used";
    std::string why;
    bool bAlreadySaid = false;
    if (notifier.Notify(summary, figures + ".", threshold >= 100, &why, &bAlreadySaid)) {
        plans.SetNotificationsOff(std::string());
    } else {
        plans.SetNotificationsOff(why);
        if (!bAlreadySaid) Trace(TRACE_LEVEL_FAILURE, "plan warnings go to the trace and the control socket only: " + why);
    }
}

// Seconds between the archive's writes: a minute; NETINFO_ARCHIVE_INTERVAL (1 to 3600) lets the
// tests that kill the daemon see writes often.
int64_t ArchiveInterval() {
    const char* text = std::getenv("NETINFO_ARCHIVE_INTERVAL");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return seconds >= 1 && seconds <= 3600 ? seconds : 60;
}

// The devices as the links are now; the last known ones when the links cannot be read.
std::vector<Device> CurrentDevices(HostConnectPlugin& connect, const CatalogSources& sources) {
    std::vector<LinkState> links;
    if (!ReadLinkStates(&links)) {
        Trace(TRACE_LEVEL_FAILURE, "cannot read the network interfaces");
        return connect.Devices();
    }
    return BuildCatalog(links, sources);
}

void RefreshDevices(HostConnectPlugin& connect, const CatalogSources& sources) { connect.Update(CurrentDevices(connect, sources)); }

// The module's sockets and files share the descriptor limit with the control clients; the soft
// limit is often 1024 while the hard one is far higher.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Trace(TRACE_LEVEL_FAILURE, "cannot raise the open file limit from " + std::to_string(soft) + " to " +
                                       std::to_string(limit.rlim_max) + ": " + std::strerror(errno));
    }
}

}  // namespace

std::string DataDirectory() { return HostDataDirectory(); }

namespace {

// The endpoint from its library (HttpEndpoint.h); nullptr with why. The library stays loaded
// for the rest of the process: what it brings in (OpenSSL) sets itself up for the process and
// registers exit handlers, and a sanitizer that was told of it cannot follow its unloading.
std::unique_ptr<HttpEndpoint> LoadHttpEndpoint(ServiceBackend& backend, const hostcommon::HttpSettings& settings,
                                               std::string* why) {
    const std::string path = ProgramLibraryPath(kHttpEndpointLibrary);
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        *why = std::string("cannot load its library: ") + ::dlerror();
        return nullptr;
    }
    const auto start = reinterpret_cast<StartHttpEndpointFunction>(::dlsym(library, kStartHttpEndpoint));
    if (start == nullptr) {
        *why = path + " has no " + kStartHttpEndpoint;
        return nullptr;
    }
    return std::unique_ptr<HttpEndpoint>(start(&backend, &settings, why));
}

// The HTTP endpoint, where the settings ask for one. It is read when the daemon starts; a fault
// in it, or an address that cannot be bound, leaves it off and the counting goes on.
std::unique_ptr<HttpEndpoint> StartHttp(ServiceBackend& backend) {
    const std::string path = HostSettingsFile();
    std::string bytes, why;
    if (!hostcommon::ReadSettingsBytes(path, &bytes, &why)) bytes.clear();  // the store traces why
    std::string problem;
    const hostcommon::HttpSettings settings = hostcommon::ReadHttpSettings(hostcommon::ParseSettings(bytes, path), path, &problem);
    if (!problem.empty()) Trace(TRACE_LEVEL_FAILURE, problem);
    if (!settings.listen.bEnabled) return nullptr;
    std::unique_ptr<HttpEndpoint> http = LoadHttpEndpoint(backend, settings, &why);
    if (!http) {
        Trace(TRACE_LEVEL_FAILURE, "no HTTP endpoint: " + why);
        backend.SetHttpState({hostcommon::HttpEndpointAddress(settings.listen.host, settings.listen.port), why});
        return nullptr;
    }
    const std::string address = hostcommon::HttpEndpointAddress(settings.listen.host, static_cast<uint16_t>(http->Port()));
    Trace(TRACE_LEVEL_STATE, "HTTP on http://" + address + "/" + (settings.token.empty() ? "" : " (with a token)"));
    backend.SetHttpState({address, std::string()});
    return http;
}

}  // namespace

struct HostRuntime::Parts {
    InstanceLock instance;
    HostConnectPlugin connect;
    HostDeviceMgrPlugin deviceMgr;
    HostPluginContainer container{&connect, &deviceMgr};
    PluginModule module;
    IBasePlugin* plugin = nullptr;
    INetInfoService* service = nullptr;
    std::unique_ptr<ServiceBackend> backend;
    Archive archive;
    std::unique_ptr<ArchiveRecorder> recorder;
    DesktopNotifier notifier;
    std::unique_ptr<PlanEvaluator> plans;
    std::atomic<bool> bNotifierChecked{false};
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<HttpEndpoint> http;
    LinkMonitor monitor;
    SleepWatcher sleep;
    bool bCallback = false;
};

HostRuntime::HostRuntime() = default;

HostRuntime::~HostRuntime() { Stop(); }

IControlBackend& HostRuntime::Backend() { return *m_parts->backend; }

bool HostRuntime::Start(const DaemonOptions& options, std::string* why, bool* bInUse) {
    if (bInUse) *bInUse = false;
    const std::string dataDirectory = DataDirectory();
    if (dataDirectory.empty()) {
        *why = "no usable data directory (set NETINFO_DATA_DIR or HOME)";
        return false;
    }
    auto parts = std::make_unique<Parts>();
    if (!parts->instance.Acquire(dataDirectory, why, bInUse)) return false;
    const std::string modulePath = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
    if (!parts->module.Load(modulePath, why)) return false;
    parts->plugin = parts->module.Create();
    if (parts->plugin == nullptr) {
        *why = "the module gave no plug-in object";
        return false;
    }
    IBasePlugin* plugin = parts->plugin;
    parts->container.SetModule(plugin);
    plugin->SetPluginContainer(&parts->container);
    plugin->Initialize();
    void* serviceObject = nullptr;
    void* recordObject = nullptr;
    void* devicesObject = nullptr;
    plugin->QueryInterface(NETINFO_IID_SERVICE, &serviceObject);
    plugin->QueryInterface(NETINFO_IID_RECORD, &recordObject);
    // Optional: a module without per-device figures still serves everything else.
    plugin->QueryInterface(NETINFO_IID_DEVICES, &devicesObject);
    parts->service = static_cast<INetInfoService*>(serviceObject);
    auto* records = static_cast<INetInfoRecord*>(recordObject);
    if (parts->service == nullptr || records == nullptr) {
        *why = "the module offers no service";
        plugin->OnDestroy();
        return false;
    }
    Trace(TRACE_LEVEL_STATE, "module " + std::string(plugin->GetName()) + " " + std::to_string(plugin->GetVersion()) + " from " +
                                 modulePath + ", data in " + dataDirectory);
    parts->backend = std::make_unique<ServiceBackend>(parts->service, records, static_cast<INetInfoDevices*>(devicesObject),
                                                      &parts->connect, dataDirectory,
                                                      static_cast<int64_t>(std::time(nullptr)));
    std::string archiveWhy;
    std::string archiveNote;
    const std::string archivePath = ArchivePath(dataDirectory);
    if (parts->archive.Open(archivePath, &archiveWhy, &archiveNote)) {
        if (!archiveNote.empty()) Trace(TRACE_LEVEL_FAILURE, archiveNote);
        parts->backend->SetArchive(&parts->archive);
        ServiceBackend* backend = parts->backend.get();
        parts->recorder = std::make_unique<ArchiveRecorder>(
            &parts->archive, [backend] { return backend->GetDevices(); }, [] { return static_cast<int64_t>(std::time(nullptr)); },
            ArchiveInterval());
        Parts* p = parts.get();
        parts->plans = std::make_unique<PlanEvaluator>(
            &parts->archive, HostSettingsFile(),
            [p](const PlanStatus& status, int threshold) { WarnOfPlan(status, threshold, p->notifier, *p->plans); },
            [] { return static_cast<int64_t>(std::time(nullptr)); });
        parts->backend->SetPlans(parts->plans.get());
        // After each write the plans see the archive as it is; the session bus is looked for
        // once there are plans (a daemon without plans never loads the bus library for them).
        parts->recorder->SetAfterWrite([p] {
            p->plans->Evaluate();
            if (p->bNotifierChecked || p->plans->Report().plans.empty() || p->bNotifierChecked.exchange(true)) return;
            std::string why;
            if (!p->notifier.Available(&why)) {
                p->plans->SetNotificationsOff(why);
                Trace(TRACE_LEVEL_FAILURE, "plan warnings go to the trace and the control socket only: " + why);
            }
        });
        parts->recorder->Start();
        parts->recorder->Flush();  // the plans' first evaluation, before the first client asks
        parts->backend->SetRecorder(parts->recorder.get());
        s_pRecorder = parts->recorder.get();
    } else {
        // Counting goes on without it; the module keeps its own periods.
        Trace(TRACE_LEVEL_FAILURE, "no archive is kept: " + archiveWhy);
    }
    for (std::atomic<int>& code : s_lastCode) code = -1;
    parts->service->RegisterCallback(&OnModuleEvent);
    parts->bCallback = true;
    if (options.bServeSocket) {
        const std::string socketPath = options.socketPath.empty() ? DefaultSocketPath() : options.socketPath;
        ControlServerOptions serverOptions;
        serverOptions.bGroupAccess = options.bGroupAccess;
        parts->server = std::make_unique<ControlServer>(socketPath, *parts->backend, serverOptions);
        if (!parts->server->Start(why)) {
            parts->service->UnRegisterCallback(&OnModuleEvent);
            s_pRecorder = nullptr;
            if (parts->recorder) parts->recorder->Stop();
            plugin->OnDestroy();
            return false;
        }
        s_pServer = parts->server.get();
        Trace(TRACE_LEVEL_STATE, "serving on " + socketPath);
    }
    parts->http = StartHttp(*parts->backend);
    s_pHttp = parts->http.get();

    // The devices already connected are announced once; then every link change.
    HostConnectPlugin& connect = parts->connect;
    const CatalogSources sources = SystemSources();
    RefreshDevices(connect, sources);
    std::string problem;
    if (!parts->monitor.Start([&connect, sources] { RefreshDevices(connect, sources); }, HostSettingsFile(), &problem)) {
        Trace(TRACE_LEVEL_FAILURE, "link changes are not followed: " + problem);
    }
    RefreshDevices(connect, sources);  // what changed while the monitor started
    HostDeviceMgrPlugin& deviceMgr = parts->deviceMgr;
    ArchiveRecorder* recorder = parts->recorder.get();
    auto onSleep = [&deviceMgr, &connect, sources, recorder](bool bGoingToSleep) {
        RelayPowerEvent(bGoingToSleep, deviceMgr, connect, [&connect, &sources] { return CurrentDevices(connect, sources); });
        // The connections the sleep ended are in the archive before the machine sleeps.
        if (bGoingToSleep && recorder != nullptr) recorder->Flush();
    };
    auto onNoLock = [](const std::string& why) { Trace(TRACE_LEVEL_FAILURE, "sleep may come before the data is saved: " + why); };
    if (!parts->sleep.Start(onSleep, &problem, onNoLock)) {
        Trace(TRACE_LEVEL_FAILURE, "running without power events: " + problem);
    }
    m_parts = std::move(parts);
    return true;
}

void HostRuntime::Stop() {
    if (!m_parts) return;
    m_parts->sleep.Stop();
    m_parts->monitor.Stop();
    if (m_parts->bCallback) m_parts->service->UnRegisterCallback(&OnModuleEvent);  // waits for a callback under way
    s_pServer = nullptr;
    s_pRecorder = nullptr;
    s_pHttp = nullptr;
    if (m_parts->recorder) m_parts->recorder->Stop();  // the last rows, while the module still counts
    // After the recorder: a plan's warning it was giving may still have been handing its event
    // to the servers.
    if (m_parts->server) m_parts->server->Stop();
    if (m_parts->http) m_parts->http->Stop();
    m_parts->plugin->OnDestroy();  // saves the data file
    m_parts->container.SetModule(nullptr);
    m_parts->module.Release();
    m_parts.reset();
}

std::string FinalSaveFailure() {
    WriteOutcome last;
    if (!LastWriteInto(DataDirectory(), &last) || last.bOk) return std::string();
    const size_t slash = last.path.rfind('/');
    return "the final save of " + last.path.substr(slash == std::string::npos ? 0 : slash + 1) + " failed: " + last.reason;
}

int RunDaemon(const DaemonOptions& options, const sigset_t& stopSignals) {
    RaiseDescriptorLimit();
    HostRuntime host;
    std::string why;
    bool bInUse = false;
    if (!host.Start(options, &why, &bInUse)) {
        std::cerr << "netinfod: " << why << "." << std::endl;
        return bInUse ? kDaemonExitInUse : kDaemonExitFailure;
    }
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    Trace(TRACE_LEVEL_STATE, "stopping on signal " + std::to_string(signal));
    host.Stop();
    const std::string failure = FinalSaveFailure();
    if (!failure.empty()) {
        std::cerr << "netinfod: " << failure << "." << std::endl;
        return kDaemonExitFailure;
    }
    return kDaemonExitOk;
}

}  // namespace netinfod
