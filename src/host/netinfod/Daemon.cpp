/*
 * Runs the daemon from start to exit around one loaded plug-in module. RunDaemon takes the data
 * directory's lock, loads and initializes the module, then puts a control server in front of its
 * service and record objects. Device lists and power events flow into the module through the host
 * plug-ins, while module events come back through a plain callback that finds the server in a
 * shared atomic pointer. The main thread then waits for a stop signal and takes everything down,
 * event sources first and the module last.
 */
#include "Daemon.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

#include "ControlServer.h"
#include "DeviceCatalog.h"
#include "HostConnectPlugin.h"
#include "HostDeviceMgrPlugin.h"
#include "HostPluginContainer.h"
#include "InstanceLock.h"
#include "LinkMonitor.h"
#include "PluginModule.h"
#include "ServiceBackend.h"
#include "SleepWatcher.h"
#include "hostcommon/GlobalFunction.h"
#include "hosttrace/TraceSrv.h"
#include "netinfo/NetInfoEvents.h"

namespace netinfod {
namespace {

const char* const kTag = "netinfod";

void Trace(int level, const std::string& message) { TraceSrv_Trace(level, kTag, message.c_str()); }

// The control server that module events go to; the callback is a plain function.
std::atomic<ControlServer*> s_pServer{nullptr};

// Both tests come before the cast, since `data` is read as NetInfoEventData for this one message.
// With no server set the event is dropped. The time is the host's clock at delivery.
void OnModuleEvent(int message, void* data) {
    if (message != NETINFO_MSG_EVENT || data == nullptr) return;
    const auto* event = static_cast<const NetInfoEventData*>(data);
    if (ControlServer* server = s_pServer.load()) {
        server->Publish(event->code, static_cast<int32_t>(event->devType), static_cast<int64_t>(std::time(nullptr)));
    }
}

// Runs on the main thread and on the monitor's. A failed read returns before Update, so the last
// known devices stand instead of all being reported as gone.
void RefreshDevices(HostConnectPlugin& connect, const CatalogSources& sources) {
    std::vector<LinkState> links;
    if (!ReadLinkStates(&links)) {
        Trace(TRACE_LEVEL_FAILURE, "cannot read the network interfaces");
        return;
    }
    connect.Update(BuildCatalog(links, sources));
}

}  // namespace

std::string DataDirectory() {
    unsigned short wide[4096] = {0};
    if (CGlobalFunction::GetUserDataDirectory(wide, 4096) <= 0) return std::string();
    std::vector<char> narrow(4096 * 4, '\0');
    // The size passed is one less than the buffer, so the last byte stays zero and the result is
    // terminated even when the text fills it.
    CGlobalFunction::WideCharToMultiByte(wide, narrow.data(), static_cast<int>(narrow.size()) - 1, HOST_CP_ACP);
    return narrow.data();
}

std::string DefaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored. With /run/user/1000 the path becomes
    // /run/user/1000/netinfo/netinfod.sock.
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/netinfo/netinfod.sock";
    // No separator is added, so this relies on the data directory ending in one.
    return DataDirectory() + "netinfod.sock";
}

int RunDaemon(const DaemonOptions& options, const sigset_t& stopSignals) {
    const std::string dataDirectory = DataDirectory();
    if (dataDirectory.empty()) {
        std::cerr << "netinfod: no usable data directory (set NETINFO_DATA_DIR or HOME)." << std::endl;
        return 1;
    }
    // Held until this function returns, and taken before the module loads, so a second daemon on
    // the same directory stops before touching its data.
    InstanceLock instance;
    std::string why;
    if (!instance.Acquire(dataDirectory, &why)) {
        std::cerr << "netinfod: " << why << "." << std::endl;
        return 1;
    }

    // Declared before the module so that they are destroyed after it: the module keeps pointers to
    // them.
    HostConnectPlugin connect;
    HostDeviceMgrPlugin deviceMgr;
    HostPluginContainer container(&connect, &deviceMgr);
    PluginModule module;
    const std::string modulePath = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
    if (!module.Load(modulePath, &why)) {
        std::cerr << "netinfod: " << why << "." << std::endl;
        return 1;
    }
    IBasePlugin* plugin = module.Create();
    if (plugin == nullptr) {
        std::cerr << "netinfod: the module gave no plug-in object." << std::endl;
        return 1;
    }
    // Set before Initialize, so the module can already reach its own interfaces through the
    // container while it initializes.
    container.SetModule(plugin);
    plugin->SetPluginContainer(&container);
    plugin->Initialize();
    void* serviceObject = nullptr;
    void* recordObject = nullptr;
    plugin->QueryInterface(NETINFO_IID_SERVICE, &serviceObject);
    plugin->QueryInterface(NETINFO_IID_RECORD, &recordObject);
    auto* service = static_cast<INetInfoService*>(serviceObject);
    auto* records = static_cast<INetInfoRecord*>(recordObject);
    if (service == nullptr || records == nullptr) {
        std::cerr << "netinfod: the module offers no service." << std::endl;
        plugin->OnDestroy();
        return 1;
    }
    Trace(TRACE_LEVEL_STATE, "module " + std::string(plugin->GetName()) + " " + std::to_string(plugin->GetVersion()) + " from " +
                                 modulePath + ", data in " + dataDirectory);

    ServiceBackend backend(service, records, &connect, dataDirectory, static_cast<int64_t>(std::time(nullptr)));
    const std::string socketPath = options.socketPath.empty() ? DefaultSocketPath() : options.socketPath;
    ControlServer server(socketPath, backend);
    int exitCode = 0;
    if (!server.Start(&why)) {
        std::cerr << "netinfod: " << why << "." << std::endl;
        exitCode = 1;
    } else {
        // Pointer first, callback second, and both before the first refresh: events set off by the
        // initial device announcement then reach the server.
        s_pServer = &server;
        service->RegisterCallback(&OnModuleEvent);

        // The devices already connected are announced once; then every link change.
        const CatalogSources sources = SystemSources();
        RefreshDevices(connect, sources);
        LinkMonitor monitor;
        if (!monitor.Start([&] { RefreshDevices(connect, sources); }, &why)) {
            Trace(TRACE_LEVEL_FAILURE, "link changes are not followed: " + why);
        }
        RefreshDevices(connect, sources);  // what changed while the monitor started

        SleepWatcher sleep;
        if (!sleep.Start([&](bool bGoingToSleep) { deviceMgr.NotifyPower(bGoingToSleep); }, &why)) {
            Trace(TRACE_LEVEL_FAILURE, "running without power events: " + why);
        }
        Trace(TRACE_LEVEL_STATE, "serving on " + socketPath);

        int signal = 0;
        // sigwait returns nonzero on an error, not a signal, so the wait is repeated.
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        Trace(TRACE_LEVEL_STATE, "stopping on signal " + std::to_string(signal));
        sleep.Stop();
        monitor.Stop();
        service->UnRegisterCallback(&OnModuleEvent);  // waits for a callback under way
        s_pServer = nullptr;
        server.Stop();
    }
    plugin->OnDestroy();  // saves the data file
    // Cleared before the release so the container no longer forwards queries to the module.
    container.SetModule(nullptr);
    module.Release();
    return exitCode;
}

}  // namespace netinfod
