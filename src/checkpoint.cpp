// Checkpoint files of the congruence stage: the text format, its checksum, and the atomic
// replacement of the file.
//
// The format is plain text, one field per line, so that a user can read where a run stands:
//
//     aks-checkpoint 1
//     n 30011
//     r 14207
//     bound 3545
//     done-below 1200
//     done 1202 1203
//     failed 0
//     verdict pending
//     checksum 5f0e3c1d2a4b6789
//
// The checksum is the 64-bit FNV-1a hash of every byte before its line. The verdict line says what
// the other fields prove (pending, prime or composite) and must agree with them.
#include "checkpoint.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace checkpoint {

namespace {

constexpr std::uint32_t format_version = 1;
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
    text << magic << format_version << "\nn " << state.n << "\nr " << state.r << "\nbound "
         << state.bound << "\ndone-below " << state.done_below << "\ndone";
    for (const std::uint32_t a : state.done_above) text << ' ' << a;
    text << "\nfailed " << state.failed << "\nverdict " << verdict_of(state) << '\n';
    std::string result = text.str();
    result += "checksum " + hex(fnv1a(result)) + "\n";
    return result;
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
    if (!parse(version, number) || number != format_version)
        return "has format version " + std::string(version) + ", which this aks does not read";
    std::string_view sum;
    if (!whole || lines.size() != 9 || !field(lines[8], "checksum", sum))
        return damaged("it ends early or has lines it should not");
    std::uint64_t stored = 0;
    const std::size_t covered = text.size() - lines[8].size() - 1;
    if (sum.size() != 16 || !parse(sum, stored, 16) ||
        stored != fnv1a(std::string_view(text).substr(0, covered)))
        return damaged("its checksum does not match its content");

    State state;
    std::string_view n, r, bound, below, done, failed, verdict;
    if (!field(lines[1], "n", n) || !field(lines[2], "r", r) || !field(lines[3], "bound", bound) ||
        !field(lines[4], "done-below", below) || !field(lines[5], "done", done) ||
        !field(lines[6], "failed", failed) || !field(lines[7], "verdict", verdict))
        return damaged("a field is missing or out of order");
    if (!parse(n, state.n) || !parse(r, state.r) || !parse(bound, state.bound) ||
        !parse(below, state.done_below) || !parse(failed, state.failed))
        return damaged("a field is not a number");
    if (state.n < 2 || state.r < 1 || state.bound < 1 || state.done_below > state.bound ||
        state.failed > state.bound)
        return damaged("its numbers do not fit together");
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
    if (verdict != verdict_of(state)) return damaged("its verdict does not follow from its values");
    return state;
}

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

namespace {

std::string temporary_of(const std::string& path) {
    return path + ".tmp";
}

}  // namespace

#ifdef _WIN32

namespace {

std::string windows_error() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

std::string write_atomically(const std::string& path, const std::string& text) {
    const std::filesystem::path file(path), temporary(temporary_of(path));
    const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return windows_error();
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
    std::string problem = ok ? std::string() : windows_error();
    ::CloseHandle(handle);
    // Write-through: the rename is on disk when the call returns.
    if (ok && ::MoveFileExW(temporary.c_str(), file.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        ok = false;
        problem = windows_error();
    }
    if (!ok) ::DeleteFileW(temporary.c_str());
    return problem;
}

std::string probe(const std::string& path) {
    const std::filesystem::path temporary(temporary_of(path));
    const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return windows_error();
    ::CloseHandle(handle);
    ::DeleteFileW(temporary.c_str());
    return {};
}

#else

namespace {

std::string error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// The folder that holds `path`, to be synced after a rename in it.
std::string folder_of(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        written += static_cast<std::size_t>(step);
    }
    return true;
}

}  // namespace

std::string write_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = temporary_of(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return error_text(errno);
    // The data reaches the disk before the name points at it, so a power cut never leaves the
    // name on a file that is empty or cut short.
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return error_text(code);
    }
    // The rename itself is kept by syncing the folder that records it.
    const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return error_text(errno);
    const bool synced = ::fsync(folder) == 0;
    code = errno;
    ::close(folder);
    return synced ? std::string() : error_text(code);
}

std::string probe(const std::string& path) {
    const std::string temporary = temporary_of(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return error_text(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return {};
}

#endif

Keeper::Keeper(std::string path, State state, std::chrono::milliseconds every,
               std::function<void(const std::string&)> warn)
    : path_(std::move(path)),
      start_(state),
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

void Keeper::save() {
    const std::lock_guard lock(mutex_);
    save_locked();
}

void Keeper::save_locked() {
    last_save_ = std::chrono::steady_clock::now();
    const std::string problem = write_atomically(path_, to_text(state_));
    if (!problem.empty()) warn_(problem);
}

}  // namespace checkpoint
