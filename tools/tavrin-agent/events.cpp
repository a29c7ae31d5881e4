#include "events.h"

#include <civetweb.h>

namespace tavrin_agent {

namespace {

// Close code 1008 (policy violation): the client fell too far behind.
constexpr unsigned char close_not_reading[] = {0x03, 0xF0, 'n', 'o', 't', ' ', 'r', 'e', 'a', 'd', 'i', 'n', 'g'};

} // namespace

event_hub::event_hub(int max_clients, std::size_t max_queued_bytes, std::function<void(const std::string&)> log)
    : max_clients_(max_clients), max_queued_bytes_(max_queued_bytes), log_(std::move(log)) {}

event_hub::~event_hub() {
    std::map<const mg_connection*, std::shared_ptr<client>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(clients_);
        for (auto& [conn, c] : left) {
            c->closing = true;
            c->wake.notify_all();
        }
    }
    for (auto& [conn, c] : left)
        if (c->sender.joinable()) c->sender.join();
}

bool event_hub::add(mg_connection* conn, const std::string& peer) {
    std::lock_guard lock(mutex_);
    if (static_cast<int>(clients_.size()) >= max_clients_) return false;
    auto c = std::make_shared<client>();
    c->conn = conn;
    c->peer = peer;
    clients_[conn] = c;
    c->sender = std::thread(&event_hub::send_loop, this, c);
    return true;
}

void event_hub::remove(const mg_connection* conn) {
    std::shared_ptr<client> c;
    {
        std::lock_guard lock(mutex_);
        const auto it = clients_.find(conn);
        if (it == clients_.end()) return;
        c = it->second;
        clients_.erase(it);
        c->closing = true;
        c->wake.notify_all();
    }
    if (c->sender.joinable()) c->sender.join();
}

bool event_hub::full() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(clients_.size()) >= max_clients_;
}

bool event_hub::dropped(const mg_connection* conn) const {
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(conn);
    return it != clients_.end() && it->second->dropped;
}

void event_hub::enqueue(client& c, const std::string& text) {
    if (c.dropped || c.closing) return;
    if (c.queued_bytes + text.size() > max_queued_bytes_) {
        c.dropped = true;
        c.queue.clear();
        c.queued_bytes = 0;
        log_("dropped event client " + c.peer + ": it stopped reading (" + std::to_string(max_queued_bytes_) +
             " bytes of events waiting)");
    } else {
        c.queue.push_back(text);
        c.queued_bytes += text.size();
    }
    c.wake.notify_all();
}

void event_hub::send_to(const mg_connection* conn, const nlohmann::ordered_json& message) {
    const std::string text = message.dump();
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(conn);
    if (it != clients_.end()) enqueue(*it->second, text);
}

void event_hub::broadcast(const nlohmann::ordered_json& message) {
    const std::string text = message.dump();
    std::lock_guard lock(mutex_);
    for (auto& [conn, c] : clients_) enqueue(*c, text);
}

void event_hub::send_loop(std::shared_ptr<client> c) {
    std::unique_lock lock(mutex_);
    for (;;) {
        c->wake.wait(lock, [&] { return c->closing || !c->queue.empty() || (c->dropped && !c->close_sent); });
        if (c->closing) return;
        if (c->dropped) {
            c->close_sent = true;
            lock.unlock();
            mg_websocket_write(c->conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE,
                               reinterpret_cast<const char*>(close_not_reading), sizeof close_not_reading);
            lock.lock();
            continue;
        }
        std::string text = std::move(c->queue.front());
        c->queue.pop_front();
        c->queued_bytes -= text.size();
        lock.unlock();
        // Blocks while the client's socket is full, at most civetweb's write
        // timeout; meanwhile new events pile up in the bounded queue.
        const int sent = mg_websocket_write(c->conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
        lock.lock();
        if (sent <= 0 && !c->closing && !c->dropped) {
            c->dropped = true;
            c->queue.clear();
            c->queued_bytes = 0;
            log_("dropped event client " + c->peer + ": sending failed");
        }
    }
}

} // namespace tavrin_agent
