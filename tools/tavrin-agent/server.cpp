#include "server.h"

#include "documents.h"
#include "events.h"
#include "exit_status.h"
#include "micr_fields.h"
#include "page.h"
#include "peer.h"
#include "pipeline.h"
#include "png_image.h"
#include "rules.h"
#include "scanner.h"
#include "token.h"
#include "worker.h"

#include "tavrin_dll.h"

#include <civetweb.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace tavrin_agent {

using json = nlohmann::ordered_json;
using tavrin_scan::exit_status;
using tavrin_scan::tool_error;

namespace {

std::mutex log_mutex;

// Whole request headers (request line included); civetweb refuses more.
constexpr const char* max_header_bytes = "16384";
// Room for the page's WebSocket clients on top of requests in progress:
// every open WebSocket holds one of civetweb's threads.
constexpr int request_threads = 8;
constexpr int http_timeout_ms = 10000;
constexpr const char* events_path = "/v1/events";
constexpr const char* token_placeholder = "__TAVRIN_TOKEN__";

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::ostringstream out;
    out << std::put_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
    return out.str();
}

const char* header(const mg_connection* c, const char* name) {
    return mg_get_header(const_cast<mg_connection*>(c), name);
}

bool contains_word(const char* value, const char* word) {
    if (value == nullptr) return false;
    std::string v(value);
    for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return v.find(word) != std::string::npos;
}

struct reply {
    int status = 200;
    json body = json::object();
    std::vector<std::pair<std::string, std::string>> headers;
};

reply error_reply(int status, const std::string& code, const std::string& message) {
    reply r;
    r.status = status;
    r.body = json{{"error", code}, {"message", message}, {"status", status}};
    return r;
}

const char* content_type_of(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

} // namespace

