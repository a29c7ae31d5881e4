// The WebSocket clients of /v1/events and what is sent to them. Each client
// has its own queue and sending thread, so one that stops reading holds up
// nobody; its queue is bounded, and a client whose queue overflows is
// dropped (closed with 1008), not buffered without end.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct mg_connection;

namespace tavrin_agent {

class event_hub {
public:
    // `log` takes one line for the agent's log.
    event_hub(int max_clients, std::size_t max_queued_bytes, std::function<void(const std::string&)> log);
    ~event_hub();
    event_hub(const event_hub&) = delete;
    event_hub& operator=(const event_hub&) = delete;

    // A client whose handshake is done; false when there are too many.
    bool add(mg_connection* conn, const std::string& peer);
    // From the connection's close: waits for its sending thread, after which
    // nothing touches the connection any more.
    void remove(const mg_connection* conn);
    bool full() const;

    void send_to(const mg_connection* conn, const nlohmann::ordered_json& message);
    void broadcast(const nlohmann::ordered_json& message);
    // True once a client was dropped for not reading: its connection is to
    // be closed at the next chance.
    bool dropped(const mg_connection* conn) const;

private:
    struct client {
        mg_connection* conn = nullptr;
        std::string peer;
        std::deque<std::string> queue;
        std::size_t queued_bytes = 0;
        bool closing = false; // the connection is going: stop
        bool dropped = false; // overflowed: send the close frame, then nothing
        bool close_sent = false;
        std::condition_variable wake;
        std::thread sender;
    };
    void enqueue(client& c, const std::string& text); // with mutex_ held
    void send_loop(std::shared_ptr<client> c);

    const int max_clients_;
    const std::size_t max_queued_bytes_;
    std::function<void(const std::string&)> log_;
    mutable std::mutex mutex_;
    std::map<const mg_connection*, std::shared_ptr<client>> clients_;
};

} // namespace tavrin_agent
