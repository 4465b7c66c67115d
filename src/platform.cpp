// The operating-system services of the console: a 32-bit millisecond tick counter, a single key
// press read straight from the terminal, and what the standard streams are. Windows has the counter
// and the key read ready-made; elsewhere the counter comes from the monotonic clock and the key
// from the controlling terminal, switched for the one read to non-canonical mode without echo and
// without signal keys, so that Ctrl-C ends the wait like any other key instead of killing the
// program with the terminal left raw. A signal sent from outside during that read (kill, a closed
// terminal window, a stop) restores the terminal first.
#include "platform.hpp"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>

std::uint32_t platform::GetTickCount() {
    return ::GetTickCount();
}

int platform::_getch() {
    return ::_getch();
}

bool platform::stdout_is_terminal() {
    return _isatty(1) != 0;
}

bool platform::stderr_is_terminal() {
    return _isatty(2) != 0;
}

bool platform::descriptor_open(int fd) {
    return _get_osfhandle(fd) != -1;
}

std::size_t platform::stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>

std::uint32_t platform::GetTickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // The low 32 bits, so that it wraps like the Windows counter.
    return static_cast<std::uint32_t>(ms);
}

namespace {

// What the handlers need; written before the handlers are installed, read only inside them.
int switched_fd = -1;
termios found_settings{};
termios key_settings{};

extern "C" void restore_and_end(int signal) {
    // Only async-signal-safe calls: put the settings back, then let the signal do what it does by
    // default. It is blocked while this handler runs and ends the process as soon as it returns.
    ::tcsetattr(switched_fd, TCSANOW, &found_settings);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

extern "C" void restore_and_stop(int /*signal*/) {
    const int saved_errno = errno;
    ::tcsetattr(switched_fd, TCSANOW, &found_settings);
    // The default action stops the process inside this handler, as soon as SIGTSTP is unblocked.
    // It goes on from there after SIGCONT, or at once when the system discards the stop (in a
    // process group that no shell could continue).
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    ::sigemptyset(&stop.sa_mask);
    struct sigaction self {};
    ::sigaction(SIGTSTP, &stop, &self);
    sigset_t tstp{};
    ::sigemptyset(&tstp);
    ::sigaddset(&tstp, SIGTSTP);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    ::sigaction(SIGTSTP, &self, nullptr);
    ::tcsetattr(switched_fd, TCSANOW, &key_settings);
    errno = saved_errno;
}

extern "C" void switch_again(int /*signal*/) {
    // Continued after any stop, SIGSTOP too: the shell may have put its own settings in place.
    const int saved_errno = errno;
    ::tcsetattr(switched_fd, TCSANOW, &key_settings);
    errno = saved_errno;
}

struct Handled {
    int signal;
    void (*handler)(int);
};

// The signals that can come from outside while the terminal is switched: kill, a closed terminal
// window, Ctrl-C, Ctrl-\ or Ctrl-Z sent to the process group by another program, and fg.
constexpr std::array<Handled, 6> handled{{{SIGINT, restore_and_end},
                                          {SIGTERM, restore_and_end},
                                          {SIGHUP, restore_and_end},
                                          {SIGQUIT, restore_and_end},
                                          {SIGTSTP, restore_and_stop},
                                          {SIGCONT, switch_again}}};

sigset_t handled_set() {
    sigset_t set{};
    ::sigemptyset(&set);
    for (const Handled& h : handled) ::sigaddset(&set, h.signal);
    return set;
}

// Installs the handlers for as long as it lives, then puts back what was there before. A signal
// that was ignored (nohup) stays ignored. No handler interrupts another.
class SignalGuard {
  public:
    SignalGuard() {
        struct sigaction action {};
        action.sa_mask = handled_set();
        for (std::size_t i = 0; i < handled.size(); ++i) {
            ::sigaction(handled[i].signal, nullptr, &previous_[i]);
            action.sa_handler = handled[i].handler;
            if (previous_[i].sa_handler != SIG_IGN)
                ::sigaction(handled[i].signal, &action, nullptr);
        }
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < handled.size(); ++i)
            ::sigaction(handled[i].signal, &previous_[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    std::array<struct sigaction, handled.size()> previous_{};
};

// A key's bytes come as one burst, which a slow link may split into pieces: what arrives within
// a tenth of a second of the last piece belongs to the key. A key held down repeats for as long
// as it is held, so the pieces are counted and the rest is flushed.
constexpr int burst_gap_ms = 100;
constexpr int max_pieces = 16;

void take_rest_of_key(int fd) {
    for (int piece = 0; piece < max_pieces; ++piece) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, burst_gap_ms);
        if (polled < 0 && errno == EINTR) continue;
        std::array<unsigned char, 64> rest{};
        if (polled <= 0 || ::read(fd, rest.data(), rest.size()) <= 0) return;
    }
}

int read_key(int fd) {
    unsigned char c = 0;
    ssize_t got = 0;
    do {
        got = ::read(fd, &c, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) return -1;
    take_rest_of_key(fd);
    return c;
}

}  // namespace

int platform::_getch() {
    // The terminal itself, not standard input, which may be a pipe or already at its end.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;  // no terminal: nobody could press a key
    int key = -1;
    termios saved{};
    if (::tcgetattr(fd, &saved) == 0) {
        switched_fd = fd;
        found_settings = saved;
        key_settings = saved;
        key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        key_settings.c_cc[VMIN] = 1;
        key_settings.c_cc[VTIME] = 0;
        const sigset_t signals = handled_set();
        sigset_t before{};
        {
            // In place before the switch and until after the settings are back, so that no
            // signal can find the terminal switched without a handler to restore it.
            const SignalGuard guard;
            const bool switched = ::tcsetattr(fd, TCSANOW, &key_settings) == 0;
            if (switched) key = read_key(fd);
            // Signals wait from here until the old handlers are back, so that none can switch
            // the terminal again once it is restored.
            ::pthread_sigmask(SIG_BLOCK, &signals, &before);
            if (switched) {
                ::tcflush(fd, TCIFLUSH);  // what came after the key's burst (a held key)
                ::tcsetattr(fd, TCSANOW, &saved);
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ::close(fd);
    return key;
}

bool platform::stdout_is_terminal() {
    return ::isatty(1) != 0;
}

bool platform::stderr_is_terminal() {
    return ::isatty(2) != 0;
}

bool platform::descriptor_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

std::size_t platform::stderr_columns() {
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

#endif