void log_line(const std::string& line) {
    // Paths and headers come from clients: a decoded %0A must not start a
    // line of its own in the journal.
    std::string shown = line;
    for (auto& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    std::lock_guard lock(log_mutex);
    std::cerr << "tavrin-agent: " << shown << std::endl;
}

struct agent::impl {
    config settings;
    std::string token;
    int port = 0;
    bool ipv6 = false; // listening on [::1] too
    std::atomic<int> scanned{0};
    document_store documents;
    event_hub events;
    scanner_worker worker;
    mg_context* context = nullptr;
    std::vector<std::string> protocol_names{std::string(websocket_protocol)};
    std::vector<const char*> protocol_pointers;
    mg_websocket_subprotocols protocols{};

    impl(const config& c, std::string t)
        : settings(c), token(std::move(t)), events(c.max_event_clients, c.max_queued_bytes, log_line),
          worker([this](const scanner_worker::scanner_state& s) { on_scanner_change(s); }) {}

    // ---- answers ----------------------------------------------------------

    // CORS headers for a page of an allowed origin, and for nobody else.
    std::vector<std::pair<std::string, std::string>> cors_headers(const mg_connection* c) const {
        std::vector<std::pair<std::string, std::string>> h;
        const char* origin = header(c, "Origin");
        if (classify_origin(origin, settings.allowed_origins, port) == origin_kind::allowed) {
            h.emplace_back("Access-Control-Allow-Origin", normalized_origin(origin));
            h.emplace_back("Vary", "Origin");
        }
        return h;
    }

    void send_bytes(mg_connection* c, int status, const std::string& type, std::string_view body,
                    const std::vector<std::pair<std::string, std::string>>& extra) const {
        std::ostringstream head;
        head << "HTTP/1.1 " << status << ' ' << mg_get_response_code_text(c, status) << "\r\n"
             << "Content-Type: " << type << "\r\n"
             << "Content-Length: " << body.size() << "\r\n"
             << "Cache-Control: no-store\r\n"
             << "X-Content-Type-Options: nosniff\r\n"
             << "Connection: close\r\n";
        for (const auto& [name, value] : cors_headers(c)) head << name << ": " << value << "\r\n";
        for (const auto& [name, value] : extra) head << name << ": " << value << "\r\n";
        head << "\r\n";
        const std::string h = head.str();
        mg_write(c, h.data(), h.size());
        const char* method = mg_get_request_info(c)->request_method;
        if (method == nullptr || std::strcmp(method, "HEAD") != 0) mg_write(c, body.data(), body.size());
    }

    void send(mg_connection* c, const reply& r) const {
        const std::string body = r.status == 204 ? std::string{} : r.body.dump() + "\n";
        send_bytes(c, r.status, "application/json", body, r.headers);
    }

    // A refusal: answered with its status and a JSON error, and logged
    // (path only: a query string is not logged, whatever it holds).
    int refuse(mg_connection* c, int status, const std::string& code, const std::string& message,
               std::vector<std::pair<std::string, std::string>> extra = {}) const {
        const auto* ri = mg_get_request_info(c);
        log_line("refused " + std::to_string(status) + " " +
                 (ri->request_method != nullptr ? ri->request_method : "?") + " " +
                 (ri->local_uri != nullptr ? ri->local_uri : "?") + " from " + ri->remote_addr + ":" +
                 std::to_string(ri->remote_port) + ": " + message);
        reply r = error_reply(status, code, message);
        r.headers = std::move(extra);
        send(c, r);
        return status;
    }

    // ---- the rules every request passes first ------------------------------

    int check_request(mg_connection* c) {
        const auto* ri = mg_get_request_info(c);
        const std::string path = ri->local_uri != nullptr ? ri->local_uri : "";
        const std::string method = ri->request_method;

        const auto uid = loopback_peer_uid(ri->remote_addr, ri->remote_port, ri->server_port);
        if (!uid || *uid != ::geteuid())
            return refuse(c, 403, "forbidden_user", "the agent serves only the user who runs it");

        const char* host = header(c, "Host");
        if (host == nullptr) return refuse(c, 400, "no_host", "the request names no Host");
        if (!host_allowed(host, port))
            return refuse(c, 421, "wrong_host",
                          std::string("Host ") + host + " is not this agent (127.0.0.1, localhost or [::1] with port " +
                              std::to_string(port) + ")");

        const char* origin = header(c, "Origin");
        const origin_kind kind = classify_origin(origin, settings.allowed_origins, port);
        if (kind == origin_kind::refused)
            return refuse(c, 403, "origin_not_allowed",
                          std::string("origin ") + origin + " is not allowed to use the agent");

        if (method == "OPTIONS") {
            // A CORS preflight: answered for the allow-list's origins only,
            // the Private Network Access request among them.
            if (kind != origin_kind::allowed || header(c, "Access-Control-Request-Method") == nullptr)
                return refuse(c, 403, "preflight_refused", "no CORS for this request");
            reply r;
            r.status = 204;
            r.headers = {{"Access-Control-Allow-Methods", "GET, POST, DELETE"},
                         {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                         {"Access-Control-Max-Age", "600"}};
            if (contains_word(header(c, "Access-Control-Request-Private-Network"), "true"))
                r.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
            send(c, r);
            return 204;
        }

        // The page itself carries no token: it is where the token comes from.
        if (method == "GET" || method == "HEAD") {
            if (path == "/") return 0;
            for (const auto& f : page_files())
                if (path == "/" + std::string(f.name) && f.name != "index.html") return 0;
        }

        const bool upgrade = contains_word(header(c, "Upgrade"), "websocket");
        std::string given = bearer_token(header(c, "Authorization"));
        if (given.empty() && upgrade) given = subprotocol_token(header(c, "Sec-WebSocket-Protocol"));
        if (given.empty())
            return refuse(c, 401, "no_token",
                          upgrade ? "the WebSocket carries no token (subprotocol tavrin-token.TOKEN)"
                                  : "the request carries no token (Authorization: Bearer TOKEN)",
                          {{"WWW-Authenticate", "Bearer realm=\"tavrin-agent\""}});
        if (!same_token(token, given))
            return refuse(c, 401, "wrong_token", "the token is not this agent's",
                          {{"WWW-Authenticate", "Bearer realm=\"tavrin-agent\", error=\"invalid_token\""}});

        if (upgrade) {
            if (path != events_path) return refuse(c, 404, "not_found", "no WebSocket at " + path);
            if (events.full()) return refuse(c, 503, "too_many_clients", "too many event clients are connected");
        }
        return 0;
    }

    // ---- the page -------------------------------------------------------------

    void serve_page(mg_connection* c, const std::string& path) {
        const std::string name = path == "/" ? "index.html" : path.substr(1);
        for (const auto& f : page_files()) {
            if (f.name != name) continue;
            std::string body(f.bytes);
            std::vector<std::pair<std::string, std::string>> extra{{"X-Frame-Options", "DENY"},
                                                                   {"Referrer-Policy", "no-referrer"}};
            if (name == "index.html") {
                const auto at = body.find(token_placeholder);
                if (at != std::string::npos) body.replace(at, std::strlen(token_placeholder), token);
                std::string ws;
                for (const auto& o : own_origins(port)) ws += " ws" + o.substr(4);
                extra.emplace_back("Content-Security-Policy",
                                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                                   "connect-src 'self'" +
                                       ws + "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
            }
            send_bytes(c, 200, content_type_of(name), body, extra);
            return;
        }
        send(c, error_reply(404, "not_found", "nothing at " + path));
    }

    // ---- request bodies -----------------------------------------------------------

    // The JSON object of a request body; an empty body is an empty object.
    std::optional<json> read_body(mg_connection* c, reply& failure) const {
        const auto* ri = mg_get_request_info(c);
        const std::size_t limit = settings.max_body_bytes;
        if (ri->content_length > static_cast<long long>(limit)) {
            failure = error_reply(413, "body_too_large",
                                  "the request body is larger than " + std::to_string(limit) + " bytes");
            return std::nullopt;
        }
        std::string body;
        char buffer[4096];
        for (;;) {
            const int n = mg_read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            body.append(buffer, static_cast<std::size_t>(n));
            if (body.size() > limit) {
                failure = error_reply(413, "body_too_large",
                                      "the request body is larger than " + std::to_string(limit) + " bytes");
                return std::nullopt;
            }
        }
        if (body.empty()) return json::object();
        const char* type = header(c, "Content-Type");
        if (type == nullptr || std::string_view(type).substr(0, 16) != "application/json") {
            failure = error_reply(415, "not_json", "the request body must be application/json");
            return std::nullopt;
        }
        try {
            auto j = json::parse(body);
            if (!j.is_object()) {
                failure = error_reply(400, "bad_body", "the request body must be a JSON object");
                return std::nullopt;
            }
            return j;
        } catch (const json::parse_error&) {
            failure = error_reply(400, "bad_body", "the request body is not JSON");
            return std::nullopt;
        }
    }

    // ---- the scanner's jobs (run on the worker) ---------------------------------------

    reply busy() const {
        return error_reply(409, "busy", "the scanner is busy with another request; try again when it is done");
    }

    reply no_scanner() const { return error_reply(503, "no_scanner", "no scanner is connected"); }

    // A failed command: a fresh look at the scanner first, since an unplug
    // shows as a failed transfer.
    reply device_failure(const std::string& message, const char* during) {
        worker.recheck();
        const bool present = worker.state().present;
        const std::string code = present ? "device_failure" : "scanner_gone";
        const std::string words = present ? message : message + " (the scanner is gone)";
        events.broadcast(
            json{{"type", "error"}, {"code", code}, {"during", during}, {"message", words}, {"time", utc_now()}});
        return error_reply(present ? 502 : 503, code, words);
    }

    reply scanner_info() {
        const auto st = worker.state();
        json j{{"present", st.present},
               {"power_state", st.present ? "online" : "offline"},
               {"library_version", tavrin_scan::library_version()}};
        if (!st.present) {
            j["info"] = nullptr;
            j["counters"] = nullptr;
            j["mech_status"] = nullptr;
            return {200, j, {}};
        }
        j["info"] = json::object();
        for (const auto& t : tavrin_scan::info_texts()) {
            auto v = tavrin_scan::query_info(t.type);
            j["info"][t.key] = v ? json(*v) : json(nullptr);
        }
        j["counters"] = json::object();
        for (const auto& t : tavrin_scan::counters()) {
            auto v = tavrin_scan::query_counter(t.type);
            j["counters"][t.key] = v ? json(*v) : json(nullptr);
        }
        const auto status = tavrin_scan::query_status();
        j["mech_status"] = status ? json(*status) : json(nullptr);
        if (!status) {
            worker.recheck();
            if (!worker.state().present) return scanner_info();
        }
        return {200, j, {}};
    }

    struct scan_request {
        bool micr = true;
        std::optional<std::string> print;
        std::vector<std::string> formats{"png", "g4"};
        std::optional<nlohmann::json> checks; // true, or limits over the defaults
    };

    std::optional<scan_request> parse_scan(const json& body, reply& failure) const {
        scan_request s;
        for (const auto& [key, value] : body.items()) {
            if (key == "micr") {
                if (!value.is_boolean()) {
                    failure = error_reply(400, "bad_body", "\"micr\" must be true or false");
                    return std::nullopt;
                }
                s.micr = value.get<bool>();
            } else if (key == "print") {
                if (!value.is_string() || value.get<std::string>().empty() ||
                    value.get<std::string>().size() > TAVRIN_VALIDATION_MAX) {
                    failure = error_reply(400, "bad_body",
                                          "\"print\" must be a text of 1 to " + std::to_string(TAVRIN_VALIDATION_MAX) +
                                              " characters");
                    return std::nullopt;
                }
                s.print = value.get<std::string>();
            } else if (key == "formats") {
                if (!value.is_array() || value.empty()) {
                    failure = error_reply(400, "bad_body", "\"formats\" must be a list of \"png\" and \"g4\"");
                    return std::nullopt;
                }
                s.formats.clear();
                for (const auto& f : value) {
                    if (!f.is_string() || (f != "png" && f != "g4")) {
                        failure = error_reply(400, "bad_body",
                                              "\"formats\": " + f.dump() + " is not one of \"png\" and \"g4\"");
                        return std::nullopt;
                    }
                    if (std::find(s.formats.begin(), s.formats.end(), f.get<std::string>()) == s.formats.end())
                        s.formats.push_back(f.get<std::string>());
                }
            } else if (key == "checks") {
#if defined(TAVRIN_AGENT_HAVE_CHECKS)
                if (value.is_boolean() && !value.get<bool>()) continue;
                try {
                    check_limits(value);
                } catch (const pipeline_refusal& e) {
                    failure = error_reply(400, "bad_body", e.what());
                    return std::nullopt;
                }
                s.checks = value;
#else
                failure = error_reply(501, "not_available", "this agent is built without the item checks");
                return std::nullopt;
#endif
            } else {
                failure = error_reply(400, "bad_body", "unknown member \"" + key + "\"");
                return std::nullopt;
            }
        }
        if (s.print && !s.micr) {
            failure = error_reply(400, "bad_body", "\"print\" needs \"micr\": the scanner prints in a MICR scan");
            return std::nullopt;
        }
        return s;
    }

    reply scan(const scan_request& s) {
        if (!worker.state().present) return no_scanner();
        const int command = !s.micr ? TAVRIN_CMD_SCAN : s.print ? TAVRIN_CMD_SCAN_MICR_PRINT : TAVRIN_CMD_SCAN_MICR;
        if (s.print && Set_Validation(s.print->c_str()) != 1)
            return error_reply(400, "bad_body", "the scanner's library refused the text to print");
        events.broadcast(json{{"type", "scan_started"}, {"command", command}, {"time", utc_now()}});
        Scan_Results r;
        tavrin_scan::document_outcome outcome;
        try {
            outcome = tavrin_scan::run_document_command(static_cast<tavrin_scan::document_command>(command), r);
        } catch (const tool_error& e) {
            return device_failure(e.what(), "scan");
        }
        if (outcome == tavrin_scan::document_outcome::feeder_empty) {
            const std::string words = "no document in the feeder";
            events.broadcast(json{{"type", "error"},
                                  {"code", "feeder_empty"},
                                  {"during", "scan"},
                                  {"message", words},
                                  {"time", utc_now()}});
            return error_reply(422, "feeder_empty", words);
        }
        std::optional<tavrin_scan::micr_fields> fields;
        char status = TAVRIN_MICR_GOOD;
        if (command != TAVRIN_CMD_SCAN) {
            status = tavrin_scan::micr_status_char(r);
            if (status == TAVRIN_MICR_GOOD) fields = tavrin_scan::split_micr_line(tavrin_scan::micr_line(r));
        }
        std::pair<std::string, std::vector<document_file>> written;
        json checks;
        std::function<void(const std::string&, const std::string&)> with_g4;
#if defined(TAVRIN_AGENT_HAVE_CHECKS)
        if (s.checks)
            with_g4 = [&](const std::string& front, const std::string& back) {
                checks = check_item(*s.checks, front, back);
            };
#endif
        try {
            written = documents.write_held_document(s.formats, r.transfer_columns, with_g4);
        } catch (const std::exception& e) {
            const std::string words = std::string("the document's images could not be written: ") + e.what();
            log_line(words);
            events.broadcast(json{{"type", "error"},
                                  {"code", "file_failure"},
                                  {"during", "scan"},
                                  {"message", words},
                                  {"time", utc_now()}});
            return error_reply(500, "file_failure", words);
        }
        const auto& [number, files] = written;
        const int index = ++scanned;
        json j{{"type", "document"},           {"id", number},     {"index", index},
               {"name", "D" + number},         {"number", number}, {"command", command},
               {"columns", r.transfer_columns}};
        if (command != TAVRIN_CMD_SCAN) j["micr"] = tavrin_scan::micr_json(status, fields);
        if (s.print) j["printed"] = *s.print;
        if (!checks.is_null()) j["checks"] = checks;
        j["files"] = json::array();
        for (const auto& f : files)
            j["files"].push_back(json{{"url", "/v1/documents/" + number + "/" + f.side + "." + f.extension},
                                      {"format", f.extension == "png" ? "png" : "g4"},
                                      {"side", f.side},
                                      {"bytes", f.bytes},
                                      {"width", f.width},
                                      {"height", f.height}});
        documents.add(document{number, std::make_shared<const json>(j), files});
        events.broadcast(json{{"type", "scan_finished"}, {"document", j}, {"time", utc_now()}});
        return {200, j, {}};
    }

    reply print(const json& body) {
        if (body.size() != 1 || !body.contains("text") || !body["text"].is_string())
            return error_reply(400, "bad_body", "the body must be {\"text\": \"...\"}");
        const std::string text = body["text"].get<std::string>();
        if (text.empty() || text.size() > TAVRIN_VALIDATION_MAX)
            return error_reply(400, "bad_body",
                               "\"text\" must have 1 to " + std::to_string(TAVRIN_VALIDATION_MAX) + " characters");
        if (!worker.state().present) return no_scanner();
        if (Set_Validation(text.c_str()) != 1)
            return error_reply(400, "bad_body", "the scanner's library refused the text to print");
        Scan_Results r;
        try {
            tavrin_scan::run_document_command(tavrin_scan::document_command::print, r);
        } catch (const tool_error& e) {
            return device_failure(e.what(), "print");
        }
        return {200, json{{"printed", text}}, {}};
    }

    reply reset() {
        if (!worker.state().present) return no_scanner();
        if (Reset_Scanner() != 1) return device_failure("reset failed: Reset_Scanner returned 0", "reset");
        return {200, json{{"done", true}}, {}};
    }

#if defined(TAVRIN_AGENT_HAVE_X9)
    // A cash letter of documents held: {"profile": {...}, "documents": [ids]
    // (default: all, in order), "amounts": {id: cents}}. Needs no scanner.
    reply cash_letter(mg_connection* c, const json& body) {
        for (const auto& [key, value] : body.items())
            if (key != "profile" && key != "documents" && key != "amounts")
                return error_reply(400, "bad_body", "unknown member \"" + key + "\"");
        if (!body.contains("profile")) return error_reply(400, "bad_body", "\"profile\" is missing");
        std::vector<std::string> ids;
        if (body.contains("documents")) {
            if (!body["documents"].is_array())
                return error_reply(400, "bad_body", "\"documents\" must be a list of ids");
            for (const auto& id : body["documents"]) {
                if (!id.is_string() || !valid_document_id(id.get<std::string>()))
                    return error_reply(400, "bad_body", "\"documents\": " + id.dump() + " is not a document id");
                ids.push_back(id.get<std::string>());
            }
        } else {
            for (const auto& r : documents.records()) ids.push_back(r["id"].get<std::string>());
        }
        const json amounts = body.value("amounts", json::object());
        if (!amounts.is_object()) return error_reply(400, "bad_body", "\"amounts\" must map ids to cents");
        std::vector<cash_letter_item> items;
        for (const auto& id : ids) {
            const auto record = documents.record(id);
            if (!record) return error_reply(404, "not_found", "no document " + id);
            const auto front = documents.file(id, "front", "tif");
            const auto back = documents.file(id, "back", "tif");
            if (!front || !back)
                return error_reply(400, "bad_body", "document " + id + " has no G4 images (scanned without \"g4\")");
            cash_letter_item item{id, record->value("micr", json()), front->path.string(), back->path.string()};
            if (amounts.contains(id)) {
                if (!amounts[id].is_number_integer() || amounts[id].get<long long>() < 1)
                    return error_reply(400, "bad_body",
                                       "\"amounts\": the amount of " + id + " must be cents, 1 or more");
                item.amount_cents = amounts[id].get<long long>();
            }
            items.push_back(std::move(item));
        }
        try {
            const std::string bytes = write_cash_letter(body["profile"], items, documents.folder().string());
            send_bytes(c, 200, "application/octet-stream", bytes,
                       {{"Content-Disposition", "attachment; filename=\"cash-letter.x9\""}});
            return reply{0, {}, {}};
        } catch (const pipeline_refusal& e) {
            return error_reply(422, "refused", e.what());
        }
    }
#endif

    // Runs a scanner job on the worker, or answers 409.
    reply on_worker(const std::function<reply()>& job) {
        reply r;
        const bool ran = worker.try_run([&] {
            try {
                r = job();
            } catch (const std::exception& e) {
                log_line(std::string("internal error: ") + e.what());
                r = error_reply(500, "internal", std::string("internal error: ") + e.what());
            }
        });
        return ran ? r : busy();
    }

    // ---- routing --------------------------------------------------------------------

    reply route(mg_connection* c, const std::string& method, const std::string& path) {
        auto only = [&](const char* allowed) {
            reply r = error_reply(405, "method_not_allowed", method + " is not taken at " + path);
            r.headers.emplace_back("Allow", allowed);
            return r;
        };
        if (path == "/v1/scanner") {
            if (method != "GET") return only("GET");
            return on_worker([&] { return scanner_info(); });
        }
        if (path == "/v1/scan" || path == "/v1/print" || path == "/v1/reset" || path == "/v1/x9") {
            if (method != "POST") return only("POST");
            reply failure;
            const auto body = read_body(c, failure);
            if (!body) return failure;
            if (path == "/v1/x9") {
#if defined(TAVRIN_AGENT_HAVE_X9)
                return cash_letter(c, *body);
#else
                return error_reply(501, "not_available", "this agent is built without cash letters (X9)");
#endif
            }
            if (path == "/v1/scan") {
                const auto s = parse_scan(*body, failure);
                if (!s) return failure;
                return on_worker([&] { return scan(*s); });
            }
            if (path == "/v1/print") return on_worker([&] { return print(*body); });
            if (!body->empty()) return error_reply(400, "bad_body", "reset takes no body");
            return on_worker([&] { return reset(); });
        }
        if (path == "/v1/documents") {
            if (method != "GET") return only("GET");
            return {200, json{{"documents", documents.records()}}, {}};
        }
        if (path.starts_with("/v1/documents/")) {
            const auto d = parse_document_path(path);
            if (!d) return error_reply(404, "not_found", "no such document or file: " + path);
            if (d->side.empty()) {
                if (method == "GET") {
                    auto rec = documents.record(d->id);
                    if (!rec) return error_reply(404, "not_found", "no document " + d->id);
                    return {200, *rec, {}};
                }
                if (method != "DELETE") return only("GET, DELETE");
                if (!documents.remove(d->id)) return error_reply(404, "not_found", "no document " + d->id);
                return {200, json{{"deleted", d->id}}, {}};
            }
            if (method != "GET" && method != "HEAD") return only("GET");
            const auto f = documents.file(d->id, d->side, d->extension);
            if (!f)
                return error_reply(404, "not_found", "no " + d->side + "." + d->extension + " of document " + d->id);
            std::ifstream in(f->path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (!in) return error_reply(404, "not_found", "document " + d->id + " is gone");
            send_bytes(c, 200, d->extension == "png" ? "image/png" : "image/tiff", bytes.str(),
                       {{"Content-Disposition",
                         "inline; filename=\"D" + d->id + (d->side == "front" ? "A." : "B.") + d->extension + "\""}});
            return reply{0, {}, {}}; // sent
        }
        if (path == events_path) return error_reply(400, "not_websocket", "open " + path + " as a WebSocket");
        return error_reply(404, "not_found", "nothing at " + path);
    }

    int handle(mg_connection* c) {
        const auto* ri = mg_get_request_info(c);
        const std::string method = ri->request_method;
        const std::string path = ri->local_uri != nullptr ? ri->local_uri : "";
        try {
            if (!path.starts_with("/v1/")) {
                if (method != "GET" && method != "HEAD") {
                    reply r = error_reply(405, "method_not_allowed", method + " is not taken at " + path);
                    r.headers.emplace_back("Allow", "GET");
                    send(c, r);
                    return 405;
                }
                serve_page(c, path);
                return 200;
            }
            const reply r = route(c, method, path);
            if (r.status != 0) send(c, r);
            return r.status == 0 ? 200 : r.status;
        } catch (const std::exception& e) {
            log_line(std::string("internal error: ") + e.what());
            send(c, error_reply(500, "internal", std::string("internal error: ") + e.what()));
            return 500;
        }
    }

    // ---- events -------------------------------------------------------------------

    json scanner_event(const scanner_worker::scanner_state& s, const char* event) const {
        json j{{"type", "scanner"}, {"event", event}, {"present", s.present}};
        if (s.present && !s.model.empty()) j["model"] = s.model;
        j["time"] = utc_now();
        return j;
    }

    void on_scanner_change(const scanner_worker::scanner_state& s) {
        log_line(s.present ? "scanner arrived" : "scanner removed");
        events.broadcast(scanner_event(s, s.present ? "arrived" : "removed"));
    }

    void on_ready(mg_connection* c) {
        const auto* ri = mg_get_request_info(c);
        const std::string peer = std::string(ri->remote_addr) + ":" + std::to_string(ri->remote_port);
        if (!events.add(c, peer)) {
            static const unsigned char try_later[] = {0x03, 0xF3}; // 1011: too many clients now
            mg_websocket_write(c, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, reinterpret_cast<const char*>(try_later),
                               sizeof try_later);
            return;
        }
        json hello = scanner_event(worker.state(), "state");
        hello["agent_version"] = TAVRIN_AGENT_VERSION;
        hello["documents"] = documents.count();
        events.send_to(c, hello);
    }

    int on_data(mg_connection* c, int bits, char* data, std::size_t length) {
        const int opcode = bits & 0x0F;
        if (events.dropped(c)) return 0;
        if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
        if (length > settings.max_message_bytes) {
            log_line("closed an event client: a message of " + std::to_string(length) + " bytes (at most " +
                     std::to_string(settings.max_message_bytes) + ")");
            static const unsigned char too_big[] = {0x03, 0xF1}; // 1009: message too big
            mg_websocket_write(c, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, reinterpret_cast<const char*>(too_big),
                               sizeof too_big);
            return 0;
        }
        if (opcode != MG_WEBSOCKET_OPCODE_TEXT) return 1; // pings and pongs: civetweb's
        json message;
        try {
            message = json::parse(std::string_view(data, length));
        } catch (const json::parse_error&) {
            events.send_to(c, json{{"type", "error"}, {"code", "bad_message"}, {"message", "not JSON"}});
            return 1;
        }
        if (message.is_object() && message.value("type", "") == "ping") {
            json pong{{"type", "pong"}};
            if (message.contains("data")) pong["data"] = message["data"];
            events.send_to(c, pong);
            return 1;
        }
        events.send_to(c, json{{"type", "error"},
                               {"code", "bad_message"},
                               {"message", "the agent takes only {\"type\": \"ping\"} messages"}});
        return 1;
    }
};

namespace {

agent::impl* of(const mg_connection* c) { return static_cast<agent::impl*>(mg_get_user_data(mg_get_context(c))); }

} // namespace

agent::agent(const config& settings, std::string token) : impl_(std::make_unique<impl>(settings, std::move(token))) {
    impl_->worker.start();

    mg_init_library(MG_FEATURES_WEBSOCKET | MG_FEATURES_IPV6);
    // [::1] too where civetweb is built with IPv6 (Debian 12's is not); a
    // browser's "localhost" falls back to 127.0.0.1 either way.
    std::string ports = "127.0.0.1:" + std::to_string(settings.port);
    impl_->ipv6 = settings.port != 0 && mg_check_feature(MG_FEATURES_IPV6) != 0;
    if (impl_->ipv6) ports += ",[::1]:" + std::to_string(settings.port);
    const std::string threads = std::to_string(request_threads + settings.max_event_clients);
    const std::string http_timeout = std::to_string(http_timeout_ms);
    const std::string ws_timeout = std::to_string(settings.websocket_timeout_ms);
    const char* options[] = {"listening_ports",
                             ports.c_str(),
                             "num_threads",
                             threads.c_str(),
                             "request_timeout_ms",
                             http_timeout.c_str(),
                             "websocket_timeout_ms",
                             ws_timeout.c_str(),
                             "enable_websocket_ping_pong",
                             "yes",
                             "max_request_size",
                             max_header_bytes,
                             "enable_keep_alive",
                             "no",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = [](mg_connection* c) { return of(c)->check_request(c); };
    callbacks.log_message = [](const mg_connection*, const char* message) {
        log_line(std::string("server: ") + message);
        return 1;
    };
    callbacks.http_error = [](mg_connection* c, int status, const char* message) {
        // civetweb's own refusals (a request too large or malformed) in the
        // agent's JSON form, logged as the agent's own are.
        const std::string words = message != nullptr ? message : "refused";
        log_line("server: " + std::to_string(status) + ": " + words);
        of(c)->send(c, error_reply(status, status == 413 ? "request_too_large" : "bad_request", words));
        return 0;
    };
    impl_->context = mg_start(&callbacks, impl_.get(), options);
    if (impl_->context == nullptr)
        throw std::runtime_error("cannot listen on " + ports + " (is another agent running on that port?)");

    mg_server_port found[4] = {};
    const int n = mg_get_server_ports(impl_->context, 4, found);
    impl_->port = n > 0 ? found[0].port : settings.port;

    for (const auto& p : impl_->protocol_names) impl_->protocol_pointers.push_back(p.c_str());
    impl_->protocols.nb_subprotocols = static_cast<int>(impl_->protocol_pointers.size());
    impl_->protocols.subprotocols = impl_->protocol_pointers.data();
    mg_set_request_handler(
        impl_->context, "/", [](mg_connection* c, void* self) { return static_cast<impl*>(self)->handle(c); },
        impl_.get());
    mg_set_websocket_handler_with_subprotocols(
        impl_->context, events_path, &impl_->protocols, [](const mg_connection*, void*) { return 0; },
        [](mg_connection* c, void* self) { static_cast<impl*>(self)->on_ready(c); },
        [](mg_connection* c, int bits, char* data, std::size_t length, void* self) {
            return static_cast<impl*>(self)->on_data(c, bits, data, length);
        },
        [](const mg_connection* c, void* self) { static_cast<impl*>(self)->events.remove(c); }, impl_.get());
}

agent::~agent() {
    if (impl_->context != nullptr) mg_stop(impl_->context);
    mg_exit_library();
}

int agent::port() const { return impl_->port; }

bool agent::listens_on_ipv6() const { return impl_->ipv6; }

std::string agent::documents_folder() const { return impl_->documents.folder().string(); }

} // namespace tavrin_agent
