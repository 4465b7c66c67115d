// The values of a over the ranks of an MPI job.
//
// Rank 0 runs cli::run with a search that deals the values of a out in blocks. A rank asks for a
// block once its threads have taken every value of the blocks it holds, so a faster rank takes
// more; it asks when the last value is taken rather than when it is finished, so that the answer
// arrives while that value is checked. A block is a quarter of what is left per rank, down to
// single values, so that the ranks run out of work together. Rank 0 checks blocks too: its threads
// take them from the same dealer, through its main thread, as the other ranks do through MPI.
//
// Every value checked goes to rank 0 with its result within a millisecond of being done, and
// rank 0 feeds it to the checkpoint, so that the file holds what any rank has verified. Once some a
// fails, rank 0 deals nothing above it and tells the ranks, which skip the values above it; every
// value below is still checked, so the smallest failing a decides, as with threads.
//
// A rank that stops answering (a stopped or hung process, a lost machine) must not hold the job:
// rank 0 keeps which rank holds each value and which values are settled. Once nothing is left to
// deal, a rank that holds unsettled values and has sent nothing for four times the longest any
// value has yet taken from its deal to its report, and at least two seconds, has its unsettled
// values dealt again to the others, rank 0's threads included. A working rank reports every value
// it finishes, and a value never takes longer than a whole block did, so a rank that is merely busy
// is never that silent. The values that come back lie below where the other ranks' searches are,
// and a search runs through a only upward: a rank that has finished its pass (its search) is
// started on another over the values left. A value checked twice is harmless: the first report
// counts.
//
// The search ends as soon as its verdict is known: every value up to the bound settled, or a
// failing a with every value below it settled. Rank 0's threads are stopped (their values are
// settled elsewhere) and the other ranks are told to drop the rest of the pass; a rank's messages
// about a search carry its number, so that what comes late is not taken for the next search's.
// After the last search rank 0 writes the verdict and saves the checkpoint as aks does, tells every
// rank the exit status and waits for each to answer, then MPI_Finalize. Should a rank not answer
// (one already given up for silent, or any within the same patience), MPI_Finalize would wait for
// it forever: rank 0 ends the job with MPI_Abort and the verdict's status instead, which OpenMPI's
// mpiexec exits with. Otherwise every rank ends normally, rank 0 with the verdict's status and the
// others with 0; MPI_Abort is for a rank that cannot go on (or one that does not answer), never for
// a composite N.
//
// Only the main thread of a process calls MPI (MPI_THREAD_FUNNELED); the search runs on threads of
// its own and meets the main thread in a Share. MPI's blocking calls keep a core busy while they
// wait, which the search needs, so the main threads poll and sleep a millisecond between looks.
//
// Threads: a rank takes --threads K when given, else its share of its CPUs (placement.hpp): the
// ranks of one host (MPI_COMM_TYPE_SHARED) compare the CPU sets they are bound to, and those bound
// to the same set share it out, so that `mpiexec -n 3` bound to one socket does not start three
// times the host's CPUs, and ranks bound to a core each take their own. Slurm's
// SLURM_CPUS_PER_TASK caps the share.
//
// Signals: every rank catches the stop signals of signals::catch_stop, since mpiexec passes
// SIGINT and SIGTERM on to all the ranks and kills what is still running a second later, and a
// rank that died at once would make it kill rank 0 sooner. Rank 0 saves the checkpoint at once and
// ends by the signal straight away, its threads with it, which ends the job. Another rank only
// tells rank 0, which stops as if it had the signal itself; a rank never claims blocks it did not
// finish.
#include "distributed.hpp"

#include <mpi.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "pipeline.hpp"
#include "placement.hpp"
#include "signals.hpp"

