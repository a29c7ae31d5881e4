// The agent: civetweb on the loopback, the request rules, the API, the
// events and the page.
#pragma once

#include "config.h"

#include <memory>
#include <string>

namespace tavrin_agent {

class agent {
public:
    // Starts the scanner's thread and the server; throws std::runtime_error
    // when the port cannot be had or the documents' folder made.
    agent(const config& settings, std::string token);
    ~agent(); // stops the server, the scanner's thread, and removes the documents
    agent(const agent&) = delete;
    agent& operator=(const agent&) = delete;

    int port() const;
    bool listens_on_ipv6() const; // on [::1] besides 127.0.0.1
    std::string documents_folder() const;

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};

// One line on standard error (the journal under systemd), prefixed, whole.
void log_line(const std::string& line);

} // namespace tavrin_agent
