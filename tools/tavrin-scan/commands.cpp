#include "commands.h"

#include "image_set.h"
#include "micr_fields.h"
#include "scanner.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace tavrin_scan {

namespace {

// Ctrl-C and SIGTERM ask the run to stop between documents. They are held
// back while the library works (a signal landing in a USB wait would turn
// into a failed transfer) and let in only where stopping is clean: between
// documents, and while watch waits.
volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

class stop_signals {
public:
    stop_signals() {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        sigemptyset(&held_);
        sigaddset(&held_, SIGINT);
        sigaddset(&held_, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &held_, &before_);
    }
    ~stop_signals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

    // Lets a pending signal in; true when a stop was asked for.
    bool asked() {
        ::pthread_sigmask(SIG_UNBLOCK, &held_, nullptr);
        ::pthread_sigmask(SIG_BLOCK, &held_, nullptr);
        return stop_requested != 0;
    }
    // The mask to wait with: the signals let in.
    const sigset_t* waiting_mask() {
        waiting_ = before_;
        sigdelset(&waiting_, SIGINT);
        sigdelset(&waiting_, SIGTERM);
        return &waiting_;
    }

private:
    sigset_t held_{};
    sigset_t before_{};
    sigset_t waiting_{};
};

std::string padded(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string without_carriage_return(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string files_table(const std::vector<written_file>& files) {
    std::size_t width = 0;
    for (const auto& f : files) width = std::max(width, f.path.size());
    std::ostringstream out;
    out << "  files\n";
    for (const auto& f : files) {
        out << "    " << padded(f.path, width) << "  " << std::setw(8) << f.bytes << " bytes";
        if (f.width > 0 || f.height > 0) out << "   " << f.width << " x " << f.height << " pixels";
        out << '\n';
    }
    return out.str();
}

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

const char* end_name(int kind) {
    switch (kind) {
    case 1: return "feeder_empty";
    case 2: return "interrupted";
    case 3: return "error";
    default: return "count";
    }
}

} // namespace

exit_status run_info(report& out) {
    open_scanner();
    nlohmann::ordered_json j{{"type", "info"}, {"library_version", library_version()}};
    std::ostringstream text;
    std::vector<std::string> unanswered;
    text << "  " << padded("library version", 18) << library_version() << '\n';
    j["info"] = nlohmann::ordered_json::object();
    for (const auto& t : info_texts()) {
        auto v = query_info(t.type);
        if (!v) unanswered.push_back(t.label);
        j["info"][t.key] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
        text << "  " << padded(t.label, 18) << (v ? *v : "(no answer)") << '\n';
    }
    j["counters"] = nlohmann::ordered_json::object();
    for (const auto& c : counters()) {
        auto v = query_counter(c.type);
        if (!v) unanswered.push_back(c.label);
        j["counters"][c.key] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
        text << "  " << padded(c.label, 18) << (v ? std::to_string(*v) : "(no answer)") << '\n';
    }
    auto status = query_status();
    if (!status) unanswered.push_back("MECH STATUS");
    j["mech_status"] = status ? nlohmann::ordered_json(*status) : nlohmann::ordered_json(nullptr);
    std::ostringstream status_text;
    if (status) status_text << "0x" << std::hex << std::setw(2) << std::setfill('0') << *status;
    text << "  " << padded("MECH STATUS", 18) << (status ? status_text.str() : "(no answer)") << '\n';
    out.object(j);
    out.text(text.str());
    if (!unanswered.empty()) {
        std::string names;
        for (const auto& n : unanswered) names += (names.empty() ? "" : ", ") + n;
        throw tool_error(exit_status::device, "the scanner did not answer: " + names);
    }
    return exit_status::ok;
}

exit_status run_status(report& out) {
    open_scanner();
    auto status = query_status();
    if (!status) throw tool_error(exit_status::device, "status query failed: Get_Scanner_Status(0) returned 0");
    out.object({{"type", "status"}, {"mech_status", *status}});
    std::ostringstream text;
    text << "mechanical status: 0x" << std::hex << std::setw(2) << std::setfill('0') << *status << std::dec << " ("
         << *status << ")\n";
    out.text(text.str());
    return exit_status::ok;
}

exit_status run_print(report& out, const std::string& text) {
    open_scanner();
    set_validation(text);
    Scan_Results r;
    run_document_command(document_command::print, r);
    out.object({{"type", "print"}, {"printed", text}});
    out.text("printed: " + without_carriage_return(text) + "\n");
    return exit_status::ok;
}

exit_status run_reset(report& out) {
    open_scanner();
    if (Reset_Scanner() != 1) throw tool_error(exit_status::device, "reset failed: Reset_Scanner returned 0");
    out.object({{"type", "reset"}, {"done", true}});
    out.text("reset: done\n");
    return exit_status::ok;
}

exit_status run_micr(report& out) {
    open_scanner();
    Scan_Results r;
    const auto outcome = run_document_command(document_command::micr, r);
    const char status = micr_status_char(r);
    std::optional<micr_fields> fields;
    if (outcome == document_outcome::done) fields = split_micr_line(micr_line(r));
    out.object({{"type", "micr"}, {"micr", micr_json(status, fields)}});
    if (fields) {
        out.text(micr_table(*fields));
        return exit_status::ok;
    }
    out.text(std::string("  MICR          misread (status '") + status + "')\n");
    out.error(outcome == document_outcome::done ? "MICR line could not be split: " + micr_line(r)
                                                : std::string("MICR misread (status '") + status + "')");
    return exit_status::misread;
}

exit_status run_scan(report& out, const scan_options& o) {
    const auto formats = writing_order(o.formats);
    if ((o.print_text || o.print_time) && !o.micr)
        throw tool_error(exit_status::usage,
                         "--print and --print-time need --micr (the scanner prints in a MICR scan)");
    if (o.print_text && o.print_time)
        throw tool_error(exit_status::usage, "--print and --print-time exclude each other");
    if (o.sides != 1 && o.sides != 2) throw tool_error(exit_status::usage, "--sides must be 1 or 2");
    if (o.count < 0) throw tool_error(exit_status::usage, "--count must be 0 or more");
    if (o.out.empty()) throw tool_error(exit_status::usage, "--out: the folder name is empty");
    if (o.print_text) set_validation(*o.print_text); // refuses a bad text before anything moves

    output_folder folder(o.out, o.name, o.overwrite);
    open_scanner();
    const bool prints = o.print_text || o.print_time;
    const document_command command = !o.micr  ? document_command::scan
                                     : prints ? document_command::scan_micr_print
                                              : document_command::scan_micr;

    stop_signals signals;
    int documents = 0;
    int misreads = 0;
    std::size_t files = 0;
    int end = 0; // count, feeder_empty, interrupted, error
    std::optional<tool_error> failure;
    try {
        for (int n = 1; o.count == 0 || n <= o.count; ++n) {
            if (signals.asked()) {
                end = 2;
                break;
            }
            folder.check_room();
            out.progress(n, o.count);
            std::string printed;
            if (prints) {
                printed = o.print_time ? validation_time_text_now() : *o.print_text;
                set_validation(printed);
            }
            Scan_Results r;
            if (run_document_command(command, r) == document_outcome::feeder_empty) {
                end = 1;
                break;
            }
            std::optional<micr_fields> fields;
            char status = '0';
            if (command != document_command::scan) {
                status = micr_status_char(r);
                if (status == '0') fields = split_micr_line(micr_line(r));
            }
            const auto document = folder.write_document(formats, o.sides, r.transfer_columns);
            const std::string& number = document.number;
            const auto& written = document.files;
            ++documents;
            files += written.size();
            const bool misread = command != document_command::scan && !fields;

            nlohmann::ordered_json j{{"type", "document"},
                                     {"index", n},
                                     {"name", o.name + number},
                                     {"number", number},
                                     {"command", static_cast<int>(command)},
                                     {"columns", r.transfer_columns}};
            if (command != document_command::scan) j["micr"] = micr_json(status, fields);
            if (prints) j["printed"] = printed;
            j["files"] = nlohmann::ordered_json::array();
            for (const auto& f : written) j["files"].push_back(file_json(f));
            out.object(j);

            std::ostringstream text;
            text << "document " << n << ": " << o.name << number << " (" << r.transfer_columns << " columns)\n";
            if (fields)
                text << micr_table(*fields);
            else if (misread)
                text << "  MICR          misread (status '" << status << "')\n";
            if (prints) text << "  printed       " << without_carriage_return(printed) << '\n';
            text << files_table(written);
            out.text(text.str());
            if (misread) {
                ++misreads;
                out.error("document " + std::to_string(n) + " (" + o.name + number + "): " +
                          (status == '0' ? "MICR line could not be split: " + micr_line(r)
                                         : std::string("MICR misread (status '") + status + "')") +
                          "; images written");
            }
        }
    } catch (const tool_error& e) {
        failure = e;
        end = 3;
    }
    out.clear_progress();

    out.object({{"type", "summary"},
                {"documents", documents},
                {"misreads", misreads},
                {"files", files},
                {"folder", folder.folder().string()},
                {"end", end_name(end)}});
    std::ostringstream summary;
    summary << documents << (documents == 1 ? " document" : " documents") << " scanned";
    if (command != document_command::scan) summary << ", " << misreads << (misreads == 1 ? " misread" : " misreads");
    summary << ", " << files << (files == 1 ? " file" : " files") << " written to " << folder.folder().string();
    if (end == 1) summary << " (feeder empty)";
    if (end == 2) summary << " (interrupted)";
    out.text(summary.str() + "\n");

    if (failure) throw *failure;
    if (end == 1 && o.count > 0)
        throw tool_error(exit_status::feeder_empty, documents == 0
                                                        ? std::string("no document in the feeder")
                                                        : "the feeder ran out after " + std::to_string(documents) +
                                                              " of " + std::to_string(o.count) + " documents");
    if (end == 2) {
        out.error("interrupted");
        return exit_status::interrupted;
    }
    return misreads > 0 ? exit_status::misread : exit_status::ok;
}

exit_status run_parse_micr(report& out, const std::vector<std::string>& arguments) {
    std::vector<std::string> lines = arguments;
    const bool from_input = lines.empty();
    if (from_input) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        if (std::cin.bad()) throw tool_error(exit_status::file, "cannot read standard input");
    }
    exit_status result = exit_status::ok;
    bool first = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto fields = split_micr_line(lines[i]);
        out.object({{"type", "parse"}, {"input", lines[i]}, {"micr", micr_json('0', fields)}});
        if (!fields) {
            out.error((from_input ? "line " : "argument ") + std::to_string(i + 1) +
                      ": not split (longer than 79 characters, or refused by the library)");
            result = exit_status::misread;
            continue;
        }
        out.text((first ? "" : "\n") + micr_table(*fields));
        first = false;
    }
    return result;
}

exit_status run_watch(report& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw tool_error(exit_status::internal, "cannot make a pipe");
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    stop_signals signals;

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
            if (auto model = query_info(0)) {
                j["model"] = *model;
                line += " (" + *model + ")";
            }
        }
        out.object(j);
        out.text(line + "\n");
    };
    const std::int32_t first = Get_Scanner_Power_State();
    if (first == 1)
        tell("present", "scanner present");
    else
        tell("absent", "no scanner");

    while (!stop_requested) {
        pollfd p{fds[0], POLLIN, 0};
        if (::ppoll(&p, 1, nullptr, signals.waiting_mask()) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buffer[64];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        bool notice = false;
        for (ssize_t i = 0; i < n; ++i) notice = notice || buffer[i] == 'd';
        if (stop_requested) break;
        if (!notice) continue;
        const std::int32_t change = Get_Scanner_Power_State();
        if (change == 1)
            tell("arrived", "scanner arrived");
        else if (change == 2)
            tell("removed", "scanner removed");
    }
    return exit_status::ok;
}

} // namespace tavrin_scan
