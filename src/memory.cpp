// The memory estimate of a congruence search and the headroom the system leaves this process.
//
// A worker's memory is its ring::Power (two buffers of r words, of as many limbs as n has above
// 2^64, and below 2^64 the table of its binomial start) and its transform::Squarer: the
// transform buffers, one per prime, as the transform plan of the 2r - 1 coefficients of a linear
// square sizes them (transform/plan.hpp), and the schoolbook's short result. The buffers grow as
// the power's length does, each new one allocated after the old one is freed, so that even where
// they come from the thread's malloc arena (blocks below large_block, or glibc's own threshold
// raised by the blocks freed) a new buffer does not leave an old one's pages behind as a resident
// hole beside it. The root tables of each prime family
// are shared: allocated whole for the largest transform, filled (and so resident) only as far as
// the largest transform asked for. Where the kernel is measured (transform::kernel_for), every
// candidate's tables are filled, the largest of their workers is counted, and so is what the
// measuring thread holds for a moment: a squarer per candidate. A family's tables are those of its
// base primes, or of as many as n and r take when that is more.
//
// A ring whose squares are Kronecker's (ring::kronecker_for) has no transforms and no tables: its
// worker holds its buffers and GMP's scratch (ring::KroneckerPower::heap_bytes). Beyond the
// primes' own lift (transform::CrtSquarer), a worker holds a squarer over many one-word primes:
// with IFMA the transform primes' own, whose tables (residue_tables) all workers share; else a
// squarer per prime, whose tables are those of any ring of such a modulus.
//
// The headroom in RAM is the least of MemAvailable and, for the process's cgroup and each cgroup
// above it, the limit less the use; file pages the kernel may drop (inactive_file) do not count as
// use. The address space left is RLIMIT_AS less VmSize.
#include "memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "ring.hpp"
#include "transform/choice.hpp"
#include "transform/plan.hpp"
#include "transform/primes.hpp"
#include "transform/registry.hpp"
#include "transform/tables.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // windows.h would make min and max macros (MinGW's libstdc++ sets it already)
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace memory {

namespace {

using u64 = std::uint64_t;

constexpr u64 page = 4096;
constexpr u64 mib = u64{1} << 20;

u64 whole_pages(u64 bytes) {
    return (bytes + page - 1) / page * page;
}

// The longest transform of squares of up to r coefficients: the first of the plan of r's, which
// shorter squares do not exceed (transform/plan.hpp).
u64 transform_size(std::uint32_t r, unsigned min_log) {
    return transform::plan_for(r, min_log).size(0);
}

// The reservation of a thread's stack as pthread_create makes it by default: glibc takes the
// stack size from RLIMIT_STACK (8 MiB as a rule), plus a guard page.
u64 thread_stack() {
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        std::size_t stack = 0, guard = 0;
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_getguardsize(&attr, &guard);
        pthread_attr_destroy(&attr);
        if (stack != 0) return stack + guard;
    }
#endif
    return 8 * mib + page;
}

// The address space glibc's malloc reserves for the arena of each new thread that allocates:
// HEAP_MAX_SIZE, twice the largest mmap threshold (4 MiB times the size of a long). Counted for
// every worker, though glibc makes at most eight arenas per core, and a thread that finds no room
// for a new one shares an old one: under ulimit -v more threads may run than this allows, but
// which of them get an arena first is a race.
constexpr u64 thread_arena() {
#if defined(__GLIBC__)
    return 2 * (4 * mib * sizeof(long));
#else
    return 0;
#endif
}

}  // namespace

