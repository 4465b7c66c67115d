// Checkpoints of the congruence stage: which values of a are verified for one n, kept in a small
// text file that is always replaced whole and synced to disk, so that a run ended at any moment
// (a signal, SIGKILL, a power cut) resumes from the last saved state with the same verdict.
//
// The values of a are checked out of order by several threads, so the state is the longest prefix
// 1..m known to pass, the passing values above m, and a failing a once one is seen (which proves n
// composite at once). A checksum over the text catches a damaged file; a file for another n, r or
// bound, or of a format version this program does not know, is refused rather than overwritten.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <variant>

namespace checkpoint {

struct State {
    std::uint64_t n = 0;
    std::uint32_t r = 0;
    std::uint32_t bound = 0;
    std::uint32_t done_below = 0;        // every a in 1..done_below passes
    std::set<std::uint32_t> done_above;  // passing values above done_below + 1
    std::uint32_t failed = 0;            // the smallest failing a seen, 0 for none

    // Either verdict is proven: some a fails, or every a up to the bound passes.
    bool finished() const { return failed != 0 || done_below == bound; }
    bool passes(std::uint32_t a) const { return a <= done_below || done_above.contains(a); }
    void record(std::uint32_t a, bool holds);
};

// The file's text, checksum included.
std::string to_text(const State& state);

// The state in `text`, or why it cannot be used ("is damaged (...)", "has format version 7, ...").
std::variant<State, std::string> from_text(const std::string& text);

// A checkpoint file as found: none, a usable state, or why it is refused.
struct Found {
    enum class Kind { missing, state, refused } kind;
    State state;
    std::string problem;
};
Found read(const std::string& path);

// Replaces the file at `path` with `text`: a temporary file beside it, synced, renamed over it,
// and the folder synced, so that the file is at every moment either the old or the new text.
// Empty on success, otherwise the reason.
std::string write_atomically(const std::string& path, const std::string& text);

// Whether write_atomically can create its temporary file beside `path`; empty, or the reason.
std::string probe(const std::string& path);

// Keeps the file up to date while the workers report values: rewritten when a failing a is seen
// and at the first value reported after `every` has passed since the last save. Safe to call from
// any thread.
class Keeper {
  public:
    // `warn` hears why a save failed; the run goes on, and the next save tries again.
    Keeper(std::string path, State state, std::chrono::milliseconds every,
           std::function<void(const std::string&)> warn);

    // Known to pass when the run started: read-only, so the workers need no lock for it.
    bool known(std::uint32_t a) const { return start_.passes(a); }
    void checked(std::uint32_t a, bool holds);
    void save();

  private:
    void save_locked();

    const std::string path_;
    const State start_;
    const std::chrono::milliseconds every_;
    const std::function<void(const std::string&)> warn_;
    std::mutex mutex_;
    State state_;
    std::chrono::steady_clock::time_point last_save_;
};

}  // namespace checkpoint