namespace distributed {

using aks::core::default_threads;
using aks::core::search_congruences;
using aks::core::SearchHooks;
using aks::core::SearchResult;

namespace {

using Words = std::vector<std::uint64_t>;

constexpr std::chrono::milliseconds pause{1};

// Every message is a few 64-bit words; the tag says what they are. A rank's messages about a search
// start with the search's number, given in its job.
enum Tag : int {
    job_tag =
        1,      // 0 -> rank: degree, bound, threads, number, plus, n's limbs: a pass over the
                // values of a (plus: the 2004 form's congruence with x + a)
    end_tag,    // 0 -> rank: the job is over; the rank answers with bye_tag and finishes
    drop_tag,   // 0 -> rank: the search is decided; the rest of the pass is not wanted
    ask_tag,    // rank -> 0: number, threads: the next block, please
    block_tag,  // 0 -> rank: its first and last value; first > last when none is left
    failed_tag,  // 0 -> rank: the smallest failing a known
    report_tag,  // rank -> 0: number, then values checked: 2a + 1 when the congruence holds, 2a not
    done_tag,    // rank -> 0: number: every value of the pass's blocks is settled
    stop_tag,    // rank -> 0: the signal it caught
    bye_tag,     // rank -> 0: it has the exit status and finishes
};

// Where a job's words are: n comes last, as many limbs as it has.
constexpr std::size_t job_degree = 0, job_bound = 1, job_threads = 2, job_search = 3, job_plus = 4,
                      job_n = 5;

using Clock = std::chrono::steady_clock;

struct Message {
    int source;
    int tag;
    Words words;
};

void send(int to, Tag tag, const Words& words) {
    MPI_Send(words.data(), static_cast<int>(words.size()), MPI_UINT64_T, to, tag, MPI_COMM_WORLD);
}

// The next message from `from` (or MPI_ANY_SOURCE), if one has arrived; messages from one rank
// come in the order they were sent.
std::optional<Message> receive(int from) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(from, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (arrived == 0) return std::nullopt;
    int count = 0;
    MPI_Get_count(&status, MPI_UINT64_T, &count);
    Message message{status.MPI_SOURCE, status.MPI_TAG, Words(static_cast<std::size_t>(count))};
    MPI_Recv(message.words.data(), count, MPI_UINT64_T, message.source, message.tag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    return message;
}

struct Block {
    std::uint32_t first;
    std::uint32_t last;
};

// Where one rank's search threads meet its main thread: the blocks the rank holds, the request for
// the next one, and the results waiting to be passed on.
class Share {
  public:
    // Search threads: whether a is this rank's to check. Values below the last block that are in
    // none of the rank's blocks are other ranks'; a value above it waits for the next block.
    bool mine(std::uint32_t a) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (failed_ != 0 && a > failed_) return false;
            if (a <= seen_) {
                const bool own = owns(a);
                if (own && a == seen_ && !exhausted_) ask();
                return own;
            }
            if (exhausted_) return false;
            ask();
            arrived_.wait(lock);
        }
    }

    void checked(std::uint32_t a, bool holds) {
        const std::lock_guard lock(mutex_);
        reports_.push_back(std::uint64_t{a} * 2 + (holds ? 1 : 0));
        // A pass waits for the main thread's next look; a failure is news for every rank.
        if (holds) return;
        if (failed_ == 0 || a < failed_) failed_ = a;
        failed_news_ = true;
        wanted_.notify_one();
    }

    // The search has returned: nothing more will be reported.
    void finish() {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        wanted_.notify_one();
    }

    // Main thread: what the search threads need, after waiting at most `most` for anything.
    struct Needs {
        bool block;     // ask for the next block (and give it when it comes)
        Words reports;  // values checked since the last call
        bool finished;  // the search has returned, and `reports` holds its last values
    };
    Needs wait(std::chrono::milliseconds most) {
        std::unique_lock lock(mutex_);
        wanted_.wait_for(lock, most, [this] { return want_ || failed_news_ || finished_; });
        failed_news_ = false;
        Needs needs{want_, std::move(reports_), finished_};
        reports_.clear();
        if (want_) {
            want_ = false;
            asking_ = true;
        }
        return needs;
    }

