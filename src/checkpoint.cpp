// Checkpoint files of the congruence stage: the text format, its checksum and consistency rules,
// the lock that gives one run the file, and the atomic replacement of the file.
//
// The format is plain text, one field per line, so that a user can read where a run stands:
//
//     aks-checkpoint 3
//     n 30011
//     form 2002
//     parameters
//     r 14207
//     bound 3545
//     done-below 1200
//     done 1202 1203
//     failed 0
//     verdict pending
//     checksum 5f0e3c1d2a4b6789
//
// The checksum is the 64-bit FNV-1a hash of every byte before its line; it catches damage, not
// intent. The fields must also agree with each other: a failing a lies above done-below and outside
// done (a value cannot both pass and fail), and the verdict line says what the other fields prove
// (pending, prime or composite). n is decimal at any size. Version 3 added the form of the test and
// its parameters; files of version 2 (n decimal, no form) and 1 (n below 2^64 only) are read as
// the 2002 form, which was the only one when they were written.
#include "checkpoint.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace checkpoint {

namespace {

// Version 3 names the form and its parameters; version 2 writes n in decimal at any size; version
// 1, which held n below 2^64 only and is otherwise as 2, is still read.
constexpr std::uint32_t format_version = 3;
constexpr std::uint32_t first_format_version = 1;
constexpr std::string_view magic = "aks-checkpoint ";
// Far above any real file (a few hundred kilobytes at most): a larger one is not ours.
constexpr std::uintmax_t largest_file = 16u << 20;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    std::array<char, 16> digits{};
    for (std::size_t i = digits.size(); i-- > 0; value >>= 4)
        digits[i] = "0123456789abcdef"[value & 15];
    return {digits.data(), digits.size()};
}

const char* verdict_of(const State& state) {
    if (state.failed != 0) return "composite";
    return state.done_below == state.bound ? "prime" : "pending";
}

// A whole decimal number of the type, nothing else.
template <class T>
bool parse(std::string_view text, T& value, int base = 10) {
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && end == text.data() + text.size();
}

// n as format `version` writes it: below 2^64 in version 1; in version 2 decimal digits of any
// number, without leading zeros, as far as the command line reads one.
bool parse_n(std::string_view text, std::uint32_t version, Natural& n) {
    if (version == 1) {
        std::uint64_t small = 0;
        if (!parse(text, small)) return false;
        n = small;
        return true;
    }
    if (text.size() > 2000 || (text.size() > 1 && text.front() == '0')) return false;
    std::optional<Natural> read = Natural::from_decimal(text);
    if (!read) return false;
    n = *std::move(read);
    return true;
}

// The lines of `text`, each of which must end in '\n'; false when the last one does not.
bool split_lines(std::string_view text, std::vector<std::string_view>& lines) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return true;
}

// The value of `key value` on `line`, if the key is right.
bool field(std::string_view line, std::string_view key, std::string_view& value) {
    if (line.size() < key.size() || line.substr(0, key.size()) != key) return false;
    line.remove_prefix(key.size());
    if (line.empty()) {
        value = line;
        return true;
    }
    if (line.front() != ' ') return false;
    value = line.substr(1);
    return true;
}

std::string damaged(const std::string& why) {
    return "is damaged (" + why + ")";
}

std::string inconsistent(const std::string& why) {
    return "is inconsistent (" + why + ")";
}

}  // namespace

void State::record(std::uint32_t a, bool holds) {
    if (!holds) {
        if (failed == 0 || a < failed) failed = a;
        return;
    }
    if (a <= done_below) return;
    if (a != done_below + 1) {
        done_above.insert(a);
        return;
    }
    done_below = a;
    // The values waiting above join the prefix as soon as the gap below them closes.
    while (!done_above.empty() && *done_above.begin() == done_below + 1) {
        done_below = *done_above.begin();
        done_above.erase(done_above.begin());
    }
}

