#include "platform/net/interface_addresses.h"

#include <netinet/in.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>

namespace platform::net {
namespace {

constexpr int kHostPrefix = 32;

// The request that names `address` on the interface; null when it could not be made.
rtnl_addr* HostAddress(int interfaceIndex, std::uint32_t address) {
    rtnl_addr* request = rtnl_addr_alloc();
    nl_addr* local = nl_addr_build(AF_INET, &address, sizeof address);
    if (request == nullptr || local == nullptr) {
        if (local != nullptr) nl_addr_put(local);
        if (request != nullptr) rtnl_addr_put(request);
        return nullptr;
    }
    nl_addr_set_prefixlen(local, kHostPrefix);
    rtnl_addr_set_ifindex(request, interfaceIndex);
    const int set = rtnl_addr_set_local(request, local);
    nl_addr_put(local);
    if (set != 0) {
        rtnl_addr_put(request);
        return nullptr;
    }
    return request;
}

}  // namespace

InterfaceAddresses::InterfaceAddresses(std::string* error) {
    nl_sock* socket = nl_socket_alloc();
    if (socket == nullptr) {
        if (error != nullptr) *error = "out of memory";
        return;
    }
    const int connected = nl_connect(socket, NETLINK_ROUTE);
    if (connected != 0) {
        if (error != nullptr) *error = nl_geterror(connected);
        nl_socket_free(socket);
        return;
    }
    socket_ = socket;
}

InterfaceAddresses::~InterfaceAddresses() {
    if (socket_ != nullptr) nl_socket_free(socket_);
}

InterfaceAddresses::Added InterfaceAddresses::Add(int interfaceIndex, std::uint32_t address,
                                                  std::string* error) {
    rtnl_addr* request = HostAddress(interfaceIndex, address);
    if (request == nullptr) {
        if (error != nullptr) *error = "out of memory";
        return Added::kFailed;
    }
    const int result = rtnl_addr_add(socket_, request, NLM_F_EXCL);
    rtnl_addr_put(request);
    if (result == 0) return Added::kAdded;
    if (result == -NLE_EXIST) return Added::kAlreadyThere;
    if (error != nullptr) *error = nl_geterror(result);
    return Added::kFailed;
}

bool InterfaceAddresses::Remove(int interfaceIndex, std::uint32_t address, std::string* error) {
    rtnl_addr* request = HostAddress(interfaceIndex, address);
    if (request == nullptr) {
        if (error != nullptr) *error = "out of memory";
        return false;
    }
    const int result = rtnl_addr_delete(socket_, request, 0);
    rtnl_addr_put(request);
    if (result == 0) return true;
    if (error != nullptr) *error = nl_geterror(result);
    return false;
}

}  // namespace platform::net
