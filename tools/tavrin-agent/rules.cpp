#include "rules.h"

#include "config.h"

#include <algorithm>
#include <cctype>

namespace tavrin_agent {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The comma-separated entries of a header.
std::vector<std::string_view> entries(const char* header) {
    std::vector<std::string_view> out;
    if (header == nullptr) return out;
    std::string_view rest(header);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        out.push_back(trimmed(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

} // namespace

bool host_allowed(std::string_view host, int port) {
    const std::string h = lower(host);
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (h == name + suffix) return true;
    return false;
}

std::vector<std::string> own_origins(int port) {
    const std::string p = ":" + std::to_string(port);
    return {"http://127.0.0.1" + p, "http://localhost" + p, "http://[::1]" + p};
}

origin_kind classify_origin(const char* origin, const std::vector<std::string>& allowed, int port) {
    if (origin == nullptr) return origin_kind::none;
    const std::string n = normalized_origin(origin);
    if (n.empty()) return origin_kind::refused; // "null" (a sandboxed frame, a file) among them
    for (const auto& own : own_origins(port))
        if (n == own) return origin_kind::own;
    if (std::find(allowed.begin(), allowed.end(), n) != allowed.end()) return origin_kind::allowed;
    return origin_kind::refused;
}

std::string bearer_token(const char* authorization) {
    if (authorization == nullptr) return {};
    std::string_view a = trimmed(authorization);
    if (a.size() < 7 || lower(a.substr(0, 7)) != "bearer ") return {};
    return std::string(trimmed(a.substr(7)));
}

std::string subprotocol_token(const char* protocols) {
    for (auto p : entries(protocols))
        if (p.substr(0, token_protocol_prefix.size()) == token_protocol_prefix)
            return std::string(p.substr(token_protocol_prefix.size()));
    return {};
}

bool offers_protocol(const char* protocols, std::string_view wanted) {
    for (auto p : entries(protocols))
        if (p == wanted) return true;
    return false;
}

bool valid_document_id(std::string_view id) {
    return id.size() == 6 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<document_path> parse_document_path(std::string_view path) {
    constexpr std::string_view base = "/v1/documents/";
    if (path.substr(0, base.size()) != base) return std::nullopt;
    path.remove_prefix(base.size());
    const auto slash = path.find('/');
    document_path d;
    d.id = std::string(path.substr(0, slash));
    if (!valid_document_id(d.id)) return std::nullopt;
    if (slash == std::string_view::npos) return d;
    const std::string_view file = path.substr(slash + 1);
    for (const char* side : {"front", "back"})
        for (const char* ext : {"png", "tif"})
            if (file == std::string(side) + "." + ext) {
                d.side = side;
                d.extension = ext;
                return d;
            }
    return std::nullopt;
}

} // namespace tavrin_agent