    void give(Block block) {
        const std::lock_guard lock(mutex_);
        asking_ = false;
        if (block.first > block.last) {
            exhausted_ = true;
        } else {
            blocks_.push_back(block);
            seen_ = block.last;
        }
        arrived_.notify_all();
    }

    void failed_at(std::uint32_t a) {
        const std::lock_guard lock(mutex_);
        if (failed_ == 0 || a < failed_) failed_ = a;
        arrived_.notify_all();
    }

    // No further block: the threads take no new value (the stop).
    void close() {
        const std::lock_guard lock(mutex_);
        exhausted_ = true;
        arrived_.notify_all();
    }

  private:
    void ask() {
        if (asking_ || want_) return;
        want_ = true;
        wanted_.notify_one();
    }

    bool owns(std::uint32_t a) const {
        const auto after =
            std::upper_bound(blocks_.begin(), blocks_.end(), a,
                             [](std::uint32_t v, const Block& b) { return v < b.first; });
        return after != blocks_.begin() && a <= std::prev(after)->last;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;  // a block, the end of the blocks, or a failure
    std::condition_variable wanted_;   // something for the main thread to do
    std::vector<Block> blocks_;        // increasing
    std::uint32_t seen_ = 0;           // the last value of the last block
    std::uint32_t failed_ = 0;         // the smallest failing a known, 0 for none
    bool exhausted_ = false;
    bool want_ = false;
    bool asking_ = false;
    bool finished_ = false;
    bool failed_news_ = false;  // a failure reported since the main thread's last look
    Words reports_;
};

// The threads a pass of `job` searches on: its --threads, else default_threads on the rank's share
// of its CPUs.
unsigned pass_threads(const Words& job, unsigned cpus) {
    if (job.at(job_threads) != 0) return static_cast<unsigned>(job.at(job_threads));
    return default_threads(Natural::from_limbs({job.begin() + job_n, job.end()}),
                           static_cast<std::uint32_t>(job.at(job_degree)),
                           static_cast<std::uint32_t>(job.at(job_bound)), cpus);
}

// One pass of search_congruences on this process's threads over the blocks its Share is given;
// destroyed, it waits for the search to return.
class Pass {
  public:
    // `job` as job_tag gives it, on `threads` threads; `halt` ends the pass between values.
    Pass(const Words& job, const std::atomic<bool>& halt, unsigned threads)
        : threads_(threads), searcher_([this, job, &halt] {
              const SearchHooks hooks{
                  [this](std::uint32_t a) { return !share_.mine(a); },
                  [this](std::uint32_t a, bool holds) { share_.checked(a, holds); }, &halt};
              search_congruences(Natural::from_limbs({job.begin() + job_n, job.end()}),
                                 static_cast<std::uint32_t>(job.at(job_degree)),
                                 static_cast<std::uint32_t>(job.at(job_bound)), threads_, {}, hooks,
                                 job.at(job_plus) != 0);
              share_.finish();
          }) {}

    Share& share() { return share_; }
    // Each block it asks for has at least a value for each of its threads.
    unsigned threads() const { return threads_; }

  private:
    Share share_;
    unsigned threads_;
    std::jthread searcher_;  // last: started once the rest exists, joined before it goes
};

// What rank 0 knows of the other ranks over the whole job.
struct Crew {
    explicit Crew(int count)
        : ranks(count),
          heard(static_cast<std::size_t>(count), Clock::now()),
          lost(static_cast<std::size_t>(count), false) {}

    // How long a rank holding values may be silent before they are dealt again. A rank reports
    // each value it finishes, and no value takes longer than the longest deal-to-report time seen
    // (that includes waiting behind the rest of its block), so four times that is never mere
    // slowness; two seconds at least, for the start, when nothing has been measured yet, and
    // for short values on a loaded machine.
    Clock::duration patience() const {
        return std::max<Clock::duration>(std::chrono::seconds(2), 4 * longest);
    }

