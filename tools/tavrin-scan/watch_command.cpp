// watch: scanner arrival and removal, reported as they come until Ctrl-C.
#include "interrupts.h"
#include "scanner.h"
#include "subcommand.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iomanip>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace tavrin_scan {

namespace {

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::ostringstream out;
    out << std::put_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
    return out.str();
}

std::string local_clock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%H:%M:%S");
    return out.str();
}

exit_status run_watch(report& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw tool_error(exit_status::internal, "cannot make a pipe");
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Ctrl-C is how watch ends: nothing to finish, nothing to say.
    interrupts::set_first_notice("");

    // The library calls this from its monitor thread: only hand the notice
    // over. The record lives to the end of the program, as the registration
    // does, so no notice can reach a record that is gone.
    static int notice_fd = -1;
    notice_fd = fds[1];
    static Tavrin_Device_Notify notify{[](void*) {
                                           const char byte = 'd';
                                           [[maybe_unused]] const ssize_t n = ::write(notice_fd, &byte, 1);
                                       },
                                       nullptr};
    Init_Scanner(&notify);

    auto tell = [&](const char* event, const char* words) {
        nlohmann::ordered_json j{{"type", "event"}, {"event", event}, {"time", utc_now()}};
        std::string line = local_clock() + "  " + words;
        if (std::string(event) == "present" || std::string(event) == "arrived") {
            if (auto model = query_info(TAVRIN_INFO_MODEL)) {
                j["model"] = *model;
                line += " (" + *model + ")";
            }
        }
        out.object(j);
        out.text(line + "\n");
    };
    const std::int32_t first = Get_Scanner_Power_State();
    if (first == TAVRIN_POWER_ONLINE)
        tell("present", "scanner present");
    else
        tell("absent", "no scanner");

    while (!interrupts::requested()) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {interrupts::wake_descriptor(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw tool_error(exit_status::internal,
                             std::string("waiting for scanner notices failed: ") + std::strerror(errno));
        }
        if (interrupts::requested()) break;
        if ((p[0].revents & POLLIN) == 0) continue;
        char buffer[64];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        bool notice = false;
        for (ssize_t i = 0; i < n; ++i) notice = notice || buffer[i] == 'd';
        if (!notice) continue;
        const std::int32_t change = Get_Scanner_Power_State();
        if (change == TAVRIN_POWER_ONLINE)
            tell("arrived", "scanner arrived");
        else if (change == TAVRIN_POWER_OFFLINE)
            tell("removed", "scanner removed");
    }
    return exit_status::ok;
}

} // namespace

subcommand add_watch(CLI::App& app) {
    return {app.add_subcommand("watch", "Report scanner arrival and removal until interrupted (Ctrl-C)"), run_watch,
            true};
}

} // namespace tavrin_scan
