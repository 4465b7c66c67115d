// Checkpoints of the congruence stage: which values of a are verified for one n, kept in a small
// text file that is always replaced whole and synced to disk, so that a run ended at any moment
// (a signal, SIGKILL, a power cut) resumes from the last saved state with the same verdict.
//
// The values of a are checked out of order by several threads, so the state is the longest prefix
// 1..m known to pass, the passing values above m, and a failing a once one is seen (which proves n
// composite at once). A checksum over the text catches a damaged file; a file whose fields
// contradict each other, or one for another n, r or bound, or of a format version this program does
// not know, is refused rather than overwritten.
//
// One run at a time owns a file: it holds an exclusive lock on FILE.lock for its whole life (beside
// the file FILE leads to after its symbolic links, so that every name of the file takes the same
// lock), and writes through temporary files of its own (FILE.tmp-<random>), created anew each
// time, so that nothing another process prepared under those names is ever opened. What is found
// under the lock's name is used only when it is a lock file of aks, so that a name linked to
// someone's file never changes that file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "natural.hpp"

namespace checkpoint {

struct State {
    Natural n;
    std::uint32_t r = 0;
    std::uint32_t bound = 0;
    std::uint32_t done_below = 0;        // every a in 1..done_below passes
    std::set<std::uint32_t> done_above;  // passing values above done_below + 1
    std::uint32_t failed = 0;            // the smallest failing a seen, 0 for none
    // The form of the test ("2002", "2004", "fast") and its parameters beyond r and the bound, as
    // the pipeline writes them ("K 6 ell 124 d 51 i 41 j 40"; empty where there are none).
    std::string form = "2002";
    std::string parameters;

    // Either verdict is proven: some a fails, or every a up to the bound passes.
    bool finished() const { return failed != 0 || done_below == bound; }
    bool passes(std::uint32_t a) const { return a <= done_below || done_above.contains(a); }
    void record(std::uint32_t a, bool holds);
};

// The file's text, checksum included.
std::string to_text(const State& state);

// `body` (every line before the checksum) with its checksum line appended.
std::string with_checksum(std::string body);

// The state in `text`, or why it cannot be used ("is damaged (...)", "is inconsistent (...)",
// "has format version 7, ..."). Bytes of the file quoted in the reason are escaped.
std::variant<State, std::string> from_text(const std::string& text);

// A checkpoint file as found: none, a usable state, or why it is refused.
struct Found {
    enum class Kind { missing, state, refused } kind;
    State state;
    std::string problem;
};
Found read(const std::string& path);

// Replaces the file at `path` with `text`: a new temporary file beside it, synced, renamed over
// it, and the folder synced, so that the file is at every moment either the old or the new text.
// Empty on success, otherwise what failed, naming the file it concerns, and the system's reason.
std::string write_atomically(const std::string& path, const std::string& text);

// `text` fit to quote in a message: control bytes and, with `ascii`, every byte outside printable
// ASCII, written as \xHH.
std::string escaped(std::string_view text, bool ascii = false);

// The exclusive right of one run to the checkpoint at `path`, held until destroyed.
class Lock {
  public:
    // Takes it, or says why not: another run holds it ("is in use by another run of aks (process
    // 1234)"), the lock file cannot be made, or something else is in its way (a link, a FIFO, a
    // file with other names or text than aks writes). Leftover temporary files of runs that died
    // are removed once it is held.
    static std::variant<Lock, std::string> take(const std::string& path);

    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

  private:
    Lock(std::string file, std::intptr_t handle) : file_(std::move(file)), handle_(handle) {}

    std::string file_;      // the lock file, removed on release
    std::intptr_t handle_;  // its descriptor (a HANDLE on Windows); -1 once moved from
};

// Keeps the file up to date while the workers report values: rewritten when a failing a is seen
// and at the first value reported after `every` has passed since the last save. Safe to call from
// any thread.
class Keeper {
  public:
    // `warn` hears why a save failed, once, when saving starts to fail, and an empty text once it
    // works again; the run goes on meanwhile, and each later save tries again.
    Keeper(std::string path, State state, std::chrono::milliseconds every,
           std::function<void(const std::string&)> warn);

    void checked(std::uint32_t a, bool holds);
    // Saves at once; empty on success, otherwise the reason (also told to `warn` as above).
    std::string save();

  private:
    std::string save_locked();

    const std::string path_;
    const std::chrono::milliseconds every_;
    const std::function<void(const std::string&)> warn_;
    std::mutex mutex_;
    State state_;
    std::chrono::steady_clock::time_point last_save_;
    bool failing_ = false;  // the last save failed
};

}  // namespace checkpoint