std::string to_text(const State& state) {
    std::ostringstream text;
    text << magic << format_version << "\nn " << state.n << "\nform " << state.form
         << "\nparameters" << (state.parameters.empty() ? "" : " ") << state.parameters << "\nr "
         << state.r << "\nbound " << state.bound << "\ndone-below " << state.done_below << "\ndone";
    for (const std::uint32_t a : state.done_above) text << ' ' << a;
    text << "\nfailed " << state.failed << "\nverdict " << verdict_of(state) << '\n';
    return with_checksum(text.str());
}

std::string with_checksum(std::string body) {
    const std::string sum = hex(fnv1a(body));
    return body.append("checksum ").append(sum).append("\n");
}

std::variant<State, std::string> from_text(const std::string& text) {
    std::vector<std::string_view> lines;
    const bool whole = split_lines(text, lines);
    std::string_view version;
    if (lines.empty() || !field(lines[0], magic.substr(0, magic.size() - 1), version) ||
        version.empty())
        return std::string("is not an aks checkpoint");
    // The version first: a later format may differ in everything after its first line.
    std::uint32_t number = 0;
    if (!parse(version, number) || number < first_format_version || number > format_version)
        return "has format version " + escaped(version.substr(0, 40), true) +
               ", which this aks does not read";
    std::string_view sum;
    // Version 3 has the form and its parameters after n, two lines more.
    const std::size_t count = number >= 3 ? 11 : 9;
    if (!whole || lines.size() != count || !field(lines[count - 1], "checksum", sum))
        return damaged("it ends early or has lines it should not");
    std::uint64_t stored = 0;
    const std::size_t covered = text.size() - lines[count - 1].size() - 1;
    if (sum.size() != 16 || !parse(sum, stored, 16) ||
        stored != fnv1a(std::string_view(text).substr(0, covered)))
        return damaged("its checksum does not match its content");

    State state;
    std::string_view n, r, bound, below, done, failed, verdict;
    if (!field(lines[1], "n", n)) return damaged("a field is missing or out of order");
    std::size_t at = 2;
    if (number >= 3) {
        std::string_view form, parameters;
        if (!field(lines[2], "form", form) || !field(lines[3], "parameters", parameters))
            return damaged("a field is missing or out of order");
        if (form != "2002" && form != "2004" && form != "fast")
            return damaged("its form is none of 2002, 2004 and fast");
        // Words of letters and digits, one space apart, as the pipeline writes them.
        const bool plain = std::all_of(parameters.begin(), parameters.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == ' ';
        });
        if (!plain || parameters.size() > 200) return damaged("its parameters are not words");
        state.form = std::string(form);
        state.parameters = std::string(parameters);
        at = 4;
    }
    if (!field(lines[at], "r", r) || !field(lines[at + 1], "bound", bound) ||
        !field(lines[at + 2], "done-below", below) || !field(lines[at + 3], "done", done) ||
        !field(lines[at + 4], "failed", failed) || !field(lines[at + 5], "verdict", verdict))
        return damaged("a field is missing or out of order");
    if (!parse_n(n, number, state.n) || !parse(r, state.r) || !parse(bound, state.bound) ||
        !parse(below, state.done_below) || !parse(failed, state.failed))
        return damaged("a field is not a number");
    if ((state.n.fits_u64() && state.n.low() < 2) || state.r < 1 || state.bound < 1)
        return damaged("its numbers do not fit together");
    const std::string bound_text = " is above bound " + std::to_string(state.bound);
    if (state.done_below > state.bound)
        return inconsistent("done-below " + std::to_string(state.done_below) + bound_text);
    if (state.failed > state.bound)
        return inconsistent("failed " + std::to_string(state.failed) + bound_text);
    if (state.failed != 0 && state.failed <= state.done_below) {
        return inconsistent("failed " + std::to_string(state.failed) + " is within done-below " +
                            std::to_string(state.done_below) + ", which says it passes");
    }
    while (!done.empty()) {
        const std::size_t end = std::min(done.find(' '), done.size());
        std::uint32_t a = 0;
        // Increasing, above the prefix and not extending it, within the bound.
        if (!parse(done.substr(0, end), a) || a <= state.done_below + 1 || a > state.bound ||
            (!state.done_above.empty() && a <= *state.done_above.rbegin()))
            return damaged("its list of verified values is out of order");
        state.done_above.insert(a);
        done.remove_prefix(end == done.size() ? end : end + 1);
    }
    if (state.failed != 0 && state.done_above.contains(state.failed))
        return inconsistent("failed " + std::to_string(state.failed) + " is also listed in done");
    if (verdict != verdict_of(state)) {
        return inconsistent("verdict " + escaped(verdict.substr(0, 40), true) +
                            ", but its values say " + verdict_of(state));
    }
    return state;
}

