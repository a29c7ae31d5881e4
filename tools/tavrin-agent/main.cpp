// tavrin-agent: the cheque scanner for browser-based teller software, over
// HTTP and WebSocket on the loopback, with a capture page of its own.
#include "config.h"
#include "scanner.h"
#include "server.h"
#include "token.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

using namespace tavrin_agent;

namespace {

constexpr const char* virtual_variable = "TAVRIN_VIRTUAL_SCANNER";
constexpr const char* builtin = "builtin";

// The library picks its scanner from TAVRIN_VIRTUAL_SCANNER when it is
// loaded, before main(): for another choice the program sets the variable
// and runs itself again (at most once: the second run finds it as asked).
void use_virtual_scanner(const std::string& choice, char** argv) {
    const char* now = std::getenv(virtual_variable);
    if (now != nullptr && choice == now) return;
    if (::setenv(virtual_variable, choice.c_str(), 1) != 0)
        throw std::runtime_error(std::string("cannot set ") + virtual_variable);
    ::execv("/proc/self/exe", argv);
    ::execvp(argv[0], argv);
    throw std::runtime_error(std::string("cannot run itself again with the virtual scanner: ") + std::strerror(errno));
}

std::string check_virtual_choice(const std::string& value) {
    if (value.empty() || value == builtin) return {};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(value, ec)) return "no scenario file " + value;
    if (::access(value.c_str(), R_OK) != 0) return "cannot read scenario file " + value + ": " + std::strerror(errno);
    return {};
}

// The program; main() adds only the last word on what nothing else caught.
int run(int argc, char** argv) {
    CLI::App app{"The Tavrin cheque scanner for browser-based teller software: an HTTP and WebSocket API\n"
                 "on the loopback, and a capture page at http://127.0.0.1:PORT/.",
                 "tavrin-agent"};
    app.get_formatter()->column_width(30);
    app.set_version_flag("--version",
                         std::string("tavrin-agent ") + TAVRIN_AGENT_VERSION + " (library " +
                             tavrin_scan::library_version() + ")",
                         "Show the agent's and the library's versions and exit");
    app.footer("Files: the token and agent.json in $XDG_CONFIG_HOME/tavrin-agent (~/.config/tavrin-agent).\n"
               "The virtual scanner: --virtual, or TAVRIN_VIRTUAL_SCANNER=builtin|SCENARIO in the environment.\n"
               "Stops on SIGTERM or Ctrl-C, deleting the documents it holds.");
    bool show_token = false;
    app.add_flag("--token", show_token, "Print the token (made at the first start) and exit");
    std::string config_file;
    auto* config_option =
        app.add_option("--config", config_file, "Configuration file (default: agent.json in the configuration folder)");
    int port = -1;
    auto* port_option = app.add_option("--port", port,
                                       "Port on the loopback (default " + std::to_string(default_port) +
                                           "; 0: any free port on 127.0.0.1, printed at start)")
                            ->check(CLI::Range(0, 65535))
                            ->type_name("N");
    std::string virtual_choice;
    auto* virtual_option =
        app.add_option("--virtual", virtual_choice, "Use the virtual scanner: builtin (the default) or a scenario file")
            ->expected(0, 1)
            ->type_name("[builtin|SCENARIO]")
            ->check(CLI::Validator(check_virtual_choice, "", "scenario"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    try {
        const auto folder = config_folder();
        const std::string token = load_or_create_token(folder);
        if (show_token) {
            std::cout << token << std::endl;
            return 0;
        }
        config settings =
            config_option->count() > 0 ? load_config(config_file, true) : load_config(folder / "agent.json", false);
        if (port_option->count() > 0) settings.port = port;
        if (virtual_option->count() > 0) use_virtual_scanner(virtual_choice.empty() ? builtin : virtual_choice, argv);

        // Every thread started from here on inherits this mask: the stop
        // signals reach only the sigwait below, never a USB wait.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        std::signal(SIGPIPE, SIG_IGN);

        agent running(settings, token);
        log_line(
            "listening on http://127.0.0.1:" + std::to_string(running.port()) + "/" +
            (running.listens_on_ipv6() ? " and http://[::1]:" + std::to_string(running.port()) + "/" : std::string{}) +
            " (scanner: " + tavrin_scan::scanner_source() + ")");
        int signal = 0;
        while (::sigwait(&stops, &signal) != 0) {}
        log_line(std::string("stopping (") + ::strsignal(signal) + ")");
    } catch (const std::exception& e) {
        log_line(e.what());
        return 1;
    }
    log_line("stopped; documents deleted");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tavrin-agent: internal error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "tavrin-agent: internal error" << std::endl;
    }
    return 1;
}
