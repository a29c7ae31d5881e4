// Ctrl-C and SIGTERM: a request to stop where stopping is clean.
#pragma once

#include <csignal>

namespace tavrin_scan {

// Ctrl-C and SIGTERM ask the run to stop between documents. They are held
// back while the library works (a signal landing in a USB wait would turn
// into a failed transfer) and let in only where stopping is clean: between
// documents, and while watch waits.
class stop_signals {
public:
    stop_signals();
    ~stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

    // Lets a pending signal in; true when a stop was asked for.
    bool asked();
    // True when a stop was asked for, without letting a signal in.
    static bool requested();
    // The mask to wait with: the signals let in.
    const sigset_t* waiting_mask();

private:
    sigset_t held_{};
    sigset_t before_{};
    sigset_t waiting_{};
};

} // namespace tavrin_scan
