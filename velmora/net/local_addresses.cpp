/*
 * Lists the machine's IPv4 addresses by walking the getifaddrs list once. Loopback and other
 * addresses are gathered apart, then joined and trimmed.
 */
#include "velmora/net/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace velmora {

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> outside, loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        auto& into = (i->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : outside;
        if (std::find(into.begin(), into.end(), text) == into.end()) into.emplace_back(text);
    }
    freeifaddrs(list);
    outside.insert(outside.end(), loopback.begin(), loopback.end());
    // Trims from the end, so loopback goes first: 9 outside and 2 loopback addresses lose one
    // loopback.
    if (outside.size() > kMaxLocalAddresses) outside.resize(kMaxLocalAddresses);
    return outside;
}

}  // namespace velmora
