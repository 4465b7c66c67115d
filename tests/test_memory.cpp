// Tests of the memory estimate against the heap a worker really takes, of the thread count it
// allows, and of the readers of the system's text.
//
// The heap is counted by this program's own global operator new and delete: every allocation of
// the ring and the squarer goes through them (std::vector, std::make_unique), so the count of live
// bytes and its peak are exact, on any system, and the sanitizers still see every block through
// malloc and free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "memory.hpp"
#include "ring.hpp"
#include "transform/choice.hpp"
#include "transform/crt_squarer.hpp"

#if defined(AKS_HAVE_GMP)
#include <gmp.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#endif

namespace {

std::atomic<std::size_t> live_bytes{0}, peak_bytes{0};
constexpr std::size_t header = 16;  // before each block its size; keeps new's 16-byte alignment

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + header);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = live_bytes.fetch_add(size) + size;
    std::size_t seen = peak_bytes.load();
    while (now > seen && !peak_bytes.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(block) + header;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - header;
    live_bytes.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete[](void* p) noexcept {
    operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using transform::Kernel;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

std::vector<Kernel> supported_kernels() {
    std::vector<Kernel> out;
    for (const Kernel k : transform::all_kernels)
        if (transform::kernel_supported(k)) out.push_back(k);
    return out;
}

// The peak of the heap above its level at the start while `f` runs.
template <class F>
std::size_t heap_peak_of(F f) {
    const std::size_t before = live_bytes.load();
    peak_bytes.store(before);
    f();
    return peak_bytes.load() - before;
}

// A worker's ring, built and run for one value of a as search_congruences does it.
void one_congruence(std::uint64_t n, std::uint32_t r, Kernel kernel) {
    ring::PowerRing ring(n, r, kernel);
    (void)ring.congruence_holds(2);
}

// First in this file, so that a run of the whole program in one process meets the tables unbuilt
// too: the first ring builds them, allocated whole.
TEST(MemoryEstimate, SharedTablesAreAllocatedWholeByTheFirstRing) {
    const Kernel kernel = transform::best_kernel();
    const std::uint64_t n = 1000003;
    const std::uint32_t r = 64;
    const std::size_t measured = heap_peak_of([&] { one_congruence(n, r, kernel); });
    if (measured < mib) GTEST_SKIP() << "the tables were built earlier in this process";
    const memory::Estimate e = memory::estimate(n, r, kernel);
    const std::uint64_t estimated = e.shared_address_space + e.per_thread;
    EXPECT_LE(measured, estimated);
    EXPECT_LE(estimated, measured * 1.05);
}

// Across word sizes, prime counts and transform lengths (r just above 2^18 doubles the length of
// r = 238727), for every kernel this CPU runs (the longest for the vector kernels only).
TEST(MemoryEstimate, PerThreadBoundsTheHeapOfOneWorkerClosely) {
    struct Case {
        std::uint64_t n;
        std::uint32_t r;
    };
    const Case cases[] = {
        {2147483647, 1000},               // 32-bit words, a short transform
        {2147483647, 61547},              // the r of this n
        {4294967291, 65543},              // 64-bit words, three 32-bit primes
        {1099511627689, 102407},          // 40 bits: three IFMA primes, four 32-bit ones
        {2305843009213693951, 30011},     // 61 bits: five 32-bit primes
        {2305843009213693951, 238727},    // the r of this n
        {18446744073709551557u, 262643},  // 64 bits, a 2^20-point transform
        {18446744073709551557u, 100},     // shorter than a crossover
    };
    for (const Kernel kernel : supported_kernels()) {
        one_congruence(3, 1, kernel);  // the tables, built once and not counted below
        for (const Case& c : cases) {
            // The longest transforms take a second or more: only for the kernel the program runs,
            // and not for the baseline ones (several seconds, minutes under an emulator).
            if (c.r > 110000 && (kernel != transform::best_kernel() || kernel == Kernel::portable ||
                                 kernel == Kernel::scalar64))
                continue;
            SCOPED_TRACE(testing::Message()
                         << transform::kernel_name(kernel) << " n=" << c.n << " r=" << c.r);
            const std::size_t measured = heap_peak_of([&] { one_congruence(c.n, c.r, kernel); });
            const std::uint64_t estimated = memory::estimate(c.n, c.r, kernel).per_thread;
            EXPECT_LE(measured, estimated);
            // Besides the heap, the estimate holds the worker's own pages, which the heap count
            // does not see.
            EXPECT_LE(estimated, measured * 1.6 + memory::thread_ram);
        }
    }
}

// 2^bits - minus in limbs, for 1 <= minus < 2^64: all ones but the top limb's bits above `bits`,
// less minus - 1 in the low limb, which borrows nothing.
std::vector<std::uint64_t> wide_modulus(unsigned bits, std::uint64_t minus) {
    std::vector<std::uint64_t> n((bits + 63) / 64, ~std::uint64_t{0});
    if (bits % 64 != 0) n.back() >>= 64 - bits % 64;
    n.front() -= minus - 1;
    return n;
}

// Extra primes' root tables come with the first ring that needs them, counted with the shared
// ones; after them a wide worker's heap is its ring, its buffers and the planes of its operand.
TEST(MemoryEstimate, WideModuliBoundTheHeapOfOneWorkerClosely) {
    struct Case {
        unsigned bits;
        std::uint64_t minus;
        std::uint32_t r;
    };
    const Case cases[] = {
        {89, 1, 1000}, {89, 1, 20011}, {127, 1, 5003}, {255, 19, 300}, {305, 1, 64}};
    for (const Kernel kernel : supported_kernels()) {
        // Every prime's tables, built once and not counted below.
        const std::vector<std::uint64_t> widest = wide_modulus(305, 1);
        const std::size_t first = heap_peak_of([&] {
            ring::PowerRing ring(widest, 3, kernel);
            (void)ring.congruence_holds(2);
        });
        const memory::Estimate all = memory::estimate(widest, 3, kernel);
        EXPECT_LE(first, all.shared_address_space + all.per_thread);
        EXPECT_GT(all.shared_address_space,
                  memory::estimate(18446744073709551557u, 3, kernel).shared_address_space);
        for (const Case& c : cases) {
            // The longer ones for the kernel the program runs only, as above, and none under an
            // emulator.
            if (c.r > 1000 && (kernel != transform::best_kernel() || kernel == Kernel::portable))
                continue;
#if defined(AKS_EMULATED)
            if (c.r > 300) continue;
#endif
            SCOPED_TRACE(testing::Message() << transform::kernel_name(kernel) << " 2^" << c.bits
                                            << " - " << c.minus << " r=" << c.r);
            const std::vector<std::uint64_t> n = wide_modulus(c.bits, c.minus);
            const std::size_t measured = heap_peak_of([&] {
                ring::PowerRing ring(n, c.r, kernel);
                (void)ring.congruence_holds(2);
            });
            const std::uint64_t estimated = memory::estimate(n, c.r, kernel).per_thread;
            EXPECT_LE(measured, estimated);
            EXPECT_LE(estimated, measured * 1.6 + memory::thread_ram);
        }
    }
}

#if defined(AKS_HAVE_GMP)
// GMP's own allocations, counted with the others while `f` runs.
void count_allocated(std::size_t size) {
    const std::size_t now = live_bytes.fetch_add(size) + size;
    std::size_t seen = peak_bytes.load();
    while (now > seen && !peak_bytes.compare_exchange_weak(seen, now)) {
    }
}
void* gmp_allocate(std::size_t size) {
    count_allocated(size);
    return std::malloc(size);
}
void* gmp_reallocate(void* p, std::size_t old_size, std::size_t size) {
    live_bytes.fetch_sub(old_size);
    count_allocated(size);
    return std::realloc(p, size);
}
void gmp_free(void* p, std::size_t size) {
    live_bytes.fetch_sub(size);
    std::free(p);
}

// Beyond the squares of the Chinese remainder theorem (and at a short r) the ring's squares are
// GMP's: its buffers and GMP's scratch bound the heap closely, with no shared tables.
TEST(MemoryEstimate, KroneckerSquaresBoundTheHeapOfOneWorkerClosely) {
    struct Case {
        unsigned bits;
        std::uint32_t r;
    };
    const Case cases[] = {{130, 13}, {521, 5}, {1024, 5}, {4160, 101}, {4500, 500}};
    void* (*old_allocate)(std::size_t);
    void* (*old_reallocate)(void*, std::size_t, std::size_t);
    void (*old_free)(void*, std::size_t);
    mp_get_memory_functions(&old_allocate, &old_reallocate, &old_free);
    mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "2^" << c.bits << " - 1, r=" << c.r);
        const std::vector<std::uint64_t> n = wide_modulus(c.bits, 1);
        ASSERT_TRUE(ring::kronecker_for(n, c.r));
        // The element is r long, and its square the longest, from the 13th square on.
        const std::size_t measured = heap_peak_of([&] {
            ring::PowerRing ring(n, c.r);
            int squares = 0;
            (void)ring.congruence_holds(2, [&] { return ++squares > 16; });
        });
        const memory::Estimate e = memory::estimate(n, c.r);
        EXPECT_EQ(e.shared, 0u);
        EXPECT_LE(measured, e.per_thread);
        EXPECT_LE(e.per_thread, measured * 1.6 + memory::thread_ram);
    }
    mp_set_memory_functions(old_allocate, old_reallocate, old_free);
}
#endif