namespace {

// RAM of one worker's ring and squarer at their peak, with this kernel.
u64 worker_ram(std::span<const std::uint64_t> n, std::uint32_t r, transform::Kernel kernel) {
    // ring.cpp: 32-bit words below 2^31, a 64-bit word per limb above
    const u64 word = n.size() == 1 && n[0] < (u64{1} << 31) ? 4 : 8 * n.size();
    // squarer.cpp: lengths below the crossover square by schoolbook (below 2^64 only), the others
    // by transform; the length reaches r once the power folds.
    const u64 crossover = std::max<u64>(transform::default_crossover(kernel), 2);
    const u64 school_len = n.size() == 1 ? std::min<u64>(r, crossover - 1) : 0;
    // ring.hpp: Power's p_ and next_, r words each, and below 2^64 the binomial start's table,
    // fewer than start_span r words and a block.
    const u64 start = n.size() == 1 ? (u64{ring::start_span} * r + ring::start_block) * word : 0;
    const u64 ring = 2 * u64{r} * word + start;
    // squarer.cpp: the schoolbook's linear_ of 2 len - 1 64-bit values, twice that for the growth
    // of the vector.
    const u64 school = school_len == 0 ? 0 : 2 * (2 * school_len - 1) * 8;
    // The transform buffers, as the squarer sizes them.
    const u64 buffer = transform::buffer_bytes(n, r, kernel);
    // The buffer grows to exactly the size asked for, the old one freed first, so that the new
    // one takes the old one's place in the thread's arena instead of leaving it as a hole.
    const u64 transform_peak = buffer == 0 ? 0 : buffer + 64;
    return ring + school + transform_peak + thread_ram;
}

// Root table entries that squares of up to r coefficients fill with this kernel: half the
// transform length (the family's shortest at least), or the first entry, which the constructor
// writes, when they all square by schoolbook.
u64 filled_entries(std::span<const std::uint64_t> n, std::uint32_t r, transform::Kernel kernel) {
    const u64 crossover = std::max<u64>(transform::default_crossover(kernel), 2);
    const bool transforms = n.size() > 1 || r >= crossover;
    const u64 size = transforms ? transform_size(r, transform::min_log(kernel)) : 0;
    return std::max<u64>(size / 2, 1);
}

}  // namespace

Estimate estimate(std::uint64_t n, std::uint32_t r, std::optional<transform::Kernel> kernel) {
    return estimate(std::span<const std::uint64_t>(&n, 1), r, kernel);
}

namespace {

// The heap and the threads' own pages of a search, without process_ram and the page tables.
Estimate of_heap(std::span<const std::uint64_t> n, std::uint32_t r,
                 std::optional<transform::Kernel> kernel) {
#if defined(AKS_HAVE_GMP)
    if (n.size() > 1 && ring::kronecker_for(n, r, kernel)) {
        Estimate e{};
        e.per_thread = ring::KroneckerPower::heap_bytes(n, r) + thread_ram;
        e.per_thread_address_space = e.per_thread + thread_stack() + thread_arena();
        return e;
    }
#endif
    if (n.size() > 1 && limbs::bit_length(n) > transform::max_bits(r)) {
        // Beyond the primes' own lift the squares are those of transform::CrtSquarer. An odd n
        // with IFMA squares by its residues' own transforms, whatever a measurement would pick,
        // over tables of their own. Otherwise they are those of a one-word modulus per prime:
        // the shared tables and the measurement are those of a ring of such a modulus at r, and
        // any candidate may be measured fastest. A worker holds its LongPower (p_, next_, n's
        // limbs, the step's sum) and its squarer.
        const std::optional<transform::Kernel> direct =
            transform::CrtSquarer::direct_kernel(n, kernel);
        const u64 prime = transform::crt_primes().front();
        Estimate e =
            direct ? Estimate{} : of_heap(std::span<const std::uint64_t>(&prime, 1), r, kernel);
        const std::optional<transform::Kernel> only = kernel ? kernel : direct;
        const std::vector<transform::Kernel> kernels =
            only ? std::vector<transform::Kernel>{*only} : transform::candidates(r);
        const u64 limbs = n.size();
        u64 per_thread = 0, shared = 0;
        for (const transform::Kernel k : kernels) {
            per_thread = std::max<u64>(per_thread, (2 * u64{r} * limbs + 3 * limbs + 2) * 8 +
                                                       transform::CrtSquarer::heap_bytes(n, r, k));
            shared = std::max<u64>(shared, transform::CrtSquarer::shared_bytes(n, r, k));
        }
        e.shared += shared;
        e.shared_address_space += shared;
        e.per_thread = per_thread + thread_ram;
        e.per_thread_address_space = e.per_thread + thread_stack() + thread_arena();
        return e;
    }
    // Without a kernel, every one that the choice may measure runs a square (choice.cpp), and any
    // of them may run the search. Below 2^64 each measures at r; above, at a length whose
    // transforms fill the tables no further than r's do, and only the kernel picked goes on to r.
    const std::vector<transform::Kernel> kernels =
        kernel ? std::vector<transform::Kernel>{*kernel} : transform::candidates(r);
    const auto measured_r = static_cast<std::uint32_t>(
        kernel || n.size() == 1 ? r : std::min<std::size_t>(r, transform::wide_measured_r));
    u64 per_thread = 0;
    for (const transform::Kernel k : kernels)
        per_thread = std::max(per_thread, worker_ram(n, r, k));
    // One thread measures before any worker has built its ring; what it holds beyond one worker's
    // peak is counted once, with the tables.
    const u64 measuring = kernel ? 0 : transform::measuring_bytes(n, r);
    const u64 beyond = std::max(measuring + thread_ram, per_thread) - per_thread;

    // tables.cpp: per prime of each family that runs two tables (the roots and their Shoup
    // quotients), each allocated whole for 2^20-point transforms, and once a longer one runs
    // for 2^22 besides (the first arrays kept, and resident as far as they were filled); filled
    // as far as the largest transform so far needs. The base primes of a family get theirs
    // together, the others as a square needs them.
    constexpr u64 first = transform::Tables<transform::Primes30>::first_capacity;
    constexpr u64 full = transform::Tables<transform::Primes30>::full_capacity;
    auto resident = [](u64 filled, u64 word) {
        return whole_pages(filled * word) + (filled > first ? whole_pages(first * word) : 0);
    };
    // Each table is a block of its own, mapped whole with malloc's header.
    auto mapped = [](u64 filled, u64 word) {
        return whole_pages(first * word + 16) +
               (filled > first ? whole_pages(full * word + 16) : 0);
    };
    // The tables if `chosen` runs the search, every candidate having measured.
    auto tables_with = [&](transform::Kernel chosen) {
        u64 filled30 = 0, filled50 = 0;  // root table entries of each prime family; 0: not built
        u64 primes30 = transform::Primes30::base_count, primes50 = transform::Primes50::base_count;
        for (const transform::Kernel k : kernels) {
            const bool fifty = transform::target(k).family == transform::Family::primes50;
            const std::uint32_t length = k == chosen ? r : measured_r;
            u64& filled = fifty ? filled50 : filled30;
            filled = std::max(filled, filled_entries(n, length, k));
            u64& primes = fifty ? primes50 : primes30;
            primes = std::max<u64>(primes, transform::primes_for(n, r, k));
        }
        const u64 tables30 = filled30 != 0 ? primes30 * 2 : 0;
        const u64 tables50 = filled50 != 0 ? primes50 * 2 : 0;
        return std::pair{tables30 * resident(filled30, 4) + tables50 * resident(filled50, 8),
                         tables30 * mapped(filled30, 4) + tables50 * mapped(filled50, 8)};
    };

    Estimate e{};
    for (const transform::Kernel k : kernels) {
        const auto [ram, address_space] = tables_with(k);
        e.shared = std::max(e.shared, ram);
        e.shared_address_space = std::max(e.shared_address_space, address_space);
    }
    e.per_thread = per_thread;
    e.shared += beyond;
    e.shared_address_space += beyond;
    e.per_thread_address_space = e.per_thread + thread_stack() + thread_arena();
    return e;
}

// RAM with the page table entries that map it.
u64 mapped_ram(u64 bytes) {
    return bytes + bytes / page * 8;
}

}  // namespace