std::string escaped(std::string_view text, bool ascii) {
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f && (byte < 0x80 || !ascii)) {
            result += c;
        } else {
            result += "\\x";
            result += "0123456789abcdef"[byte >> 4];
            result += "0123456789abcdef"[byte & 15];
        }
    }
    return result;
}

namespace {

// The file that names of temporary files start with, and the name of a new one: random, so that
// no other process can have prepared it.
std::string temporary_prefix(const std::string& path) {
    return path + ".tmp-";
}

constexpr std::size_t temporary_digits = 12;

std::string new_temporary(const std::string& path) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    const std::lock_guard lock(mutex);
    return temporary_prefix(path) + hex(random()).substr(0, temporary_digits);
}

// The lock of the file the checkpoint's name leads to, after every symbolic link (in its folders
// and the name itself): a run through a link to the file and one through its own name take the
// same lock.
std::string lock_file_of(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return (error ? path : resolved.string()) + ".lock";
}

// The temporary files of `path` that runs which died left behind. Called with the lock held, so no
// live run is writing any of them; removing a name never follows it anywhere.
void remove_leftovers(const std::string& path) {
    const std::filesystem::path file(path);
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const std::string prefix = temporary_prefix(file.filename().string());
    std::error_code error;
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + temporary_digits && name.starts_with(prefix) &&
            name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos)
            leftovers.push_back(it->path());
    }
    for (const auto& leftover : leftovers) std::filesystem::remove(leftover, error);
}

}  // namespace

#ifdef _WIN32

namespace {

std::string windows_error() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

std::string failed(const std::string& what, const std::string& file) {
    return "cannot " + what + " '" + escaped(file) + "': " + windows_error();
}

}  // namespace

Found read(const std::string& path) {
    const std::filesystem::path file(path);
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return {Found::Kind::missing, {}, {}};
    if (error) return {Found::Kind::refused, {}, "cannot be read: " + error.message()};
    if (status.type() != std::filesystem::file_type::regular)
        return {Found::Kind::refused, {}, "is not a regular file"};
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return {Found::Kind::refused, {}, "cannot be read: " + error.message()};
    if (size > largest_file) return {Found::Kind::refused, {}, "is not an aks checkpoint"};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf()) || in.bad()) {
        // An empty file gives no characters to copy, which the stream reports as a failure.
        if (!in.bad() && size == 0) return {Found::Kind::refused, {}, "is not an aks checkpoint"};
        return {Found::Kind::refused, {}, "cannot be read"};
    }
    auto parsed = from_text(text.str());
    if (auto* problem = std::get_if<std::string>(&parsed))
        return {Found::Kind::refused, {}, std::move(*problem)};
    return {Found::Kind::state, std::move(std::get<State>(parsed)), {}};
}

std::string write_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = new_temporary(path);
    const std::filesystem::path file(path), temporary_path(temporary);
    // CREATE_NEW: never a file that already exists under the name.
    const HANDLE handle = ::CreateFileW(temporary_path.c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed("create", temporary);
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < text.size()) {
        DWORD step = 0;
        const auto want =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 20));
        ok = ::WriteFile(handle, text.data() + written, want, &step, nullptr) != 0 && step > 0;
        written += step;
    }
    ok = ok && ::FlushFileBuffers(handle) != 0;
    std::string problem = ok ? std::string() : failed("write", temporary);
    ::CloseHandle(handle);
    // Write-through: the rename is on disk when the call returns.
    if (ok && ::MoveFileExW(temporary_path.c_str(), file.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        ok = false;
        problem = failed("rename", temporary) + " (to '" + escaped(path) + "')";
    }
    if (!ok) ::DeleteFileW(temporary_path.c_str());
    return problem;
}

