// Sessions with the built program: its exact standard output for typed input through pipes (in a
// session of its own, so it has no terminal and the final key wait returns at once), and the final
// key wait on a pseudo-terminal: the key taken whole, signals and stops during the wait, and no
// wait with standard output off the terminal. Every wait has a deadline, so a hang fails instead
// of blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto time_limit = 30s;

const std::string prompt = "Podaj liczbe: ";
const std::string bad = "Niepoprawna liczba: podaj liczbe calkowita od -2147483648 do 2147483647\n";
const std::string closing = "Wcisnij enter by zakonczyc";
const std::string time_line = "Czas: # ms\n";  // what every time line is replaced with

// The time lines vary with the machine; everything else must match exactly. A time line is
// replaced only when its three units agree with each other.
bool is_time_line(const std::string& line) {
    std::istringstream words(line);
    std::string czas, ms_unit, eq1, s_unit, eq2, min_unit, rest;
    long ms = 0;
    double s = 0, min = 0;
    words >> czas >> ms >> ms_unit >> eq1 >> s >> s_unit >> eq2 >> min >> min_unit;
    const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-5 * std::abs(b); };
    return words && !(words >> rest) && czas == "Czas:" && ms_unit == "ms" && eq1 == "=" &&
           s_unit == "s" && eq2 == "=" && min_unit == "min." && ms >= 0 && near(s, ms / 1e3) &&
           near(min, ms / 6e4);
}

