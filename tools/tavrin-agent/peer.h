// Who is at the other end of a loopback connection. Every local user can
// connect to 127.0.0.1, and the agent's page carries its token, so the agent
// serves only its own user: the kernel's socket tables name the owner of the
// client's end.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace tavrin_agent {

// The user owning the established TCP socket from `remote_ip`:`remote_port`
// to the agent's `local_port`, from /proc/net/tcp and tcp6; nothing when no
// such socket is listed (or the tables cannot be read).
std::optional<uid_t> loopback_peer_uid(const std::string& remote_ip, int remote_port, int local_port);

// The same lookup over the text of one table (for tests).
std::optional<uid_t> peer_uid_in_table(const std::string& table, int remote_port, int local_port);

} // namespace tavrin_agent
