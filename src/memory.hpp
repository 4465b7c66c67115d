// How much memory a congruence search takes, and how much more this process may take, so that the
// number of worker threads can be capped to what fits.
//
// The estimate follows the allocations of the ring and the squarer (ring.cpp, squarer.cpp,
// tables.cpp) term by term, as an upper bound of the heap; it holds for the resident pages where
// large blocks are mapped on their own (map_large_blocks), as the programs have them. The headroom
// is what the system tells: for RAM the memory cgroup's limit less its use (v2, or v1) and
// MemAvailable; for address space the limit of ulimit -v (RLIMIT_AS) less what the process has
// mapped. The two are kept apart: the root tables are allocated whole but filled only as far as r
// needs, and a thread reserves a stack and a malloc arena that cost address space but hardly any
// RAM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transform/squarer.hpp"

namespace memory {

// Bytes a congruence search at this n and r takes, counted as if the process had not yet built the
// root tables.
struct Estimate {
    std::uint64_t shared;      // RAM of the process-wide root tables, as far as r fills them
    std::uint64_t per_thread;  // RAM of one worker's ring and squarer at their peak
    std::uint64_t shared_address_space;      // the root tables, allocated whole
    std::uint64_t per_thread_address_space;  // per_thread, the thread's stack and malloc arena
    std::uint64_t process = 0;               // RAM and address space of the rest of the process
};

// Gives every heap block of large_block bytes or more a mapping of its own, returned to the system
// when it is freed: glibc's mmap threshold fixed there, where by default it rises to the largest
// block freed so far, after which a worker's buffers come from its thread's arena and the ones it
// outgrew stay resident as holes (a third more than its heap at 2^89 - 1 measured). Called first
// thing by a program that relies on the estimate; nothing without glibc.
inline constexpr std::uint64_t large_block = std::uint64_t{1} << 20;
void map_large_blocks();

// RAM a worker takes besides its ring and squarer: the pages of its stack, its thread-local state
// and its new malloc arena that it touches (about 100 KiB measured with glibc 2.36), and the
// kernel's stack of the thread (16 KiB), which a memory cgroup counts too.
inline constexpr std::uint64_t thread_ram = std::uint64_t{272} << 10;

// RAM the process takes during a search besides its workers and the tables, counted with the
// shared part: the small blocks the kernel's measurement and the first ring leave resident in
// their arenas, the main thread's bookkeeping (the progress, a checkpoint's state) and GMP's
// blocks; measured at 0.7 to 3.6 MB from 2^61 - 1 to 2^160 - 47 (bench/memory.sh).
inline constexpr std::uint64_t process_ram = std::uint64_t{6} << 20;

// 2 <= n < 2^64, 1 <= r <= transform::max_r; the kernel the squarers would run, or none for the
// one a ring measures (transform::kernel_for): the estimate then holds whichever of the candidates
// it picks, and the measurement, without running it. The RAM counts the page tables that map it
// (8 bytes per 4 KiB page), which a memory cgroup counts too; process_ram is `process`.
Estimate estimate(std::uint64_t n, std::uint32_t r,
                  std::optional<transform::Kernel> kernel = std::nullopt);
// The same for any n >= 2 in little-endian 64-bit limbs without leading zero limbs (beyond
// transform::max_bits(r) bits only with GMP, as ring::PowerRing).
Estimate estimate(std::span<const std::uint64_t> n, std::uint32_t r,
                  std::optional<transform::Kernel> kernel = std::nullopt);

// How many more bytes this process may take; nullopt where no limit is known.
struct Headroom {
    std::optional<std::uint64_t> physical, address_space;
};

Headroom headroom();

// The most worker threads whose memory, with the shared part and the process's, fits the
// headroom; 0 when not even one does, and the largest unsigned when nothing limits them.
unsigned threads_that_fit(const Estimate& e, const Headroom& h);

// Bytes in megabytes (10^6) with one decimal, rounded up: "12.4 MB".
std::string megabytes(std::uint64_t bytes);

// The readers of the system's text, on strings so that tests can feed them.
namespace parse {

// The number after `key` at the start of a line ("MemAvailable:" of /proc/meminfo, "VmSize:" of
// /proc/self/status, "inactive_file" of memory.stat), times 1024 when followed by "kB".
std::optional<std::uint64_t> field(std::string_view text, std::string_view key);

// A cgroup limit or usage file: a number, or nullopt for "max" (v2's no limit), for v1's no limit
// (a number near 2^63) and for anything unreadable.
std::optional<std::uint64_t> cgroup_value(std::string_view text);

// The process's cgroup paths from /proc/self/cgroup: the unified one ("0::/path") and the one of
// v1's memory controller ("4:memory:/path").
struct CgroupPaths {
    std::optional<std::string> unified, memory_v1;
};
CgroupPaths cgroup_paths(std::string_view proc_self_cgroup);

// Where the hierarchies are mounted, from /proc/self/mountinfo: the mount point and which cgroup
// is its root (not "/" when the process sees a container's part of the hierarchy).
struct Mount {
    std::string root, point;
};
struct CgroupMounts {
    std::optional<Mount> unified, memory_v1;
};
CgroupMounts cgroup_mounts(std::string_view mountinfo);

// The directory of cgroup `path` under `mount`, or nullopt when the mount does not show it.
std::optional<std::string> cgroup_directory(const Mount& mount, std::string_view path);

}  // namespace parse

}  // namespace memory