// Beyond the primes' own lift, a squarer over many one-word primes: the shared tables (those of a
// ring of such a modulus, or with IFMA the residue primes') are built by a first ring and not
// counted here, and the worker's heap is its ring, the constants and residues of every prime and
// their squarers' or the transform's buffers.
TEST(MemoryEstimate, SquaresJoinedByTheChineseRemainderTheoremBoundTheHeapClosely) {
    struct Case {
        unsigned bits;
        std::uint32_t r;
    };
    const Case cases[] = {{521, 41}, {521, 800}, {1024, 2003}, {4096, 101}};
    for (const Kernel kernel : supported_kernels()) {
        one_congruence(transform::crt_primes().front(), 2003, kernel);  // the tables
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << transform::kernel_name(kernel) << " 2^" << c.bits << " - 1, r=" << c.r);
            const std::vector<std::uint64_t> n = wide_modulus(c.bits, 1);
            ASSERT_FALSE(ring::kronecker_for(n, c.r));
            (void)ring::PowerRing(n, c.r, kernel);  // the shared tables
            const std::size_t measured = heap_peak_of([&] {
                ring::PowerRing ring(n, c.r, kernel);
                int squares = 0;
                (void)ring.congruence_holds(2, [&] { return ++squares > 16; });
            });
            const std::uint64_t estimated = memory::estimate(n, c.r, kernel).per_thread;
            EXPECT_LE(measured, estimated);
            EXPECT_LE(estimated, measured * 1.6 + memory::thread_ram);
        }
    }
}

