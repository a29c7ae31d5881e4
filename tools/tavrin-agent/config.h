// The agent's settings: the configuration file, then the command line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin_agent {

// The port when the configuration names none.
inline constexpr int default_port = 8491;

struct config {
    int port = default_port; // 0: any free port on 127.0.0.1 (tests)
    // Origins (scheme://host[:port]) whose pages may use the API, besides the
    // agent's own page.
    std::vector<std::string> allowed_origins;
    std::size_t max_body_bytes = 64 * 1024;
    std::size_t max_message_bytes = 16 * 1024;  // one WebSocket message from a client
    std::size_t max_queued_bytes = 1024 * 1024; // events waiting for one slow client
    int max_event_clients = 16;
    // A WebSocket client that neither sends nor answers pings for this long
    // is closed; a write blocked for this long fails.
    int websocket_timeout_ms = 30000;
};

class config_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $XDG_CONFIG_HOME/tavrin-agent, or ~/.config/tavrin-agent.
std::filesystem::path config_folder();

// Reads a configuration file; a missing file gives the defaults when
// `must_exist` is false. Throws config_error naming the file and the fault
// (bad JSON, an unknown member, a value out of range, an origin that is not
// scheme://host[:port]).
config load_config(const std::filesystem::path& file, bool must_exist);

// "https://Teller.Example:443" -> "https://teller.example"; empty when not an
// origin (a path, a user part, no scheme).
std::string normalized_origin(const std::string& origin);

} // namespace tavrin_agent
