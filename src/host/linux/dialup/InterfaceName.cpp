#include "hostdialup/InterfaceName.h"

#include "hostdialup/LinkTable.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kSysNet = "/sys/class/net/";

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The driver bound to the interface's device, if it has one.
std::string DriverName(const std::string& base) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink((base + "/device/driver").c_str(), target, sizeof(target) - 1);
    if (length <= 0) return std::string();
    const std::string path(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsWwan(const std::string& base) {
    std::ifstream in(base + "/uevent");
    std::string line;
    while (std::getline(in, line)) {
        if (line == "DEVTYPE=wwan") return true;
    }
    return false;
}

std::string KindOfType(unsigned int type) {
    if (type == 512) return "PPP";  // ARPHRD_PPP
    if (type == 1) return "Ethernet";  // ARPHRD_ETHER
    return "Network";
}

std::string LinkKind(const std::string& base) {
    if (Exists(base + "/wireless") || Exists(base + "/phy80211")) return "Wireless";
    if (IsWwan(base)) return "WWAN";
    const std::string type = FirstLine(base + "/type");
    return KindOfType(type.empty() ? 0u : static_cast<unsigned int>(std::strtoul(type.c_str(), nullptr, 10)));
}

bool IsValidName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
           name != "..";
}

}  // namespace

std::string HostInterfaceDescription(const std::string& interfaceName) {
    if (!IsValidName(interfaceName)) return std::string();
    const std::string base = kSysNet + interfaceName;
    if (!Exists(base)) return std::string();
    std::string detail = DriverName(base);
    if (detail.empty()) detail = LinkKind(base);
    return interfaceName + " (" + detail + ")";
}

namespace hostdialup {

std::string DescribeLink(const std::string& interfaceName, unsigned int linkType) {
    std::string text = HostInterfaceDescription(interfaceName);
    // The system's files may show another namespace than the kernel's answer came from: the
    // text keeps its form with what the kernel said of the link.
    if (text.empty() && IsValidName(interfaceName)) text = interfaceName + " (" + KindOfType(linkType) + ")";
    return text;
}

}  // namespace hostdialup
