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
// Only the main thread of a process calls MPI (MPI_THREAD_FUNNELED); the search runs on threads of
// its own and meets the main thread in a Share. MPI's blocking calls keep a core busy while they
// wait, which the search needs, so the main threads poll and sleep a millisecond between looks.
//
// Signals: every rank catches SIGINT and SIGTERM, since mpiexec passes them on to all the ranks
// and kills what is still running a second later, and a rank that died at once would make it kill
// rank 0 sooner. Rank 0 saves the checkpoint at once, lets its own threads finish their values and
// ends by the signal, which ends the job. Another rank only tells rank 0, which stops as if it had
// the signal itself; a rank never claims blocks it did not finish.
#include "distributed.hpp"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aks.hpp"
#include "cli.hpp"

namespace distributed {

namespace {

using Words = std::vector<std::uint64_t>;

constexpr std::chrono::milliseconds pause{1};

// Every message is a few 64-bit words; the tag says what they are.
enum Tag : int {
    job_tag = 1,  // 0 -> rank: n, degree, bound, threads
    end_tag,      // 0 -> rank: the exit status; the rank finishes
    ask_tag,      // rank -> 0: the next block, please, for so many threads
    block_tag,    // 0 -> rank: its first and last value; first > last when none is left
    failed_tag,   // 0 -> rank: the smallest failing a known
    report_tag,   // rank -> 0: values checked, 2a + 1 when the congruence holds, 2a when not
    done_tag,     // rank -> 0: every value of its blocks is settled
    stop_tag,     // rank -> 0: the signal it caught
};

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

// Rank 0's dealer of blocks for one search: increasing, skipping the values the checkpoint knows,
// nothing above a failing a.
class Dealer {
  public:
    Dealer(std::uint32_t bound, const std::function<bool(std::uint32_t)>& known, int ranks)
        : bound_(bound), known_(known), ranks_(static_cast<std::uint32_t>(ranks)) {}

    // The next block for a rank with `width` threads: at least a value for each.
    Block next(std::uint32_t width) {
        const std::uint32_t limit = failed_ != 0 ? failed_ - 1 : bound_;
        while (next_ <= limit && is_known(next_)) ++next_;
        if (next_ > limit) return {1, 0};
        const std::uint32_t size = std::max(width, (limit - next_ + 1) / (4 * ranks_));
        Block block{next_, next_};
        while (block.last < limit && block.last - block.first + 1 < size &&
               !is_known(block.last + 1))
            ++block.last;
        next_ = block.last + 1;
        return block;
    }

    void failed_at(std::uint32_t a) {
        if (failed_ == 0 || a < failed_) failed_ = a;
    }

  private:
    bool is_known(std::uint32_t a) const { return known_ && known_(a); }

