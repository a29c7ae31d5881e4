// The request rules that need nothing but text: which Host and Origin headers
// are taken, where the token is, what a document path names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_agent {

// True when Host names the agent itself: 127.0.0.1, [::1] or localhost (any
// case) with the agent's port. Anything else may be a DNS-rebound name.
bool host_allowed(std::string_view host, int port);

// The agent's own page's origins: http:// and the three names with the port.
std::vector<std::string> own_origins(int port);

enum class origin_kind { none, own, allowed, refused };
// What an Origin header is: absent (a program, or a same-origin GET), the
// agent's own page, one of the allow-list (already normalized), or another.
origin_kind classify_origin(const char* origin, const std::vector<std::string>& allowed, int port);

// The token of "Authorization: Bearer TOKEN"; empty when none.
std::string bearer_token(const char* authorization);

// Browsers cannot set headers on a WebSocket, so the page offers the token as
// a subprotocol "tavrin-token.TOKEN" beside "tavrin.v1"; empty when none.
inline constexpr std::string_view websocket_protocol = "tavrin.v1";
inline constexpr std::string_view token_protocol_prefix = "tavrin-token.";
std::string subprotocol_token(const char* protocols);
bool offers_protocol(const char* protocols, std::string_view wanted);

// A document id: six digits, as the agent numbers them. Nothing else can
// reach the file system through a document path.
bool valid_document_id(std::string_view id);

struct document_path {
    std::string id;
    std::string side;      // "front" or "back"; empty for /v1/documents/{id}
    std::string extension; // "png" or "tif"
};
// /v1/documents/{id} and /v1/documents/{id}/{front|back}.{png|tif}; nothing
// when the path is neither (a bad id, side or extension).
std::optional<document_path> parse_document_path(std::string_view path);

} // namespace tavrin_agent
