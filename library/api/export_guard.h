// The C interface promises that nothing throws: an exception reaching a C
// caller (a thread that cannot start, an allocation that fails) would end its
// process. Every export that does more than hand out fixed answers runs its
// body through one of these, which turn any exception into the export's
// failure result.
#pragma once

#include "api/library_state.h"
#include "diagnostics/diagnostics.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace tavrin::api {

namespace detail {

inline void report_exception(const char* name) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        diagnostics::report("api", "%s: %s; the call fails", name, e.what());
    } catch (...) {
        diagnostics::report("api", "%s: an exception; the call fails", name);
    }
}

} // namespace detail

// Runs `body` and gives its result, or `failure` when it throws.
template <class Body>
std::int32_t guarded(const char* name, std::int32_t failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        detail::report_exception(name);
        return failure;
    }
}

// Runs `body` under the library's lock. When it throws, `recover` (still
// under the lock) puts the table back into a state the next call can work
// from and gives the result; when that throws too, or the lock cannot be
// taken, the result is `failure`.
template <class Body, class Recover>
std::int32_t locked_guarded(const char* name, std::int32_t failure, Body&& body, Recover&& recover) noexcept {
    try {
        std::lock_guard lock(library_mutex());
        try {
            return body();
        } catch (...) {
            detail::report_exception(name);
        }
        return recover();
    } catch (...) {
        detail::report_exception(name);
        return failure;
    }
}

// The same, for a body whose failure needs nothing put right.
template <class Body>
std::int32_t locked_guarded(const char* name, std::int32_t failure, Body&& body) noexcept {
    return locked_guarded(name, failure, std::forward<Body>(body), [failure] { return failure; });
}

} // namespace tavrin::api
