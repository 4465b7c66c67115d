// memory_estimate N [R [KERNEL]]: the memory estimate of the congruence search for N, at the r that
// the walk of stage 2 picks unless R is given, for the kernel the program would measure as fastest
// (whichever of the candidates that is: "kernel=measured") unless KERNEL names one; then the
// headroom the system leaves this process and how many workers fit it.
// bench/memory.sh reads the first line beside the peak resident size of the program.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "console.hpp"
#include "memory.hpp"
#include "transform/choice.hpp"

using namespace aks::core;

namespace {

bool read_number(std::string_view s, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc{} && end == s.data() + s.size();
}

std::string shown(const std::optional<std::uint64_t>& bytes) {
    return bytes ? memory::megabytes(*bytes) : "no limit";
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t n = 0, degree = 0;
    if (argc < 2 || argc > 4 || !read_number(argv[1], n) || n < 2 ||
        (argc >= 3 && (!read_number(argv[2], degree) || degree < 1 || degree > transform::max_r))) {
        std::cerr << "usage: memory_estimate N [R [portable|scalar64|avx2|avx512|ifma]]\n";
        return 2;
    }
    std::optional<transform::Kernel> kernel;
    if (argc == 4) {
        const auto named = transform::kernel_named(argv[3]);
        if (!named) {
            std::cerr << "memory_estimate: no kernel named " << argv[3] << "\n";
            return 2;
        }
        kernel = *named;
    }
    if (argc == 2) {
        std::ostringstream ignored;
        Choice walk{0, 0};
        if (!preliminary_stages(n, ignored, walk)) {
            std::cerr << "memory_estimate: " << n << " is composite before the congruences\n";
            return 1;
        }
        degree = static_cast<std::uint64_t>(walk.r);
    }
    const memory::Estimate e = memory::estimate(n, static_cast<std::uint32_t>(degree), kernel);
    if (!kernel && transform::candidates(degree).size() == 1)
        kernel = transform::candidates(degree).front();
    std::cout << "n=" << n << " r=" << degree
              << " kernel=" << (kernel ? transform::kernel_name(*kernel) : "measured")
              << " shared=" << e.shared << " per_thread=" << e.per_thread
              << " shared_address_space=" << e.shared_address_space
              << " per_thread_address_space=" << e.per_thread_address_space << "\n";
    const memory::Headroom h = memory::headroom();
    std::cout << "RAM: " << memory::megabytes(e.shared) << " shared, "
              << memory::megabytes(e.per_thread)
              << " per thread; address space: " << memory::megabytes(e.shared_address_space)
              << " shared, " << memory::megabytes(e.per_thread_address_space) << " per thread\n"
              << "headroom: RAM " << shown(h.physical) << ", address space "
              << shown(h.address_space) << "; threads that fit: " << memory::threads_that_fit(e, h)
              << "\n";
}