// Without a kernel the estimate holds every candidate the ring may measure and pick, and the
// measurement itself, which the first ring of a class runs before it allocates its own buffers.
TEST(MemoryEstimate, WithoutAKernelHoldsTheMeasurementAndEveryCandidate) {
    const std::uint64_t n = 2305843009213693951;
    const std::uint32_t r = 30011;
    const memory::Estimate e = memory::estimate(n, r);
    for (const Kernel kernel : transform::candidates(r)) {
        SCOPED_TRACE(transform::kernel_name(kernel));
        const memory::Estimate one = memory::estimate(n, r, kernel);
        EXPECT_GE(e.shared, one.shared);
        EXPECT_GE(e.per_thread, one.per_thread);
        EXPECT_GE(e.shared_address_space, one.shared_address_space);
        EXPECT_GE(e.per_thread_address_space, one.per_thread_address_space);
    }
    const std::size_t measured = heap_peak_of([&] {
        ring::PowerRing ring(n, r);
        (void)ring.congruence_holds(2);
    });
    EXPECT_LE(measured, e.shared_address_space + e.per_thread);
}

// The same above 2^64, where the candidates measure at a short length and only the one picked
// fills its tables as far as r: never less than any one kernel's estimate, and well short of every
// candidate's tables filled for r.
TEST(MemoryEstimate, WideWithoutAKernelHoldsEveryCandidate) {
    const std::vector<std::uint64_t> n = wide_modulus(127, 1);
    const std::uint32_t r = 1032419;
    const memory::Estimate e = memory::estimate(n, r);
    std::uint64_t all_filled = 0;
    for (const Kernel kernel : transform::candidates(r)) {
        SCOPED_TRACE(transform::kernel_name(kernel));
        const memory::Estimate one = memory::estimate(n, r, kernel);
        EXPECT_GE(e.shared, one.shared);
        EXPECT_GE(e.per_thread, one.per_thread);
        EXPECT_GE(e.shared_address_space, one.shared_address_space);
        all_filled += one.shared;
    }
    if (transform::candidates(r).size() > 1) {
        EXPECT_LT(e.shared, all_filled);
    }
}

