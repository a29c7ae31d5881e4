#include "config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace tavrin_agent {

namespace fs = std::filesystem;

fs::path config_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') return fs::path(xdg) / "tavrin-agent";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') throw config_error("neither XDG_CONFIG_HOME nor HOME is set");
    return fs::path(home) / ".config" / "tavrin-agent";
}

std::string normalized_origin(const std::string& origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return {};
    std::string scheme = origin.substr(0, scheme_end);
    std::string rest = origin.substr(scheme_end + 3);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return {};
    if (rest.empty() || rest.find_first_of("/?#@ \t\\") != std::string::npos) return {};
    std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return std::tolower(c); });
    // The port part: digits after the last ':' that is not inside [v6].
    const auto close = rest.rfind(']');
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        const std::string port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return {};
        const long n = std::stol(port);
        if (n < 1 || n > 65535) return {};
        rest = rest.substr(0, colon);
        if ((scheme == "http" && n != 80) || (scheme == "https" && n != 443)) rest += ":" + std::to_string(n);
    }
    if (rest.empty() || rest[0] == ':') return {};
    return scheme + "://" + rest;
}

namespace {

std::size_t size_member(const nlohmann::json& j, const char* name, std::size_t low, std::size_t high) {
    if (!j.is_number_unsigned() || j.get<std::uint64_t>() < low || j.get<std::uint64_t>() > high)
        throw config_error(std::string("\"") + name + "\" must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
    return j.get<std::size_t>();
}

} // namespace

config load_config(const fs::path& file, bool must_exist) {
    config c;
    std::ifstream in(file);
    if (!in) {
        std::error_code ec;
        if (!must_exist && !fs::exists(file, ec)) return c;
        throw config_error("cannot read configuration file " + file.string());
    }
    try {
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(in);
        } catch (const nlohmann::json::parse_error& e) {
            throw config_error(std::string("not JSON: ") + e.what());
        }
        if (!j.is_object()) throw config_error("not a JSON object");
        for (const auto& [key, value] : j.items()) {
            if (key == "port")
                c.port = static_cast<int>(size_member(value, "port", 0, 65535));
            else if (key == "allowed_origins") {
                if (!value.is_array()) throw config_error("\"allowed_origins\" must be a list of origins");
                for (const auto& o : value) {
                    const std::string text = o.is_string() ? o.get<std::string>() : o.dump();
                    const std::string n = o.is_string() ? normalized_origin(text) : std::string{};
                    if (n.empty())
                        throw config_error("\"allowed_origins\": " + text +
                                           " is not an origin (scheme://host[:port], no path)");
                    c.allowed_origins.push_back(n);
                }
            } else if (key == "max_body_bytes")
                c.max_body_bytes = size_member(value, "max_body_bytes", 1024, 16 * 1024 * 1024);
            else if (key == "max_message_bytes")
                c.max_message_bytes = size_member(value, "max_message_bytes", 256, 1024 * 1024);
            else if (key == "max_queued_bytes")
                c.max_queued_bytes = size_member(value, "max_queued_bytes", 4096, 64 * 1024 * 1024);
            else if (key == "max_event_clients")
                c.max_event_clients = static_cast<int>(size_member(value, "max_event_clients", 1, 256));
            else if (key == "websocket_timeout_ms")
                c.websocket_timeout_ms = static_cast<int>(size_member(value, "websocket_timeout_ms", 100, 3600000));
            else
                throw config_error("unknown member \"" + key + "\"");
        }
    } catch (const config_error& e) {
        throw config_error("configuration file " + file.string() + ": " + e.what());
    }
    return c;
}

} // namespace tavrin_agent