    int ranks;
    std::vector<Clock::time_point> heard;  // each rank's last message, or the start of its pass
    std::vector<bool> lost;                // its values were dealt again, and it has been silent
    Clock::duration longest{};             // the longest a value took from its deal to its report
    std::uint64_t searches = 0;            // the number of the last search
};

// Rank 0's dealer for one search: which values each rank holds and which are settled, by a report
// or by the checkpoint. Deals increasing blocks to each pass, nothing above a failing a.
class Ledger {
  public:
    Ledger(std::uint32_t bound, const std::function<bool(std::uint32_t)>& known, int ranks)
        : bound_(bound),
          ranks_(static_cast<std::uint32_t>(ranks)),
          settled_(bound + 1, false),
          holder_(bound + 1, nobody),
          dealt_at_(bound + 1),
          passed_(ranks, 0) {
        for (std::uint32_t a = 1; a <= bound; ++a) {
            if (known && known(a)) {
                settled_[a] = true;
                ++count_;
            }
        }
    }

    // A new pass of `rank`'s search: it starts again from a = 1.
    void start_pass(int rank) { passed_.at(rank) = 0; }

    // The next block for `rank`'s pass with `width` threads: at least a value for each, above
    // every value its pass has had.
    Block deal(int rank, std::uint32_t width, Clock::time_point now) {
        const std::uint32_t top = limit();
        std::uint32_t first = passed_.at(rank) + 1;
        while (first <= top && !open(first)) ++first;
        if (first > top) return {1, 0};
        const std::uint32_t size = std::max(width, undealt() / (4 * ranks_));
        Block block{first, first};
        while (block.last < top && block.last - block.first + 1 < size && open(block.last + 1))
            ++block.last;
        for (std::uint32_t a = block.first; a <= block.last; ++a) {
            holder_[a] = rank;
            dealt_at_[a] = now;
        }
        passed_.at(rank) = block.last;
        return block;
    }

    // A value reported: true the first time, with how long it took since it was last dealt.
    bool settle(std::uint32_t a, Clock::time_point now, Clock::duration& took) {
        if (a == 0 || a > bound_ || settled_[a]) return false;
        settled_[a] = true;
        ++count_;
        took = holder_[a] != nobody ? now - dealt_at_[a] : Clock::duration{};
        return true;
    }

    void failed_at(std::uint32_t a) {
        if (failed_ == 0 || a < failed_) failed_ = a;
    }
    std::uint32_t failed() const { return failed_; }
    std::uint32_t settled() const { return count_; }

    // The verdict is known: every value up to the bound, or below the failing a, is settled.
    bool decided() {
        while (first_open_ <= bound_ && settled_[first_open_]) ++first_open_;
        return first_open_ > limit();
    }

    // Values that still count and no rank holds.
    std::uint32_t undealt() const {
        std::uint32_t count = 0;
        for (std::uint32_t a = 1; a <= limit(); ++a) count += open(a) ? 1 : 0;
        return count;
    }

    bool holds_unsettled(int rank) const {
        for (std::uint32_t a = 1; a <= limit(); ++a)
            if (!settled_[a] && holder_[a] == rank) return true;
        return false;
    }

    // `rank`'s unsettled values go back to be dealt again.
    void take_back(int rank) {
        for (std::uint32_t a = 1; a <= bound_; ++a)
            if (!settled_[a] && holder_[a] == rank) holder_[a] = nobody;
    }

  private:
    static constexpr int nobody = -1;

    std::uint32_t limit() const { return failed_ != 0 ? failed_ - 1 : bound_; }
    bool open(std::uint32_t a) const { return !settled_[a] && holder_[a] == nobody; }