TEST(MemoryEstimate, ThreadsThatFitTheTighterOfRamAndAddressSpace) {
    const memory::Estimate e{100, 30, 1000, 200};
    const unsigned all = std::numeric_limits<unsigned>::max();
    struct Case {
        std::optional<std::uint64_t> physical, address_space;
        unsigned threads;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, all},            // nothing known limits them
        {190, std::nullopt, 3},                       // (190 - 100) / 30
        {189, std::nullopt, 2},                       // one byte short of the third
        {100, std::nullopt, 0},                       // the tables alone
        {99, std::nullopt, 0},                        // not even the tables
        {std::nullopt, 1800, 4},                      // (1800 - 1000) / 200
        {190, 1399, 1},                               // the address space binds
        {130, 1800, 1},                               // RAM binds
        {std::nullopt, 999, 0},                       // the tables' address space does not fit
        {std::uint64_t{1} << 62, std::nullopt, all},  // more than an unsigned counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.physical.value_or(0) << " " << c.address_space.value_or(0));
        EXPECT_EQ(memory::threads_that_fit(e, {c.physical, c.address_space}), c.threads);
    }
}

TEST(MemoryEstimate, MegabytesRoundUpToATenth) {
    EXPECT_EQ(memory::megabytes(0), "0.0 MB");
    EXPECT_EQ(memory::megabytes(1), "0.1 MB");
    EXPECT_EQ(memory::megabytes(100000), "0.1 MB");
    EXPECT_EQ(memory::megabytes(100001), "0.2 MB");
    EXPECT_EQ(memory::megabytes(41943040), "42.0 MB");
    EXPECT_EQ(memory::megabytes(123456789012), "123456.8 MB");
}

