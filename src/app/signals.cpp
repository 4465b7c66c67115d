// The stop signals: the handler only stores the signal and sets the flag (lock-free atomics are
// safe there); the threads that wait on the flag do the rest. Standard input is read only once
// poll says a read will not wait, a tenth of a second at a time, so that a stop ends a run that
// waits for input too; standard output is looked at as often, so that a reader gone ends a run
// that writes nothing for hours.
#include "signals.hpp"

#include <csignal>

#ifndef _WIN32
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#else
#include <iostream>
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
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) return 128 + signal;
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

#ifdef _WIN32

OutputWatch::OutputWatch() = default;

Input::Input(const std::atomic<bool>&) : stream_(&std::cin) {}

#else

namespace {

bool is_pipe(int fd) {
    struct stat about {};
    return ::fstat(fd, &about) == 0 && (S_ISFIFO(about.st_mode) || S_ISSOCK(about.st_mode));
}

// A pipe's writing end reports POLLERR once its last reader has closed it, a socket POLLHUP once
// its peer has; neither needs anything asked for.
bool reader_gone(int fd) {
    pollfd look{fd, 0, 0};
    return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

OutputWatch::OutputWatch() {
    if (!is_pipe(1)) return;
    thread_ = std::jthread([](const std::stop_token& done) {
        std::mutex mutex;
        std::condition_variable_any tick;
        std::unique_lock lock(mutex);
        while (!done.stop_requested()) {
            if (reader_gone(1)) {
                // A stop asked for already keeps its own signal.
                if (!stop_flag.load()) request_stop_on(SIGPIPE);
                return;
            }
            // Woken at once when the watch ends.
            tick.wait_for(lock, done, std::chrono::milliseconds(100), [] { return false; });
        }
    });
}

namespace {

// Descriptor 0 read in chunks, each read only once poll says it will not wait, so that the flag
// is looked at while no input comes; once it is set the stream ends.
class StopReader : public std::streambuf {
  public:
    explicit StopReader(const std::atomic<bool>& stop) : stop_(stop) {}

  protected:
    int_type underflow() override {
        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) return traits_type::eof();
            pollfd look{0, POLLIN, 0};
            const int ready = ::poll(&look, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            // Readable, at its end, or an error that read reports.
            const ssize_t got = ::read(0, chunk_.data(), chunk_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return traits_type::eof();
            setg(chunk_.data(), chunk_.data(), chunk_.data() + got);
            return traits_type::to_int_type(chunk_[0]);
        }
    }

  private:
    const std::atomic<bool>& stop_;
    std::array<char, 65536> chunk_{};
};

}  // namespace

Input::Input(const std::atomic<bool>& stop)
    : buffer_(std::make_unique<StopReader>(stop)),
      own_(std::make_unique<std::istream>(buffer_.get())),
      stream_(own_.get()) {}

#endif

}  // namespace signals
