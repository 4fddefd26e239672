// netinfo-host: runs the module NetInfoSrvPlugin.dll on Windows. It offers the module the
// machine's network adapters as devices, prints the live figures each second as `netinfo
// monitor` does, and on Ctrl-C (or after --seconds) has the module save its data and unloads it.
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "AdapterList.h"
#include "HostObjects.h"
#include "HostText.h"
#include "Layout.h"
#include "LiveTable.h"
#include "Units.h"
#include "netinfo/INetInfoDevices.h"
#include "netinfo/INetInfoService.h"

namespace netinfo_host {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Adapters come and go rarely: reading them every few frames keeps each frame cheap.
constexpr int kFramesPerAdapterRead = 5;

const char kUsage[] =
    "Usage: netinfo-host [--module PATH] [--seconds N] [--device NAME]... [--bytes] [--devices]\n"
    "Runs the NetInfo module and prints its live figures each second until Ctrl-C.\n"
    "  --module PATH  the module to load (default: NetInfoSrvPlugin.dll beside this program)\n"
    "  --seconds N    stop after N seconds\n"
    "  --device NAME  offer only this adapter to the module (repeatable; default: every one)\n"
    "  --bytes        byte counts in digits, not in units\n"
    "  --devices      print the devices offered to the module, and exit\n";

void Fail(const std::string& message) {
    const std::string line = "netinfo-host: " + message + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

HANDLE g_stop = nullptr;      // set by Ctrl-C and its kin
HANDLE g_finished = nullptr;  // set once the module has saved and is unloaded

BOOL WINAPI OnConsoleEvent(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ::SetEvent(g_stop);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: the module's save comes first. The system
            // waits about five seconds for it.
            ::SetEvent(g_stop);
            ::WaitForSingleObject(g_finished, 4500);
            return TRUE;
        default:
            return FALSE;
    }
}

struct Options {
    std::wstring modulePath;
    int seconds = 0;  // 0: until Ctrl-C
    bool bDevices = false;
    bool bExactBytes = false;
    std::vector<std::wstring> only;  // --device names; empty: every adapter
};

// The adapters the user chose, by name (all when none was named).
std::vector<AdapterDevice> Chosen(const Options& options, std::vector<AdapterDevice> devices) {
    if (options.only.empty()) return devices;
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const AdapterDevice& d) {
                                     const std::wstring name(d.name.begin(), d.name.end());
                                     return std::find(options.only.begin(), options.only.end(), name) == options.only.end();
                                 }),
                  devices.end());
    return devices;
}

// False with the reason for a command line it does not take; `*bHelp` for --help.
bool ParseOptions(int argc, wchar_t** argv, Options* options, bool* bHelp, std::string* why) {
    *bHelp = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h") {
            *bHelp = true;
            return true;
        }
        if (arg == L"--devices") {
            options->bDevices = true;
            continue;
        }
        if (arg == L"--bytes") {
            options->bExactBytes = true;
            continue;
        }
        if (arg != L"--module" && arg != L"--seconds" && arg != L"--device") {
            *why = "unknown option " + Utf8(arg);
            return false;
        }
        if (i + 1 >= argc) {
            *why = Utf8(arg) + " needs a value";
            return false;
        }
        const std::wstring value = argv[++i];
        if (arg == L"--module") {
            options->modulePath = value;
            continue;
        }
        if (arg == L"--device") {
            options->only.push_back(value);
            continue;
        }
        wchar_t* end = nullptr;
        const long seconds = std::wcstol(value.c_str(), &end, 10);
        if (value.empty() || *end != L'\0' || seconds <= 0 || seconds > 24L * 3600 * 366) {
            *why = "--seconds takes a whole number of seconds above 0, not " + Utf8(value);
            return false;
        }
        options->seconds = static_cast<int>(seconds);
    }
    return true;
}

std::wstring DefaultModulePath() {
    std::vector<wchar_t> self(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) return L"NetInfoSrvPlugin.dll";
        if (n < self.size()) break;
        self.resize(self.size() * 2);
    }
    std::wstring path(self.data());
    const size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"NetInfoSrvPlugin.dll";
}

// The module's library and its plug-in object, reached through CreatePlugin and called by slot.
class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary() {
        Release();
        if (m_module != nullptr) ::FreeLibrary(m_module);
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Load(const std::wstring& path, std::string* why) {
        // A full path, so that the libraries the module needs are looked for beside it first.
        std::vector<wchar_t> full(MAX_PATH);
        DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n >= full.size()) {
            full.resize(n + 1);
            n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        }
        const std::wstring absolute = n > 0 && n < full.size() ? std::wstring(full.data()) : path;
        m_module = ::LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (m_module == nullptr) {
            *why = "cannot load the module " + Utf8(absolute) + ": " + SystemMessage(::GetLastError());
            return false;
        }
        m_create = reinterpret_cast<PFN_CreatePlugin>(reinterpret_cast<void*>(::GetProcAddress(m_module, "CreatePlugin")));
        m_release = reinterpret_cast<PFN_ReleasePlugin>(reinterpret_cast<void*>(::GetProcAddress(m_module, "ReleasePlugin")));
        if (m_create == nullptr || m_release == nullptr) {
            *why = Utf8(absolute) + " is not a NetInfo module (no CreatePlugin/ReleasePlugin)";
            ::FreeLibrary(m_module);
            m_module = nullptr;
            return false;
        }
        return true;
    }
    IBasePlugin* Create() {
        IBasePlugin* plugin = m_create != nullptr ? m_create() : nullptr;
        m_bCreated = plugin != nullptr;
        return plugin;
    }
    // ReleasePlugin; the object is gone afterwards.
    void Release() {
        if (m_bCreated) m_release();
        m_bCreated = false;
    }