std::string without_times(const std::string& out) {
    std::string result;
    std::size_t begin = 0;
    while (begin < out.size()) {
        const std::size_t end = std::min(out.find('\n', begin), out.size() - 1) + 1;
        const std::string line = out.substr(begin, end - begin);
        const std::size_t time = line.find("Czas: ");
        if (time != std::string::npos && line.back() == '\n' && is_time_line(line.substr(time)))
            result += line.substr(0, time) + time_line;
        else
            result += line;
        begin = end;
    }
    return result;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Appends what fd has to offer to text; false at end of file or error.
bool drain(int fd, std::string& text) {
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    return got > 0 || (got < 0 && errno == EINTR);
}

// Waits up to the deadline for the child to end; its exit status, or -1 after killing it. Its
// resource usage goes to `usage` when given.
int wait_for(pid_t pid, Clock::time_point deadline, rusage* usage = nullptr) {
    int status = 0;
    while (::wait4(pid, &status, WNOHANG, usage) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, usage);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program with its standard streams on pipes, started in a new session without a terminal.
class Piped {
  public:
    Piped() {
        ::signal(SIGPIPE, SIG_IGN);  // the program may end before it has read all we send
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::setsid();
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execl(AKS_BINARY, "aks", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Piped() {
        if (pid_ > 0) wait_for(pid_, Clock::now());
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
    }

    void send(std::string_view text) {
        const auto deadline = Clock::now() + time_limit;
        std::size_t sent = 0;
        while (sent < text.size()) {
            pollfd p{in_, POLLOUT, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return;  // it has stopped reading
            const ssize_t n = ::write(in_, text.data() + sent, text.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the program has gone
            sent += static_cast<std::size_t>(n);
        }
    }

    // Standard output up to and including `tail`, or what came before the deadline.
    std::string read_until(const std::string& tail) {
        const auto deadline = Clock::now() + time_limit;
        while (out_text_.find(tail) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) <= 0 || !drain(out_, out_text_)) break;
        }
        const auto end = out_text_.find(tail);
        const std::size_t cut = end == std::string::npos ? out_text_.size() : end + tail.size();
        std::string head = out_text_.substr(0, cut);
        out_text_.erase(0, cut);
        return head;
    }

    struct Result {
        std::string out, err;
        int status;
        long peak_rss_kb;
    };
    // Ends the input and collects everything until the program exits.
    Result finish() {
        ::close(in_);
        in_ = -1;
        const auto deadline = Clock::now() + time_limit;
        Result result{std::move(out_text_), {}, -1, 0};
        bool out_open = true, err_open = true;
        while ((out_open || err_open) && Clock::now() < deadline) {
            pollfd p[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
            if (::poll(p, 2, remaining_ms(deadline)) <= 0) break;
            if (p[0].revents != 0) out_open = drain(out_, result.out);
            if (p[1].revents != 0) err_open = drain(err_, result.err);
        }
        rusage usage{};
        result.status = wait_for(pid_, deadline, &usage);
        result.peak_rss_kb = usage.ru_maxrss;
        pid_ = -1;
        return result;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_;
};

TEST(Session, TypedInputGivesTheExactOutput) {
    const std::string not_prime_nor_composite = " - ani liczba pierwsza, ani zlozona\n";
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"97\nt\n1\n2\nabc\n2147483646\nn\n",
         prompt + "r=97 | q=11\nn=97 to liczba pierwsza\n" + time_line + prompt + "1" +
             not_prime_nor_composite + prompt + "2 - liczba pierwsza\n" + prompt + bad + prompt +
             "test #2 NWD: Liczba n=2147483646 ma dzielnik r=2, 2147483646/2=1073741823 => liczba "
             "zlozona\n" +
             time_line + closing},
        {"1\n2\n3\n", prompt + "1" + not_prime_nor_composite + prompt + "2 - liczba pierwsza\n" +
                          prompt + "3 - liczba pierwsza\n" + prompt + "\n" + closing},
        {"4\nt\n6\nT\n5\n",
         prompt + "test #1 a^b=n => 2^2=4 => liczba zlozona\n" + time_line + prompt +
             "test #2 NWD: Liczba n=6 ma dzielnik r=2, 6/2=3 => liczba zlozona\n" + time_line +
             closing},
        {"0 t -5", prompt + "0" + not_prime_nor_composite + time_line + prompt + "-5" +
                       not_prime_nor_composite + time_line + closing},
        {"17 t 12abc\n",
         prompt + "r=17 | q=3\nn=17 to liczba pierwsza\n" + time_line + prompt +
             "test #2 NWD: Liczba n=12 ma dzielnik r=2, 12/2=6 => liczba zlozona\n" + time_line +
             closing},
        {"\n\n5\n\n\nt\n-\n2147483648\n-2147483649\n3\nx",
         prompt + "r=5 | q=2\nn=5 to liczba pierwsza\n" + time_line + prompt + bad + prompt + bad +
             prompt + bad + prompt + "3 - liczba pierwsza\n" + prompt + bad + prompt + "\n" +
             closing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Piped program;
        program.send(c.input);
        const auto result = program.finish();
        EXPECT_EQ(without_times(result.out), c.output);
        EXPECT_EQ(result.err, "");  // standard error is no terminal: no progress line
        EXPECT_EQ(result.status, 0);
    }
}

TEST(Session, PromptArrivesBeforeAnyInput) {
    Piped program;
    EXPECT_EQ(program.read_until(prompt), prompt);
    program.send("4\n");
    EXPECT_EQ(program.read_until("min.\n").substr(0, 42),
              "test #1 a^b=n => 2^2=4 => liczba zlozona\nC");
    program.send("n\n");
    const auto result = program.finish();
    EXPECT_EQ(result.out, closing);
    EXPECT_EQ(result.status, 0);
}

// A line of junk is dropped as it streams past, however long, and does not hold up the dialogue.
TEST(Session, HundredMegabyteLineIsReportedAndDroppedWithoutBeingHeld) {
    constexpr std::size_t megabytes = 100;
    const std::string digits(std::size_t{1} << 20, '7');
    const struct {
        std::string after;  // what follows the digits
        std::string output;
    } cases[] = {
        {"\n5 n\n",
         prompt + bad + prompt + "r=5 | q=2\nn=5 to liczba pierwsza\n" + time_line + closing},
        {"", prompt + bad + prompt + "\n" + closing},  // no line end at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        Piped program;
        for (std::size_t i = 0; i < megabytes; ++i) program.send(digits);
        program.send(c.after);
        const auto result = program.finish();
        EXPECT_EQ(without_times(result.out), c.output);
        EXPECT_EQ(result.status, 0);
        // Far below the line itself, with room for the sanitizers' own memory.
        EXPECT_LT(result.peak_rss_kb, 64 * 1024);
    }
}

// The program on a pseudo-terminal that is its controlling terminal, started the way a shell with
// job control starts it: a session leader standing in for the shell puts it in a process group of
// its own, in the foreground, and reports its stops and continues (only the parent may wait for
// them). Started as a session leader itself it would be in an orphaned process group, where the
// system discards the stop that SIGTSTP asks for. The end of input at the prompt brings it to the
// closing text and its final key wait.
class OnTerminal {
  public:
    enum class Output { terminal, pipe };  // where standard output goes

    OnTerminal() = default;
    ~OnTerminal() {
        if (shell > 0) wait_for(shell, Clock::now());  // its end hangs up the program too
        for (int fd : {master, slave, events, piped_output})
            if (fd >= 0) ::close(fd);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    // Returns once the program has started, with `arguments`.
    void start(Output to = Output::terminal) {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        int report[2], out[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        shell = ::fork();
        ASSERT_GE(shell, 0);
        if (shell == 0) act_as_shell(report[1], to == Output::pipe ? out[1] : slave);
        ::close(report[1]);
        ::close(out[1]);
        events = report[0];
        piped_output = out[0];
        pollfd p{events, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, remaining_ms(deadline)), 1);
        ASSERT_EQ(::read(events, &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    }

    // What the terminal shows, until it holds `text` (or the deadline passed).
    void read_until(const std::string& text) {
        while (output.find(text) == std::string::npos) {
            pollfd q{master, POLLIN, 0};
            if (::poll(&q, 1, remaining_ms(deadline)) <= 0 || !drain(master, output)) break;
        }
    }

    // Everything the terminal shows until nothing more comes for a second.
    void read_rest() {
        pollfd q{master, POLLIN, 0};
        while (::poll(&q, 1, 1000) > 0 && drain(master, output)) {
        }
    }

    // Returns once the closing text has been written; `output` holds what was written there.
    void run_to_closing_text(Output to = Output::terminal) {
        ASSERT_NO_FATAL_FAILURE(start(to));
        ASSERT_EQ(::write(master, "\x04", 1), 1);
        const int from = to == Output::pipe ? piped_output : master;
        while (output.find(closing) == std::string::npos) {
            pollfd q{from, POLLIN, 0};
            if (::poll(&q, 1, remaining_ms(deadline)) <= 0 || !drain(from, output)) break;
        }
        EXPECT_NE(output.find(closing), std::string::npos) << output;
    }

    // Returns once the terminal is switched to single keys without echo.
    void run_to_key_wait() {
        ASSERT_NO_FATAL_FAILURE(run_to_closing_text());
        ASSERT_NO_FATAL_FAILURE(await_key_mode());
    }

    void await_key_mode() const {
        while (!in_key_mode() && running() && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(in_key_mode());
        EXPECT_TRUE(running()) << "ended before the key was pressed";
    }

    bool in_key_mode() const {
        termios now{};
        return ::tcgetattr(slave, &now) == 0 && (now.c_lflag & (ECHO | ICANON | ISIG)) == 0;
    }

    bool running() const {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT);
        return info.si_pid == 0;  // left for wait_for to collect
    }

    // The shell's next report on the program: 's' stopped, 'c' continued; 0 when none came in time.
    char next_event() const {
        pollfd p{events, POLLIN, 0};
        char event = 0;
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0 || ::read(events, &event, 1) != 1) return 0;
        return event;
    }

    // Exit status (128 + signal when killed by one), or -1 when the program did not end in time.
    int status() {
        const int result = wait_for(shell, deadline);
        shell = -1;
        return result;
    }

    void expect_settings_restored() const {
        termios now{};
        ASSERT_EQ(::tcgetattr(slave, &now), 0);
        EXPECT_EQ(now.c_iflag, before.c_iflag);
        EXPECT_EQ(now.c_oflag, before.c_oflag);
        EXPECT_EQ(now.c_cflag, before.c_cflag);
        EXPECT_EQ(now.c_lflag, before.c_lflag);
        for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(now.c_cc[i], before.c_cc[i]) << i;
    }

    // What the next reader of the terminal (the shell) would get, taken without waiting: the
    // terminal is switched out of line mode for the look, so that a part line counts too.
    std::string unread_input() const {
        termios now{};
        if (::tcgetattr(slave, &now) != 0) return "(no terminal)";
        termios look = now;
        look.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        look.c_cc[VMIN] = 0;
        look.c_cc[VTIME] = 0;
        std::string left;
        if (::tcsetattr(slave, TCSANOW, &look) == 0) {
            while (drain(slave, left)) {
            }
            ::tcsetattr(slave, TCSANOW, &now);
        }
        return left;
    }

    const Clock::time_point deadline = Clock::now() + time_limit;
    std::vector<std::string> arguments;  // none: the console
    int master = -1, slave = -1;
    pid_t pid = -1;  // the program
    std::string output;
    termios before{};

  private:
    // In the child: becomes the session leader, starts the program as a foreground job and
    // reports on it, then ends with its status.
    [[noreturn]] void act_as_shell(int report, int out) const {
        ::close(master);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        const pid_t program = ::fork();
        if (program == 0) {
            ::setpgid(0, 0);
            // A process group outside the foreground may take it only while ignoring SIGTTOU.
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(slave, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            ::dup2(slave, 0);
            ::dup2(out, 1);
            ::dup2(slave, 2);
            std::vector<char*> argv{const_cast<char*>("aks")};
            for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(AKS_BINARY, argv.data());
            ::_exit(127);
        }
        if (program < 0 || ::write(report, &program, sizeof program) != sizeof program)
            ::_exit(127);
        for (;;) {
            int status = 0;
            if (::waitpid(program, &status, WUNTRACED | WCONTINUED) < 0) {
                if (errno == EINTR) continue;
                ::_exit(127);
            }
            if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
            if (WIFSIGNALED(status)) ::_exit(128 + WTERMSIG(status));
            const char event = WIFSTOPPED(status) ? 's' : 'c';
            if (::write(report, &event, 1) != 1) ::_exit(127);
        }
    }

    pid_t shell = -1;
    int events = -1, piped_output = -1;
};

TEST(Session, FinalKeyWaitTakesOneKeyWithoutEchoAndRestoresTheTerminal) {
    // Ctrl-C ends the wait like any key; an arrow key and a character of two bytes are one key
    // each, with nothing left over for the shell.
    for (const std::string key : {"q", "\x03", "\x1b[A", "\xc5\x82"}) {
        SCOPED_TRACE(static_cast<int>(key[0]));
        OnTerminal program;
        ASSERT_NO_FATAL_FAILURE(program.run_to_key_wait());
        ASSERT_EQ(::write(program.master, key.data(), key.size()),
                  static_cast<ssize_t>(key.size()));
        EXPECT_EQ(program.status(), 0);
        std::string after_key;
        pollfd p{program.master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && drain(program.master, after_key)) {
        }
        EXPECT_EQ(after_key, "");  // not echoed
        program.expect_settings_restored();
        EXPECT_EQ(program.unread_input(), "");
    }
}

// kill, or the terminal going away, during the wait: the terminal must not be left without echo,
// and the program still ends the way the signal asks.
TEST(Session, SignalDuringTheKeyWaitRestoresTheTerminalAndEndsTheProgram) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        OnTerminal program;
        ASSERT_NO_FATAL_FAILURE(program.run_to_key_wait());
        ASSERT_EQ(::kill(program.pid, signal), 0);
        EXPECT_EQ(program.status(), 128 + signal);
        program.expect_settings_restored();
    }
}

// kill -TSTP during the wait: while stopped the terminal is back in line mode for the shell; once
// continued (fg) it is switched again and a single key, without Enter, ends the wait.
TEST(Session, StopDuringTheKeyWaitRestoresTheTerminalUntilContinued) {
    OnTerminal program;
    ASSERT_NO_FATAL_FAILURE(program.run_to_key_wait());
    ASSERT_EQ(::kill(program.pid, SIGTSTP), 0);
    ASSERT_EQ(program.next_event(), 's');
    program.expect_settings_restored();
    ASSERT_EQ(::kill(program.pid, SIGCONT), 0);
    ASSERT_EQ(program.next_event(), 'c');
    ASSERT_NO_FATAL_FAILURE(program.await_key_mode());
    ASSERT_EQ(::write(program.master, "q", 1), 1);
    EXPECT_EQ(program.status(), 0);
    program.expect_settings_restored();
    EXPECT_EQ(program.unread_input(), "");
}

// Ctrl-C during a long test, in the console and on the command line: the progress line is erased
// before the program ends by the signal, so that the shell's prompt starts on a clear row.
TEST(Session, StopSignalErasesTheProgressLine) {
    const struct {
        std::vector<std::string> arguments;
        std::string typed;
    } cases[] = {{{}, "2147483647\n"}, {{"--threads", "2", "2147483647"}, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        OnTerminal program;
        program.arguments = c.arguments;
        ASSERT_NO_FATAL_FAILURE(program.start());
        ASSERT_EQ(::write(program.master, c.typed.data(), c.typed.size()),
                  static_cast<ssize_t>(c.typed.size()));
        program.read_until("Sprawdzono a: ");
        ASSERT_NE(program.output.find("Sprawdzono a: "), std::string::npos) << program.output;
        ASSERT_EQ(::kill(program.pid, SIGINT), 0);
        program.read_rest();
        EXPECT_EQ(program.status(), 128 + SIGINT);
        const std::string& shown = program.output;
        EXPECT_GT(shown.rfind("\r\x1b[K"), shown.rfind("Sprawdzono a: ")) << shown;
        EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;
    }
}

// Standard output in a file or a pipe (aks > out.txt, with the terminal on the other streams): the
// closing text is on no screen, so no key is awaited.
TEST(Session, NoKeyWaitWhenStandardOutputIsNoTerminal) {
    OnTerminal program;
    ASSERT_NO_FATAL_FAILURE(program.run_to_closing_text(OnTerminal::Output::pipe));
    EXPECT_EQ(program.output, prompt + "\n" + closing);
    EXPECT_EQ(program.status(), 0);
    program.expect_settings_restored();
}

}  // namespace