    const std::uint32_t bound_;
    const std::function<bool(std::uint32_t)>& known_;
    const std::uint32_t ranks_;
    std::uint32_t next_ = 1;
    std::uint32_t failed_ = 0;
};

// The threads a rank searches on, as search_congruences picks them for a long stage.
std::uint32_t width(unsigned threads) {
    return threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

// The hooks through which a rank's search threads use its Share.
SearchHooks hooks_of(Share& share, const std::atomic<bool>* stop) {
    return {[&share](std::uint32_t a) { return !share.mine(a); },
            [&share](std::uint32_t a, bool holds) { share.checked(a, holds); }, stop};
}

// Rank 0's search: deals the blocks, checks its own, and gathers the results of all.
SearchResult lead(const cli::SearchTask& task, int ranks) {
    if (task.bound == 0) return {0, false};
    for (int rank = 1; rank < ranks; ++rank)
        send(rank, job_tag, {task.n, task.degree, task.bound, task.threads});
    Dealer dealer(task.bound, task.hooks.known, ranks);
    std::uint32_t settled = 0;  // for the progress line
    if (task.hooks.known) {
        for (std::uint32_t a = 1; a <= task.bound; ++a) settled += task.hooks.known(a) ? 1 : 0;
    }
    std::uint32_t failed = 0;
    Share share;
    const SearchHooks hooks = hooks_of(share, task.hooks.stop);
    SearchResult own{0, false};
    std::jthread searcher([&] {
        own = search_congruences(task.n, task.degree, task.bound, task.threads, {}, hooks);
        share.finish();
    });

    const auto record = [&](const Words& reports) {
        for (const std::uint64_t report : reports) {
            const auto a = static_cast<std::uint32_t>(report / 2);
            const bool holds = report % 2 != 0;
            if (task.hooks.checked) task.hooks.checked(a, holds);
            ++settled;
            if (holds || (failed != 0 && failed <= a)) continue;
            failed = a;
            dealer.failed_at(a);
            share.failed_at(a);
            for (int rank = 1; rank < ranks; ++rank) send(rank, failed_tag, {a});
        }
    };
    int working = ranks - 1;  // ranks that have not finished their blocks
    bool searching = true;    // rank 0's own threads
    bool stopping = false;
    auto shown = std::chrono::steady_clock::now();
    while (searching || (working > 0 && !stopping)) {
        if (!stopping && task.hooks.stop != nullptr && task.hooks.stop->load()) {
            // mpiexec kills the job a second after passing a signal on: the values verified so
            // far are kept before anything else. The other ranks are not waited for.
            stopping = true;
            if (task.save) task.save();
            share.close();
        }
        Share::Needs needs = share.wait(pause);
        record(needs.reports);
        if (needs.block && !stopping) share.give(dealer.next(width(task.threads)));
        if (needs.finished) searching = false;
        while (std::optional<Message> message = receive(MPI_ANY_SOURCE)) {
            switch (message->tag) {
                case ask_tag: {
                    const Block block =
                        dealer.next(static_cast<std::uint32_t>(message->words.at(0)));
                    send(message->source, block_tag, {block.first, block.last});
                    break;
                }
                case report_tag:
                    record(message->words);
                    break;
                case done_tag:
                    --working;
                    break;
                case stop_tag:
                    cli::request_stop(static_cast<int>(message->words.at(0)));
                    break;
                default:
                    break;
            }
        }
        if (task.progress &&
            std::chrono::steady_clock::now() - shown >= std::chrono::milliseconds(100)) {
            shown = std::chrono::steady_clock::now();
            task.progress(std::min(settled, task.bound), task.bound);
        }
    }
    searcher.join();
    if (task.progress) task.progress(task.bound, task.bound);
    // Rank 0's threads may have seen the stop before this loop did.
    return {failed, stopping || own.stopped};
}

// One search on a rank other than 0: its blocks on its threads, the results to rank 0.
void follow(const Words& job, const std::atomic<bool>& stop, bool& told) {
    Share share;
    const SearchHooks hooks = hooks_of(share, &stop);
    SearchResult result{0, false};
    std::jthread searcher([&] {
        result = search_congruences(job.at(0), static_cast<std::uint32_t>(job.at(1)),
                                    static_cast<std::uint32_t>(job.at(2)),
                                    static_cast<unsigned>(job.at(3)), {}, hooks);
        share.finish();
    });
    for (;;) {
        Share::Needs needs = share.wait(pause);
        if (!needs.reports.empty()) send(0, report_tag, needs.reports);
        if (needs.block) send(0, ask_tag, {width(static_cast<unsigned>(job.at(3)))});
        if (stop.load() && !told) {
            send(0, stop_tag, {static_cast<std::uint64_t>(cli::caught_signal())});
            told = true;
        }
        if (needs.finished) {
            searcher.join();
            // Stopped, some values of its blocks are unchecked: the job ends without them.
            if (!result.stopped) send(0, done_tag, {});
            return;
        }
        while (std::optional<Message> message = receive(0)) {
            if (message->tag == block_tag) {
                share.give({static_cast<std::uint32_t>(message->words.at(0)),
                            static_cast<std::uint32_t>(message->words.at(1))});
            } else if (message->tag == failed_tag) {
                share.failed_at(static_cast<std::uint32_t>(message->words.at(0)));
            }
        }
    }
}

// A rank other than 0: searches as rank 0 asks until it gives the exit status.
int follow_all(const std::atomic<bool>& stop) {
    bool told = false;  // the signal is passed on to rank 0 once
    for (;;) {
        if (stop.load() && !told) {
            send(0, stop_tag, {static_cast<std::uint64_t>(cli::caught_signal())});
            told = true;
        }
        const std::optional<Message> message = receive(0);
        if (!message) {
            std::this_thread::sleep_for(pause);
            continue;
        }
        // A failure told after a search ended needs nothing more.
        if (message->tag == end_tag) return static_cast<int>(message->words.at(0));
        if (message->tag == job_tag) follow(message->words, stop, told);
    }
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
    const std::atomic<bool>& stop = cli::catch_stop_signals();
    if (rank != 0) {
        const int status = follow_all(stop);
        MPI_Finalize();
        return status;
    }
    int status = 2;
    if (argc < 2) {
        std::cerr << cli::usage_text;
    } else {
        status = cli::run_process({argv + 1, argv + argc}, [ranks](const cli::SearchTask& task) {
            return lead(task, ranks);
        });
        // The other ranks are ended with rank 0, by mpiexec.
        if (status == cli::stopped) return cli::end_by_signal();
    }
    for (int other = 1; other < ranks; ++other)
        send(other, end_tag, {static_cast<std::uint64_t>(status)});
    MPI_Finalize();
    return status;
}

}  // namespace distributed
