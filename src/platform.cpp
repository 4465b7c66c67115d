// The operating-system services of the console: a 32-bit millisecond tick counter and a single
// key press read straight from the terminal. Windows has both ready-made; elsewhere the counter
// comes from the monotonic clock and the key from the controlling terminal, switched for the one
// read to non-canonical mode without echo and without signal keys, so that Ctrl-C ends the wait
// like any other key instead of killing the program with the terminal left raw.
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

bool platform::stderr_is_terminal() {
    return _isatty(2) != 0;
}

#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

std::uint32_t platform::GetTickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // The low 32 bits, so that it wraps like the Windows counter.
    return static_cast<std::uint32_t>(ms);
}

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

bool platform::stderr_is_terminal() {
    return ::isatty(2) != 0;
}

#endif