std::variant<Lock, std::string> Lock::take(const std::string& path) {
    const std::string file = lock_file_of(path);
    // Opened without sharing and deleted when closed: a second run cannot open it while we live.
    const HANDLE handle =
        ::CreateFileW(std::filesystem::path(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) return "is in use by another run of aks";
        return failed("create the lock file", file);
    }
    remove_leftovers(path);
    return Lock(file, reinterpret_cast<std::intptr_t>(handle));
}

Lock::~Lock() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

#else

namespace {

std::string failed(const std::string& what, const std::string& file, int code) {
    return "cannot " + what + " '" + escaped(file) +
           "': " + std::error_code(code, std::generic_category()).message();
}

// Why the checkpoint itself cannot be read, as its message continues "checkpoint 'FILE' ...".
std::string unreadable(int code) {
    return "cannot be read: " + std::error_code(code, std::generic_category()).message();
}

// What a lock file holds: this line, then the process number of the run that holds it.
constexpr std::string_view lock_magic = "aks lock\n";
constexpr std::size_t lock_text_size = 64;  // more than the magic and any process number

// The process number in the text of a lock file, or 0 when the text is not one aks writes.
std::uint64_t lock_holder(std::string_view text) {
    if (!text.starts_with(lock_magic) || !text.ends_with('\n')) return 0;
    text.remove_prefix(lock_magic.size());
    text.remove_suffix(1);
    std::uint64_t pid = 0;
    return parse(text, pid) ? pid : 0;
}

// The folder that holds `path`, to be synced after a rename in it.
std::string folder_of(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t step = ::write(fd, text.data(), text.size());
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(step));
    }
    return true;
}

// A descriptor that closes itself.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Found read(const std::string& path) {
    // Non-blocking, so that a FIFO put in the file's place cannot hold the open; it is then refused
    // as not a regular file.
    const Descriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) {
        if (errno == ENOENT) return {Found::Kind::missing, {}, {}};
        return {Found::Kind::refused, {}, unreadable(errno)};
    }
    struct stat status {};
    if (::fstat(in.fd, &status) != 0) return {Found::Kind::refused, {}, unreadable(errno)};
    if (!S_ISREG(status.st_mode)) return {Found::Kind::refused, {}, "is not a regular file"};
    std::string text;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {Found::Kind::refused, {}, unreadable(errno)};
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > largest_file)
            return {Found::Kind::refused, {}, "is not an aks checkpoint"};
    }
    auto parsed = from_text(text);
    if (auto* problem = std::get_if<std::string>(&parsed))
        return {Found::Kind::refused, {}, std::move(*problem)};
    return {Found::Kind::state, std::move(std::get<State>(parsed)), {}};
}

std::string write_atomically(const std::string& path, const std::string& text) {
    // A name of our own, created here: O_EXCL fails on anything already there (a FIFO, a link to
    // another file), and O_NOFOLLOW on a symbolic link, so no prepared file is ever opened.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        temporary = new_temporary(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failed("create", temporary, errno);
    // The data reaches the disk before the name points at it, so a power cut never leaves the
    // name on a file that is empty or cut short.
    std::string problem;
    if (!write_all(fd, text)) {
        problem = failed("write", temporary, errno);
    } else if (::fsync(fd) != 0) {
        problem = failed("sync", temporary, errno);
    }
    if (::close(fd) != 0 && problem.empty()) problem = failed("close", temporary, errno);
    if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        problem = failed("rename", temporary, errno) + " (to '" + escaped(path) + "')";
    if (!problem.empty()) {
        ::unlink(temporary.c_str());
        return problem;
    }
    // The rename itself is kept by syncing the folder that records it.
    const std::string folder = folder_of(path);
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0) return failed("open the folder", folder, errno);
    if (::fsync(directory.fd) != 0) return failed("sync the folder", folder, errno);
    return {};
}

