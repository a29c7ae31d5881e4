#include "report.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace tavrin_scan {

report::report(style s) : style_(s), terminal_(::isatty(STDERR_FILENO) == 1) {}

void report::object(const nlohmann::ordered_json& j) {
    if (style_ != style::json) return;
    clear_progress();
    // A misread line may hold bytes that are not UTF-8; they must not stop the output.
    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
}

void report::text(const std::string& s) {
    if (style_ != style::people) return;
    clear_progress();
    std::cout << s << std::flush;
}

void report::error(const std::string& message) {
    clear_progress();
    std::cout.flush();
    std::cerr << "tavrin-scan: " << message << std::endl;
}

void report::progress(int n, int total) {
    if (!terminal_ || style_ == style::quiet) return;
    std::cout.flush();
    std::cerr << "\r\033[K"
              << "document " << n;
    if (total > 0) std::cerr << " of " << total;
    std::cerr << "..." << std::flush;
    progress_shown_ = true;
}

void report::clear_progress() {
    if (!progress_shown_) return;
    std::cerr << "\r\033[K" << std::flush;
    progress_shown_ = false;
}

std::string padded(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string without_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

} // namespace tavrin_scan
