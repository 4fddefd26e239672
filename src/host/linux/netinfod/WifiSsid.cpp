#include "WifiSsid.h"

#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <utility>

namespace netinfod {

namespace {

// The kernel answers within the sending call; the bound only guards against the unexpected.
constexpr int kAnswerTimeoutMs = 1000;
// Replies to a plain request: the interface's message, then the acknowledgement.
constexpr int kMaxReads = 4;

struct SocketFree {
    void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
struct MessageFree {
    void operator()(nl_msg* message) const { nlmsg_free(message); }
};
struct CallbacksPut {
    void operator()(nl_cb* callbacks) const { nl_cb_put(callbacks); }
};

bool BoundReads(nl_sock* socket) {
    const timeval timeout{kAnswerTimeoutMs / 1000, (kAnswerTimeoutMs % 1000) * 1000};
    return ::setsockopt(nl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) == 0;
}

struct Exchange {
    const std::function<void(const void*, size_t)>* onMessage = nullptr;
    int pending = 1;  // > 0 until acknowledged; the negative errno of a refusal
};

int OnMessage(nl_msg* message, void* context) {
    Exchange* exchange = static_cast<Exchange*>(context);
    // Nothing may unwind through libnl's C frames.
    try {
        const nlmsghdr* header = nlmsg_hdr(message);
        (*exchange->onMessage)(header, header->nlmsg_len);
    } catch (...) {
    }
    return NL_OK;
}

int OnAcknowledged(nl_msg*, void* context) {
    static_cast<Exchange*>(context)->pending = 0;
    return NL_STOP;
}

// For nl80211: not wireless (ENODEV, EOPNOTSUPP), or gone since the name was looked up.
int OnRefused(sockaddr_nl*, nlmsgerr* error, void* context) {
    static_cast<Exchange*>(context)->pending = error->error < 0 ? error->error : -1;
    return NL_STOP;
}

}  // namespace

bool AskKernel(nl_sock* socket, nl_msg* request, const std::function<void(const void*, size_t)>& onMessage) {
    if (socket == nullptr || request == nullptr) return false;
    if (!BoundReads(socket)) return false;
    std::unique_ptr<nl_cb, CallbacksPut> callbacks(nl_cb_alloc(NL_CB_DEFAULT));
    if (!callbacks) return false;
    Exchange exchange;
    exchange.onMessage = &onMessage;
    nl_cb_set(callbacks.get(), NL_CB_VALID, NL_CB_CUSTOM, &OnMessage, &exchange);
    nl_cb_set(callbacks.get(), NL_CB_ACK, NL_CB_CUSTOM, &OnAcknowledged, &exchange);
    nl_cb_err(callbacks.get(), NL_CB_CUSTOM, &OnRefused, &exchange);
    if (nl_send_auto(socket, request) < 0) return false;
    // A read that times out reports nothing received, which ends the loop too.
    for (int read = 0; read < kMaxReads && exchange.pending > 0; ++read) {
        if (nl_recvmsgs_report(socket, callbacks.get()) <= 0) break;
    }
    return exchange.pending == 0;
}

bool PutInterfaceRequest(nl_msg* message, int family, uint32_t ifindex) {
    if (message == nullptr) return false;
    if (genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, NL80211_CMD_GET_INTERFACE, 0) == nullptr) return false;
    return nla_put_u32(message, NL80211_ATTR_IFINDEX, ifindex) == 0;
}

std::string SsidInInterfaceMessage(const void* message, size_t size, uint32_t ifindex) {
    if (message == nullptr || size < NLMSG_HDRLEN) return std::string();
    // libnl's parsers take non-const pointers but only read.
    nlmsghdr* header = const_cast<nlmsghdr*>(static_cast<const nlmsghdr*>(message));
    if (header->nlmsg_len < NLMSG_HDRLEN || header->nlmsg_len > size) return std::string();
    if (header->nlmsg_type < NLMSG_MIN_TYPE) return std::string();  // an error or the end of a dump
    if (!genlmsg_valid_hdr(header, 0)) return std::string();
    // No policy: nla_parse still checks each attribute against the bytes left, and the lengths
    // of the two read here are checked below.
    nlattr* attributes[NL80211_ATTR_MAX + 1];
    if (genlmsg_parse(header, 0, attributes, NL80211_ATTR_MAX, nullptr) < 0) return std::string();
    const nlattr* index = attributes[NL80211_ATTR_IFINDEX];
    if (index == nullptr || nla_len(index) != static_cast<int>(sizeof(uint32_t)) || nla_get_u32(const_cast<nlattr*>(index)) != ifindex) {
        return std::string();
    }
    const nlattr* ssid = attributes[NL80211_ATTR_SSID];
    if (ssid == nullptr) return std::string();
    const int length = nla_len(ssid);
    if (length <= 0 || length > static_cast<int>(kMaxSsidLength)) return std::string();
    return std::string(static_cast<const char*>(nla_data(ssid)), static_cast<size_t>(length));
}

std::string WifiSsid(const std::string& interfaceName) {
    try {
        // A NUL inside would make the look-up answer for a shorter name.
        if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ || interfaceName.find('\0') != std::string::npos) {
            return std::string();
        }
        const unsigned int ifindex = ::if_nametoindex(interfaceName.c_str());
        if (ifindex == 0) return std::string();

        std::unique_ptr<nl_sock, SocketFree> socket(nl_socket_alloc());
        if (!socket || genl_connect(socket.get()) != 0) return std::string();
        // Bounds the family look-up's reads as well as the request's.
        if (!BoundReads(socket.get())) return std::string();
        const int family = genl_ctrl_resolve(socket.get(), "nl80211");
        if (family < 0) return std::string();  // no wireless support in this kernel

        std::unique_ptr<nl_msg, MessageFree> request(nlmsg_alloc());
        if (!PutInterfaceRequest(request.get(), family, ifindex)) return std::string();
        std::string ssid;
        const bool bAnswered = AskKernel(socket.get(), request.get(), [&](const void* message, size_t size) {
            std::string found = SsidInInterfaceMessage(message, size, ifindex);
            if (!found.empty()) ssid = std::move(found);
        });
        return bAnswered ? ssid : std::string();
    } catch (...) {
        return std::string();
    }
}

}  // namespace netinfod
