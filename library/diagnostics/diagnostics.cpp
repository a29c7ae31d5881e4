#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tavrin::diagnostics {

namespace {

std::atomic<bool> on{false};
// One line's room; a report never allocates.
constexpr std::size_t line_room = 1024;
// Kept free at the end of the text: the newline and the terminator.
constexpr std::size_t line_end_room = 2;

} // namespace

void read_environment() {
    const char* value = std::getenv(environment_variable);
    enable(value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0);
}

void enable(bool value) { on.store(value, std::memory_order_relaxed); }

bool enabled() { return on.load(std::memory_order_relaxed); }

namespace {

__attribute__((format(printf, 2, 0))) void write_line(const char* area, const char* format, va_list args) {
    char line[line_room];
    int used = std::snprintf(line, sizeof line, "tavrin: %s: ", area);
    if (used < 0) return;
    std::size_t length = std::min(static_cast<std::size_t>(used), sizeof line - 1);
    const int added = std::vsnprintf(line + length, sizeof line - length, format, args);
    if (added > 0) length = std::min(length + static_cast<std::size_t>(added), sizeof line - line_end_room);
    line[length++] = '\n';
    // Nothing to be done when standard error is closed or full.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
}

} // namespace

void report(const char* area, const char* format, ...) {
    if (!enabled()) return;
    va_list args;
    va_start(args, format);
    write_line(area, format, args);
    va_end(args);
}

void announce(const char* area, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(area, format, args);
    va_end(args);
}

} // namespace tavrin::diagnostics
