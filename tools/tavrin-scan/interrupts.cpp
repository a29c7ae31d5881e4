#include "interrupts.h"

#include <pthread.h>

namespace tavrin_scan {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

} // namespace

stop_signals::stop_signals() {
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

stop_signals::~stop_signals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

bool stop_signals::asked() {
    ::pthread_sigmask(SIG_UNBLOCK, &held_, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &held_, nullptr);
    return stop_requested != 0;
}

bool stop_signals::requested() { return stop_requested != 0; }

const sigset_t* stop_signals::waiting_mask() {
    waiting_ = before_;
    sigdelset(&waiting_, SIGINT);
    sigdelset(&waiting_, SIGTERM);
    return &waiting_;
}

} // namespace tavrin_scan