std::variant<Lock, std::string> Lock::take(const std::string& path) {
    const std::string file = lock_file_of(path);
    const auto in_the_way = [&file](const std::string& why) {
        // Built by appending: GCC 12 warns falsely on "'" + a string (-Wrestrict).
        return std::string(1, '\'').append(escaped(file)).append("' is in the way: ").append(why);
    };
    for (;;) {
        // A new file of our own if the name is free; otherwise what is there, never through a
        // symbolic link, never blocking on a FIFO, and never truncated before it is known to be
        // a lock file: a name linked to someone's file must leave that file as it is.
        bool created = true;
        Descriptor held(::open(
            file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (held.fd < 0 && errno == EEXIST) {
            created = false;
            held.fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (held.fd < 0 && errno == ENOENT) continue;  // removed by the run that held it
        }
        if (held.fd < 0) return failed("open the lock file", file, errno);
        // What this run created is removed again if it does not become the lock.
        const auto give_up = [&](std::string problem) {
            if (created) ::unlink(file.c_str());
            return problem;
        };
        struct stat opened {};
        if (::fstat(held.fd, &opened) != 0)
            return give_up(failed("examine the lock file", file, errno));
        if (!S_ISREG(opened.st_mode)) return in_the_way("it is not a regular file");
        if (::flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return give_up(failed("lock", file, errno));
            // The holder wrote its process number into the file.
            char text[lock_text_size] = {};
            const ssize_t got = ::pread(held.fd, text, sizeof text, 0);
            const std::uint64_t pid =
                lock_holder(std::string_view(text, got > 0 ? static_cast<std::size_t>(got) : 0));
            if (pid != 0)
                return "is in use by another run of aks (process " + std::to_string(pid) + ")";
            return std::string("is in use by another run of aks");
        }
        // The run before us removes the file as it ends; a lock on a removed file holds nothing,
        // so it must still be the file under the name.
        struct stat named {};
        if (::lstat(file.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino)
            continue;
        if (!created) {
            // Another name for the same file, or content that aks does not write, is someone
            // else's file; empty is what a run that died before writing it leaves.
            if (::fstat(held.fd, &opened) != 0) return failed("examine the lock file", file, errno);
            if (opened.st_nlink != 1)
                return in_the_way("it has other names (hard links), so it may be another file");
            char text[lock_text_size] = {};
            const ssize_t got = ::pread(held.fd, text, sizeof text, 0);
            if (got < 0) return failed("read the lock file", file, errno);
            const std::string_view content(text, static_cast<std::size_t>(got));
            if (!content.empty() && lock_holder(content) == 0)
                return in_the_way("it is not a lock file of aks");
        }
        const std::string text = std::string(lock_magic) + std::to_string(::getpid()) + "\n";
        if (::ftruncate(held.fd, 0) != 0 ||
            ::pwrite(held.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            return give_up(failed("write the lock file", file, errno));
        remove_leftovers(path);
        return Lock(file, std::exchange(held.fd, -1));
    }
}

Lock::~Lock() {
    if (handle_ == -1) return;
    // Removed while still held, so that whoever opens the name next makes a new file.
    ::unlink(file_.c_str());
    ::close(static_cast<int>(handle_));
}

#endif

Lock::Lock(Lock&& other) noexcept
    : file_(std::move(other.file_)), handle_(std::exchange(other.handle_, -1)) {}

Keeper::Keeper(std::string path, State state, std::chrono::milliseconds every,
               std::function<void(const std::string&)> warn)
    : path_(std::move(path)),
      every_(every),
      warn_(std::move(warn)),
      state_(std::move(state)),
      last_save_(std::chrono::steady_clock::now()) {}

void Keeper::checked(std::uint32_t a, bool holds) {
    const std::lock_guard lock(mutex_);
    state_.record(a, holds);
    // A failing a proves the verdict: it is kept at once.
    if (!holds || std::chrono::steady_clock::now() - last_save_ >= every_) save_locked();
}

std::string Keeper::save() {
    const std::lock_guard lock(mutex_);
    return save_locked();
}

std::string Keeper::save_locked() {
    last_save_ = std::chrono::steady_clock::now();
    std::string problem = write_atomically(path_, to_text(state_));
    // Told when saving starts to fail and when it works again, not at every interval.
    if (problem.empty() == failing_) warn_(problem);
    failing_ = !problem.empty();
    return problem;
}

}  // namespace checkpoint
