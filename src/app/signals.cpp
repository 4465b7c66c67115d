// The stop signals: the handler only stores the signal and sets the flag (lock-free atomics are
// safe there); the threads that wait on the flag do the rest.
#include "signals.hpp"

#include <csignal>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace signals {

namespace {

// Written by the signal handler: lock-free atomics are safe there.
std::atomic<bool> stop_flag{false};
std::atomic<int> stop_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void request_stop_on(int signal) {
    stop_signal.store(signal);
    stop_flag.store(true);
}

#ifdef _WIN32

void catch_signals() {
    for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, request_stop_on);
}

int end_by(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;
}

#else

void catch_signals() {
    // A closed terminal (SIGHUP) and Ctrl-\\ (SIGQUIT) save what was verified as well.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        // A signal ignored from the start (nohup, a background job of a script) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = request_stop_on;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

int end_by(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t set{};
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    return 128 + signal;  // only should the signal not end the process after all
}

#endif

}  // namespace

const std::atomic<bool>& catch_stop() {
    catch_signals();
    return stop_flag;
}

void request_stop(int signal) {
    request_stop_on(signal);
}

int caught() {
    return stop_signal.load();
}

int end_by_signal() {
    return end_by(stop_signal.load());
}

}  // namespace signals
