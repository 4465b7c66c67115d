// The operating-system services of the console: a 32-bit millisecond tick counter, a single key
// press read straight from the terminal, and what the standard streams are. Windows has the counter
// and the key read ready-made; elsewhere the counter
// comes from the monotonic clock and the key from the controlling terminal, switched for the one
// read to non-canonical mode without echo and without signal keys, so that Ctrl-C ends the wait
// like any other key instead of killing the program with the terminal left raw. A signal sent
// from outside during that read (kill, a closed terminal window) restores the terminal first.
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

std::size_t platform::stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

#else
#include <fcntl.h>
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

// The signals that end the program and can come from outside while the terminal is switched:
// kill, a closed terminal window, Ctrl-C or Ctrl-\ sent to the process group by another program.
constexpr std::array<int, 4> ending_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs; written before the handlers are installed, read only inside them.
int switched_fd = -1;
termios found_settings{};

extern "C" void restore_and_end(int signal) {
    // Only async-signal-safe calls: put the settings back, then let the signal do what it does by
    // default. It is blocked while this handler runs and ends the process as soon as it returns.
    ::tcsetattr(switched_fd, TCSANOW, &found_settings);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

// Installs restore_and_end for the ending signals for as long as it lives, then puts back what was
// there before. A signal that was ignored (nohup) stays ignored.
class TerminalGuard {
  public:
    TerminalGuard(int fd, const termios& settings) {
        switched_fd = fd;
        found_settings = settings;
        struct sigaction handler {};
        handler.sa_handler = restore_and_end;
        ::sigemptyset(&handler.sa_mask);
        for (const int s : ending_signals) ::sigaddset(&handler.sa_mask, s);
        for (std::size_t i = 0; i < ending_signals.size(); ++i) {
            ::sigaction(ending_signals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN)
                ::sigaction(ending_signals[i], &handler, nullptr);
        }
    }
    ~TerminalGuard() {
        for (std::size_t i = 0; i < ending_signals.size(); ++i)
            ::sigaction(ending_signals[i], &previous_[i], nullptr);
    }
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

  private:
    std::array<struct sigaction, ending_signals.size()> previous_{};
};

}  // namespace

int platform::_getch() {
    // The terminal itself, not standard input, which may be a pipe or already at its end.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;  // no terminal: nobody could press a key
    int key = -1;
    termios saved{};
    if (::tcgetattr(fd, &saved) == 0) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // In place before the switch and until after the settings are back, so that no signal
        // can find the terminal switched without a handler to restore it.
        const TerminalGuard guard(fd, saved);
        if (::tcsetattr(fd, TCSANOW, &raw) == 0) {
            unsigned char c = 0;
            ssize_t got = 0;
            do {
                got = ::read(fd, &c, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1) key = c;
            ::tcsetattr(fd, TCSANOW, &saved);
        }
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

std::size_t platform::stderr_columns() {
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

#endif
