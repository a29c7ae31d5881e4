#include "peer.h"

#include <fstream>
#include <utility>
#include <sstream>

namespace tavrin_agent {

namespace {

// "0100007F:1F90" or a 32-digit IPv6 address and a port, in hexadecimal.
int port_of(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    try {
        return static_cast<int>(std::stoul(address.substr(colon + 1), nullptr, 16));
    } catch (...) {
        return -1;
    }
}

constexpr const char* established = "01";

} // namespace

std::optional<uid_t> peer_uid_in_table(const std::string& table, int remote_port, int local_port) {
    std::istringstream in(table);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        // The client's own socket: its local end is the client's port, its
        // remote end the agent's.
        if (state == established && port_of(local) == remote_port && port_of(remote) == local_port)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(const std::string& remote_ip, int remote_port, int local_port) {
    const bool v6 = remote_ip.find(':') != std::string::npos;
    // An IPv4 client of a dual-stack socket is listed in tcp6 as ::ffff:a.b.c.d.
    const char* tables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    if (v6) std::swap(tables[0], tables[1]);
    for (const char* name : tables) {
        std::ifstream in(name);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (auto uid = peer_uid_in_table(text.str(), remote_port, local_port)) return uid;
    }
    return std::nullopt;
}

} // namespace tavrin_agent