    const std::uint32_t bound_;
    const std::uint32_t ranks_;
    std::vector<bool> settled_;                // by index a
    std::vector<int> holder_;                  // the rank a was last dealt to
    std::vector<Clock::time_point> dealt_at_;  // when
    std::vector<std::uint32_t> passed_;        // each rank's last value dealt in its pass
    std::uint32_t count_ = 0;                  // settled values
    std::uint32_t first_open_ = 1;             // no value below is unsettled
    std::uint32_t failed_ = 0;
};

// Rank 0's search: deals the blocks, checks its own (on `cpus` by default), and gathers the
// results of all.
SearchResult lead(const cli::SearchTask& task, Crew& crew, unsigned cpus) {
    Ledger ledger(task.bound, task.hooks.known, crew.ranks);
    if (ledger.decided()) return {ledger.failed(), false};
    Words job{task.degree, task.bound, task.threads, ++crew.searches, std::uint64_t{task.plus}};
    job.insert(job.end(), task.n.limbs().begin(), task.n.limbs().end());
    std::vector<bool> idle(static_cast<std::size_t>(crew.ranks), false);  // its pass has ended
    std::atomic<bool> halt{false};  // rank 0's threads: the search is decided
    std::optional<Pass> own;
    const auto start_pass = [&](int rank, Clock::time_point now) {
        ledger.start_pass(rank);
        idle.at(rank) = false;
        crew.heard.at(rank) = now;
        if (rank == 0) {
            own.reset();
            own.emplace(job, halt, pass_threads(job, cpus));
        } else {
            send(rank, job_tag, job);
        }
    };
    for (int rank = 0; rank < crew.ranks; ++rank) start_pass(rank, Clock::now());

    const auto record = [&](const Words& reports, std::size_t from, Clock::time_point now) {
        for (std::size_t i = from; i < reports.size(); ++i) {
            const auto a = static_cast<std::uint32_t>(reports[i] / 2);
            const bool holds = reports[i] % 2 != 0;
            Clock::duration took{};
            if (!ledger.settle(a, now, took)) continue;
            crew.longest = std::max(crew.longest, took);
            if (task.hooks.checked) task.hooks.checked(a, holds);
            if (holds || (ledger.failed() != 0 && ledger.failed() <= a)) continue;
            ledger.failed_at(a);
            own->share().failed_at(a);
            for (int rank = 1; rank < crew.ranks; ++rank) send(rank, failed_tag, {a});
        }
    };
    auto looked = Clock::now();
    while (!ledger.decided()) {
        if (task.hooks.stop != nullptr && task.hooks.stop->load()) {
            // mpiexec kills the job a second after passing a signal on: the values verified so
            // far are kept, and nothing else is waited for, neither the threads nor the ranks.
            if (task.save) task.save();
            halt.store(true);
            own->share().close();
            if (task.progress) task.progress(task.bound, task.bound);  // erases the line
            signals::end_by_signal();
            return {ledger.failed(), true};  // only should the signal not end the process
        }
        Share::Needs needs = own->share().wait(pause);
        Clock::time_point now = Clock::now();
        record(needs.reports, 0, now);
        if (needs.block) own->share().give(ledger.deal(0, own->threads(), now));
        if (needs.finished) idle[0] = true;
        while (std::optional<Message> message = receive(MPI_ANY_SOURCE)) {
            const int rank = message->source;
            crew.heard.at(rank) = now;
            crew.lost.at(rank) = false;
            if (message->tag == stop_tag) {
                signals::request_stop(static_cast<int>(message->words.at(0)));
                continue;
            }
            // Left from an earlier search, which is decided.
            if (message->words.empty() || message->words[0] != job.at(job_search)) continue;
            switch (message->tag) {
                case ask_tag: {
                    const Block block =
                        ledger.deal(rank, static_cast<std::uint32_t>(message->words.at(1)), now);
                    send(rank, block_tag, {block.first, block.last});
                    break;
                }
                case report_tag:
                    record(message->words, 1, now);
                    break;
                case done_tag:
                    idle.at(rank) = true;
                    break;
                default:
                    break;
            }
        }
        now = Clock::now();
        if (now - looked < std::chrono::milliseconds(100)) continue;
        looked = now;
        if (task.progress) task.progress(std::min(ledger.settled(), task.bound), task.bound);
        if (ledger.undealt() == 0) {
            for (int rank = 1; rank < crew.ranks; ++rank) {
                if (now - crew.heard[rank] <= crew.patience() || !ledger.holds_unsettled(rank))
                    continue;
                ledger.take_back(rank);
                crew.lost[rank] = true;
            }
        }
        // A pass that has ended, or ends, takes what came back in a new one.
        if (ledger.undealt() != 0) {
            for (int rank = 0; rank < crew.ranks; ++rank)
                if (idle[rank]) start_pass(rank, now);
        }
    }
    halt.store(true);
    own->share().close();
    own.reset();
    for (int rank = 1; rank < crew.ranks; ++rank)
        if (!idle[rank]) send(rank, drop_tag, {});
    if (task.progress) task.progress(task.bound, task.bound);
    return {ledger.failed(), false};
}

// Tells every rank the job is over and waits for their answers; false when some rank has not
// answered (one silent for long already, or any within the crew's patience).
bool finish(Crew& crew) {
    for (int rank = 1; rank < crew.ranks; ++rank) send(rank, end_tag, {});
    std::vector<bool> answered(static_cast<std::size_t>(crew.ranks), false);
    answered[0] = true;
    const Clock::time_point until = Clock::now() + crew.patience();
    for (;;) {
        while (std::optional<Message> message = receive(MPI_ANY_SOURCE)) {
            const int rank = message->source;
            crew.lost.at(rank) = false;
            if (message->tag == bye_tag) answered.at(rank) = true;
            if (message->tag == stop_tag)
                signals::request_stop(static_cast<int>(message->words.at(0)));
        }
        if (signals::caught() != 0) signals::end_by_signal();
        bool waiting = false;  // for a rank that may yet answer
        bool all = true;
        for (int rank = 1; rank < crew.ranks; ++rank) {
            all = all && answered[rank];
            waiting = waiting || (!answered[rank] && !crew.lost[rank]);
        }
        if (all) return true;
        if (!waiting || Clock::now() > until) return false;
        std::this_thread::sleep_for(pause);
    }
}

// One pass on a rank other than 0: its blocks on its threads, the results to rank 0. True when
// rank 0 ends the job meanwhile.
bool follow(const Words& job, const std::atomic<bool>& stop, bool& told, unsigned cpus) {
    const std::uint64_t search = job.at(job_search);
    std::atomic<bool> halt{false};
    Pass pass(job, halt, pass_threads(job, cpus));
    Share& share = pass.share();
    bool ended = false;
    for (;;) {
        if (stop.load()) {
            halt.store(true);
            if (!told) send(0, stop_tag, {static_cast<std::uint64_t>(signals::caught())});
            told = true;
        }
        Share::Needs needs = share.wait(pause);
        if (!needs.reports.empty()) {
            Words words{search};
            words.insert(words.end(), needs.reports.begin(), needs.reports.end());
            send(0, report_tag, words);
        }
        if (needs.block) send(0, ask_tag, {search, pass.threads()});
        // Halted, some values of its blocks may be unchecked: the pass is not claimed.
        if (needs.finished) {
            if (!halt.load()) send(0, done_tag, {search});
            return ended;
        }
        while (std::optional<Message> message = receive(0)) {
            if (message->tag == block_tag) {
                share.give({static_cast<std::uint32_t>(message->words.at(0)),
                            static_cast<std::uint32_t>(message->words.at(1))});
            } else if (message->tag == failed_tag) {
                share.failed_at(static_cast<std::uint32_t>(message->words.at(0)));
            } else if (message->tag == drop_tag || message->tag == end_tag) {
                ended = ended || message->tag == end_tag;
                halt.store(true);
                share.close();
            }
        }
    }
}

// A rank other than 0: searches as rank 0 asks until it ends the job.
void follow_all(const std::atomic<bool>& stop, unsigned cpus) {
    bool told = false;  // the signal is passed on to rank 0 once
    bool ended = false;
    while (!ended) {
        if (stop.load() && !told) {
            send(0, stop_tag, {static_cast<std::uint64_t>(signals::caught())});
            told = true;
        }
        const std::optional<Message> message = receive(0);
        if (!message) {
            std::this_thread::sleep_for(pause);
            continue;
        }
        // A failure or a drop told after a pass ended needs nothing more.
        if (message->tag == end_tag) ended = true;
        if (message->tag == job_tag) ended = follow(message->words, stop, told, cpus);
    }
    send(0, bye_tag, {});
}

// The CPUs this rank may use, and the ranks of its host bound to the same set; every rank calls
// it, since the ranks of a host compare their sets.
placement::Cpus host_cpus(int rank) {
    MPI_Comm host = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &host);
    int size = 1;
    MPI_Comm_size(host, &size);
    placement::Cpus cpus{aks::core::usable_cpus(), static_cast<unsigned>(size)};
#if defined(__linux__)
    cpu_set_t mine;
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof mine, &mine);  // left empty on failure, and compared as such
    std::vector<cpu_set_t> sets(static_cast<std::size_t>(size));
    MPI_Allgather(&mine, static_cast<int>(sizeof mine), MPI_BYTE, sets.data(),
                  static_cast<int>(sizeof mine), MPI_BYTE, host);
    cpus.sharing = static_cast<unsigned>(
        std::count_if(sets.begin(), sets.end(),
                      [&mine](const cpu_set_t& set) { return CPU_EQUAL(&set, &mine); }));
#endif
    MPI_Comm_free(&host);
    return cpus;
}

}  // namespace