TEST(SystemText, Fields) {
    const char* meminfo =
        "MemTotal:       24683540 kB\n"
        "MemFree:        20000000 kB\n"
        "MemAvailable:   24418824 kB\n";
    const char* status = "Name:\taks\nVmPeak:\t  300000 kB\nVmSize:\t  123456 kB\n";
    const char* stat = "total_inactive_file 8192\ninactive_file_x 1\ninactive_file 4096\n";
    struct Case {
        const char* text;
        const char* key;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {meminfo, "MemAvailable:", std::uint64_t{24418824} * 1024},
        {meminfo, "MemTotal:", std::uint64_t{24683540} * 1024},
        {meminfo, "Mem", std::nullopt},  // a key is a whole first word
        {meminfo, "SwapFree:", std::nullopt},
        {status, "VmSize:", std::uint64_t{123456} * 1024},  // tabs, and a key seen inside a line
        {stat, "inactive_file", 4096},                      // not total_, not _x
        {stat, "total_inactive_file", 8192},
        {"MemAvailable:   12a kB\n", "MemAvailable:", std::nullopt},
        {"MemAvailable:\n", "MemAvailable:", std::nullopt},
        {"inactive_file 18446744073709551615", "inactive_file", ~std::uint64_t{0}},
        {"x 18014398509481984 kB", "x", std::nullopt},  // 2^54 kB overflows
        {"", "x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " in " << c.text);
        EXPECT_EQ(memory::parse::field(c.text, c.key), c.value);
    }
}

TEST(SystemText, CgroupValues) {
    using memory::parse::cgroup_value;
    EXPECT_EQ(cgroup_value("1073741824\n"), 1073741824u);
    EXPECT_EQ(cgroup_value("0\n"), 0u);
    EXPECT_EQ(cgroup_value("max\n"), std::nullopt);                  // v2: no limit
    EXPECT_EQ(cgroup_value("9223372036854771712\n"), std::nullopt);  // v1: no limit
    EXPECT_EQ(cgroup_value(""), std::nullopt);                       // the file is missing
    EXPECT_EQ(cgroup_value("12 34\n"), std::nullopt);
}

TEST(SystemText, CgroupPathsOfUnifiedHybridAndV1) {
    using memory::parse::cgroup_paths;
    const auto unified = cgroup_paths("0::/user.slice/user-1000.slice/session-2.scope\n");
    EXPECT_EQ(unified.unified, "/user.slice/user-1000.slice/session-2.scope");
    EXPECT_EQ(unified.memory_v1, std::nullopt);

    const auto hybrid =
        cgroup_paths("9:name=systemd:/\n4:memory:/process_api/e319dc7d\n2:cpu,cpuacct:/x\n0::/\n");
    EXPECT_EQ(hybrid.unified, "/");
    EXPECT_EQ(hybrid.memory_v1, "/process_api/e319dc7d");

    const auto v1 = cgroup_paths("5:blkio:/a\n3:cpuset,memory:/docker/a:b\n2:memory_x:/no\n");
    EXPECT_EQ(v1.unified, std::nullopt);
    EXPECT_EQ(v1.memory_v1, "/docker/a:b");  // a colon in the path, the controller in a list
}

TEST(SystemText, CgroupMountsAndDirectories) {
    using memory::parse::cgroup_directory;
    using memory::parse::cgroup_mounts;
    using memory::parse::Mount;
    const auto hybrid = cgroup_mounts(
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "36 32 0:33 /docker/abc /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup "
        "rw,memory\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n");
    ASSERT_TRUE(hybrid.unified && hybrid.memory_v1);
    EXPECT_EQ(hybrid.unified->point, "/sys/fs/cgroup/unified");
    EXPECT_EQ(hybrid.unified->root, "/");
    EXPECT_EQ(hybrid.memory_v1->point, "/sys/fs/cgroup/memory");
    EXPECT_EQ(hybrid.memory_v1->root, "/docker/abc");
    const auto v2 = cgroup_mounts(
        "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n");
    EXPECT_EQ(v2.unified->point, "/sys/fs/cgroup");
    EXPECT_EQ(v2.memory_v1, std::nullopt);
    EXPECT_FALSE(cgroup_mounts("30 23 0:26 / /x rw - cgroup\n").memory_v1);  // cut short

    const Mount top{"/", "/sys/fs/cgroup"}, container{"/docker/abc", "/sys/fs/cgroup/memory"};
    struct Case {
        const Mount& mount;
        const char* path;
        std::optional<std::string> directory;
    };
    const Case cases[] = {
        {top, "/user.slice/a.scope", "/sys/fs/cgroup/user.slice/a.scope"},
        {top, "/", "/sys/fs/cgroup"},
        {container, "/docker/abc", "/sys/fs/cgroup/memory"},
        {container, "/docker/abc/", "/sys/fs/cgroup/memory"},
        {container, "/docker/abc/sub", "/sys/fs/cgroup/memory/sub"},
        {container, "/docker/abcd", std::nullopt},  // not under the mount's root
        {container, "/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cgroup_directory(c.mount, c.path), c.directory);
    }
}

#if defined(__linux__) && !defined(AKS_EMULATED)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AKS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define AKS_ASAN 1
#endif

std::uint64_t proc_field(const char* file, const char* key) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return memory::parse::field(text.str(), key).value_or(0);
}

#if !defined(AKS_ASAN)
// The resident pages a worker adds, which the heap count cannot show: after a first search, glibc
// takes the smaller transform buffers from the thread's arena, whose freed holes stay resident. A
// worker of a second search is measured from its own thread while its ring is alive.
TEST(MemoryEstimate, PerThreadBoundsTheResidentPagesOfALaterWorker) {
    const Kernel kernel = transform::best_kernel();
    const std::uint64_t n = 2147483647;
    const std::uint32_t r = 61547;
    // The first search, on this thread, so that the worker below gets an arena of its own: one
    // that an ended thread left would have its pages resident already.
    one_congruence(n, r, kernel);
    const std::uint64_t before = proc_field("/proc/self/status", "VmRSS:");
    std::uint64_t during = 0;
    std::thread([&] {
        ring::PowerRing ring(n, r, kernel);
        (void)ring.congruence_holds(2);
        during = proc_field("/proc/self/status", "VmRSS:");
    }).join();
    const std::uint64_t added = during - std::min(during, before);
    const std::uint64_t estimated = memory::estimate(n, r, kernel).per_thread;
    EXPECT_LE(added, estimated);
    EXPECT_GE(added * 1.6, estimated);
}
#endif

// The system's own figures, in bytes: RAM up to what the machine has, and under a lowered
// RLIMIT_AS the room left below it.
TEST(Headroom, ReadsThisSystem) {
    const memory::Headroom before = memory::headroom();
    ASSERT_TRUE(before.physical.has_value());
    EXPECT_GT(*before.physical, 0u);
    EXPECT_LE(*before.physical, proc_field("/proc/meminfo", "MemTotal:"));
#if defined(AKS_ASAN)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow and wants room for more";
#else
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    if (saved.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "run under a limit already";
    std::ifstream in("/proc/self/status");
    std::ostringstream status;
    status << in.rdbuf();
    const std::uint64_t mapped = memory::parse::field(status.str(), "VmSize:").value();
    rlimit lowered = saved;
    lowered.rlim_cur = mapped + 256 * mib;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    const memory::Headroom under = memory::headroom();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_TRUE(under.address_space.has_value());
    EXPECT_LE(*under.address_space, 256 * mib);
    EXPECT_GE(*under.address_space, 240 * mib);
#endif
}
#endif

}  // namespace