private:
    HMODULE m_module = nullptr;
    PFN_CreatePlugin m_create = nullptr;
    PFN_ReleasePlugin m_release = nullptr;
    bool m_bCreated = false;
};

void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Whether standard output is a console that takes the escapes that redraw the screen in place.
bool ConsoleRedraws() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return false;
    ::SetConsoleOutputCP(CP_UTF8);
    const DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING, Windows 10
    return (mode & kVirtualTerminalProcessing) != 0 || ::SetConsoleMode(out, mode | kVirtualTerminalProcessing);
}

std::string DeviceTable(const std::vector<AdapterDevice>& devices) {
    const std::vector<netinfo_cli::Column> columns = {
        {"device", false, 0, 12}, {"kind", false, 0, 0}, {"mac", false, 0, 0}, {"state", false, 0, 0}};
    std::vector<std::vector<std::string>> rows;
    for (const AdapterDevice& d : devices) {
        rows.push_back({netinfo_cli::Printable(Utf8(d.name)), netinfo_cli::KindText(d.kind), d.mac.empty() ? "-" : Utf8(d.mac),
                        d.bConnected ? "connected" : "disconnected"});
    }
    std::string out;
    for (const std::string& line : netinfo_cli::LayOutTable(columns, rows)) out += line + "\n";
    return out;
}

// Loads the module, runs it until asked to stop and has it save. The exit code.
int Run(const Options& options) {
    std::string why;
    std::vector<AdapterDevice> devices;
    if (!ReadSystemDevices(&devices, &why)) {
        Fail(why);
        return kExitFailure;
    }
    devices = Chosen(options, std::move(devices));
    if (options.bDevices) {
        Write(DeviceTable(devices));
        return kExitOk;
    }
    // The host's objects outlive the module, which calls them from its threads until unloaded.
    HostConnectPlugin connect;
    HostDeviceMgrPlugin deviceMgr;
    HostPluginContainer container(&connect, &deviceMgr);
    PluginLibrary library;
    if (!library.Load(options.modulePath.empty() ? DefaultModulePath() : options.modulePath, &why)) {
        Fail(why);
        return kExitFailure;
    }
    IBasePlugin* plugin = library.Create();
    if (plugin == nullptr) {
        Fail("the module gave no plug-in object");
        return kExitFailure;
    }
    container.SetModule(plugin);
    plugin->SetPluginContainer(&container);
    const auto end = [&] {
        plugin->OnDestroy();  // saves the data file
        container.SetModule(nullptr);
        library.Release();
    };
    if (plugin->Initialize() == 0) {
        Fail("the module failed to initialize (its error " + std::to_string(plugin->GetLastError()) + ")");
        end();
        return kExitFailure;
    }
    void* serviceObject = nullptr;
    void* devicesObject = nullptr;
    plugin->QueryInterface(NETINFO_IID_SERVICE, &serviceObject);
    // Optional: without per-device figures the device lines show the kinds' totals only.
    plugin->QueryInterface(NETINFO_IID_DEVICES, &devicesObject);
    auto* service = static_cast<INetInfoService*>(serviceObject);
    auto* figures = static_cast<INetInfoDevices*>(devicesObject);
    if (service == nullptr) {
        Fail("the module offers no service");
        end();
        return kExitFailure;
    }
    // After Initialize: the module's sink is in place for the first announcement.
    connect.Update(devices);

    const bool bRedraw = ConsoleRedraws();
    const ULONGLONG started = ::GetTickCount64();
    const ULONGLONG stopAt = options.seconds > 0 ? started + 1000ULL * static_cast<ULONGLONG>(options.seconds) : 0;
    ULONGLONG next = started;
    for (int frame = 0;; ++frame) {
        if (frame > 0 && frame % kFramesPerAdapterRead == 0) {
            // A failing read keeps the devices as they were.
            std::vector<AdapterDevice> now;
            if (ReadSystemDevices(&now, nullptr)) connect.Update(Chosen(options, std::move(now)));
        }
        const std::string table = DrawFrame(ReadFrame(service, figures, connect.Devices()), options.bExactBytes);
        Write(bRedraw ? "\x1b[H\x1b[2J" + table + "\nCtrl-C to quit.\n" : table + "\n");
        next += 1000;
        if (stopAt != 0 && next > stopAt) next = stopAt;
        const ULONGLONG now = ::GetTickCount64();
        const DWORD wait = next > now ? static_cast<DWORD>(next - now) : 0;
        if (::WaitForSingleObject(g_stop, wait) == WAIT_OBJECT_0) break;
        if (stopAt != 0 && ::GetTickCount64() >= stopAt) break;
    }
    end();
    return kExitOk;
}

}  // namespace
}  // namespace netinfo_host

int wmain(int argc, wchar_t** argv) {
    using namespace netinfo_host;
    Options options;
    bool bHelp = false;
    std::string why;
    if (!ParseOptions(argc, argv, &options, &bHelp, &why)) {
        Fail(why + " (see --help)");
        return kExitUsage;
    }
    if (bHelp) {
        Write(kUsage);
        return kExitOk;
    }
    g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stop == nullptr || g_finished == nullptr) {
        Fail("cannot create an event: " + SystemMessage(::GetLastError()));
        return kExitFailure;
    }
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    const int code = Run(options);
    ::SetEvent(g_finished);
    return code;
}