int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    if (provided < MPI_THREAD_FUNNELED) {
        if (rank == 0) std::cerr << "aks_mpi: this MPI library does not allow threads\n";
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    const std::atomic<bool>& stop = signals::catch_stop();
    const placement::Cpus cpus = host_cpus(rank);
    const std::optional<unsigned> per_task =
        placement::cpus_per_task(std::getenv("SLURM_CPUS_PER_TASK"));
    const unsigned threads = placement::rank_threads(cpus, per_task);
    if (rank != 0) {
        // The verdict's status is rank 0's alone: mpiexec passes on the first that is not 0, and
        // ends the rest of the job when it sees one, which must not be a rank done before rank 0.
        follow_all(stop, threads);
        MPI_Finalize();
        return 0;
    }
    int status = 2;
    Crew crew(ranks);
    if (argc < 2) {
        std::cerr << cli::usage("aks_mpi");
    } else {
        if (const std::string warning = placement::per_task_warning(cpus, per_task);
            !warning.empty())
            std::cerr << "aks_mpi: " << warning << "\n";
        status = cli::run_process(
            {argv + 1, argv + argc},
            [&crew, threads](const cli::SearchTask& task) { return lead(task, crew, threads); },
            "aks_mpi", static_cast<unsigned>(ranks), threads);
        // The other ranks are ended with rank 0, by mpiexec.
        if (status == cli::stopped) return cli::end_stopped("aks_mpi");
    }
    if (!finish(crew)) {
        // Everything is written and saved: only the silent ranks are left, which MPI_Finalize
        // would wait for. mpiexec exits with the status given here.
        std::cerr << "aks_mpi: a rank does not answer; the job is ended without it\n";
        MPI_Abort(MPI_COMM_WORLD, status);
    }
    MPI_Finalize();
    return status;
}

}  // namespace distributed