Estimate estimate(std::span<const std::uint64_t> n, std::uint32_t r,
                  std::optional<transform::Kernel> kernel) {
    Estimate e = of_heap(n, r, kernel);
    e.shared = mapped_ram(e.shared);
    e.per_thread = mapped_ram(e.per_thread);
    e.process = process_ram;
    return e;
}

void map_large_blocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block));
#endif
}

unsigned threads_that_fit(const Estimate& e, const Headroom& h) {
    u64 most = std::numeric_limits<unsigned>::max();
    auto limit = [&most](const std::optional<u64>& room, u64 shared, u64 each) {
        if (!room) return;
        most = std::min(most, *room < shared ? 0 : (*room - shared) / std::max<u64>(each, 1));
    };
    limit(h.physical, e.shared + e.process, e.per_thread);
    limit(h.address_space, e.shared_address_space + e.process, e.per_thread_address_space);
    return static_cast<unsigned>(most);
}

std::string megabytes(std::uint64_t bytes) {
    const u64 tenths = bytes / 100000 + (bytes % 100000 != 0 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

namespace parse {

namespace {

// The lines of text, without their line ends.
template <class F>
void each_line(std::string_view text, F f) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        f(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A whole decimal number and nothing else.
std::optional<u64> number(std::string_view s) {
    u64 value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

// True when the comma-separated list holds `item`.
bool listed(std::string_view list, std::string_view item) {
    bool found = false;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        found = found || list.substr(at, end - at) == item;
        at = end + 1;
    }
    return found;
}

// The space-separated fields of a line.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> field(std::string_view text, std::string_view key) {
    std::optional<u64> found;
    each_line(text, [&](std::string_view line) {
        if (found || !line.starts_with(key)) return;
        std::string_view rest = line.substr(key.size());
        // The key must be the whole first word: "inactive_file" is not "inactive_file_x".
        if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return;
        rest = trim(rest);
        u64 scale = 1;
        if (rest.ends_with("kB")) {
            scale = 1024;
            rest = trim(rest.substr(0, rest.size() - 2));
        }
        const std::optional<u64> value = number(rest);
        if (value && *value <= std::numeric_limits<u64>::max() / scale) found = *value * scale;
    });
    return found;
}

std::optional<std::uint64_t> cgroup_value(std::string_view text) {
    const std::optional<u64> value = number(trim(text));
    // v1 writes "no limit" as the largest page count in bytes, just below 2^63; no machine has
    // 2^62 bytes.
    if (value && *value >= (u64{1} << 62)) return std::nullopt;
    return value;
}

CgroupPaths cgroup_paths(std::string_view proc_self_cgroup) {
    CgroupPaths paths;
    each_line(proc_self_cgroup, [&](std::string_view line) {
        // hierarchy-ID:controllers:path, where the path may hold colons itself.
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (id == "0" && controllers.empty()) paths.unified = path;
        if (listed(controllers, "memory")) paths.memory_v1 = path;
    });
    return paths;
}

CgroupMounts cgroup_mounts(std::string_view mountinfo) {
    CgroupMounts mounts;
    each_line(mountinfo, [&](std::string_view line) {
        // id parent major:minor root point options [optional...] - type source super-options
        const std::vector<std::string_view> f = fields(line);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || std::distance(dash, f.end()) < 4) return;
        const std::string_view type = dash[1], options = dash[3];
        Mount mount{std::string(f[3]), std::string(f[4])};
        if (type == "cgroup2" && !mounts.unified)
            mounts.unified = std::move(mount);
        else if (type == "cgroup" && listed(options, "memory") && !mounts.memory_v1)
            mounts.memory_v1 = std::move(mount);
    });
    return mounts;
}

std::optional<std::string> cgroup_directory(const Mount& mount, std::string_view path) {
    // The mount shows the part of the hierarchy under its root.
    const std::string_view root = mount.root == "/" ? std::string_view{} : mount.root;
    if (!path.starts_with(root)) return std::nullopt;
    std::string_view rest = path.substr(root.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // /a is not under /ab
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return mount.point + std::string(rest);
}

}  // namespace parse

namespace {

#if defined(__linux__)
std::string read_file(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

// What one cgroup hierarchy leaves: the least room under the limit of the process's cgroup and of
// every cgroup above it up to the mount's root.
struct CgroupFiles {
    const char* limit;
    const char* usage;
    const char* reclaimable;  // the memory.stat key of file pages the kernel may drop
};

std::optional<u64> cgroup_room(const std::optional<parse::Mount>& mount,
                               const std::optional<std::string>& path, const CgroupFiles& files) {
    if (!mount || !path) return std::nullopt;
    std::optional<std::string> dir = parse::cgroup_directory(*mount, *path);
    if (!dir) return std::nullopt;
    std::optional<u64> room;
    for (;;) {
        const std::optional<u64> limit = parse::cgroup_value(read_file(*dir + "/" + files.limit));
        const std::optional<u64> usage = parse::cgroup_value(read_file(*dir + "/" + files.usage));
        if (limit && usage) {
            const u64 reclaimable =
                parse::field(read_file(*dir + "/memory.stat"), files.reclaimable).value_or(0);
            const u64 used = *usage - std::min(*usage, reclaimable);
            const u64 left = *limit > used ? *limit - used : 0;
            room = std::min(room.value_or(left), left);
        }
        if (dir->size() <= mount->point.size()) break;
        dir->resize(std::max(dir->rfind('/'), mount->point.size()));
    }
    return room;
}
#endif

}  // namespace

Headroom headroom() {
    Headroom h;
#if defined(__linux__)
    auto least = [](std::optional<u64>& to, std::optional<u64> v) {
        if (v) to = std::min(to.value_or(*v), *v);
    };
    least(h.physical, parse::field(read_file("/proc/meminfo"), "MemAvailable:"));
    const parse::CgroupPaths paths = parse::cgroup_paths(read_file("/proc/self/cgroup"));
    const parse::CgroupMounts mounts = parse::cgroup_mounts(read_file("/proc/self/mountinfo"));
    least(h.physical, cgroup_room(mounts.unified, paths.unified,
                                  {"memory.max", "memory.current", "inactive_file"}));
    least(h.physical,
          cgroup_room(mounts.memory_v1, paths.memory_v1,
                      {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"}));
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        const std::optional<u64> mapped = parse::field(read_file("/proc/self/status"), "VmSize:");
        const u64 limit = as.rlim_cur;
        if (mapped) h.address_space = limit > *mapped ? limit - *mapped : 0;
    }
#elif defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        h.physical = status.ullAvailPhys;
        h.address_space = status.ullAvailVirtual;
    }
#endif
    return h;
}

}  // namespace memory
