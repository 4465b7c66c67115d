// memory_estimate [--form F] N [R [KERNEL]]: the memory estimate of the congruence search for N
// (a number or, with GMP, an expression such as 2^89-1), at the r that the form's stage 2 picks
// (the 2002 form's walk unless --form names another) unless R is given, for the kernel the program
// would measure as fastest (whichever of the candidates that is: "kernel=measured") unless KERNEL
// names one; then the headroom the system leaves this process and how many workers fit it.
// bench/memory.sh reads the first line beside the peak resident size of the program.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "aks/aks.hpp"
#include "memory.hpp"
#include "number.hpp"
#include "pipeline.hpp"
#include "stages.hpp"
#include "transform/choice.hpp"
#include "transform/crt_squarer.hpp"

using namespace aks::core;

namespace {

bool read_degree(std::string_view s, std::uint32_t& value) {
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc{} && end == s.data() + s.size() && value >= 1 &&
           value <= transform::max_r;
}

std::string shown(const std::optional<std::uint64_t>& bytes) {
    return bytes ? memory::megabytes(*bytes) : "no limit";
}

int usage() {
    std::cerr << "usage: memory_estimate [--form 2002|2004|fast] N [R "
                 "[portable|scalar64|avx2|avx512|ifma]]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    aks::Form form = aks::Form::aks2002;
    if (argc > 2 && std::string_view(argv[1]) == "--form") {
        const std::optional<aks::Form> named = aks::form_named(argv[2]);
        if (!named) return usage();
        form = *named;
        at = 3;
    }
    if (argc - at < 1 || argc - at > 3) return usage();
    const auto read = read_number(argv[at]);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::cerr << "memory_estimate: " << *problem << "\n";
        return 2;
    }
    const Number& x = std::get<Number>(read);
    if (x.negative || (x.magnitude.fits_u64() && x.magnitude.low() < 2)) return usage();
    std::uint32_t degree = 0;
    if (argc - at >= 2 && !read_degree(argv[at + 1], degree)) return usage();
    std::optional<transform::Kernel> kernel;
    if (argc - at == 3) {
        const auto named = transform::kernel_named(argv[at + 2]);
        if (!named) {
            std::cerr << "memory_estimate: no kernel named " << argv[at + 2] << "\n";
            return 2;
        }
        kernel = *named;
    }
    if (degree == 0) {
        Outcome o;
        try {
            o = prepare(x, 0, true, form);
        } catch (const BeyondTransforms& beyond) {
            std::cerr << "memory_estimate: " << x << " cannot be tested: " << beyond.what() << "\n";
            return 1;
        }
        if (!o.pending) {
            std::cerr << "memory_estimate: " << x << " is decided before the congruences\n";
            return 1;
        }
        degree = o.walk.r;
    }
    const Natural& n = x.magnitude;
    const memory::Estimate e = n.fits_u64() ? memory::estimate(n.low(), degree, kernel)
                                            : memory::estimate(n.limbs(), degree, kernel);
    if (!kernel && !n.fits_u64() && n.bit_length() > transform::max_bits(degree))
        kernel = transform::CrtSquarer::direct_kernel(n.limbs());
    if (!kernel && transform::candidates(degree).size() == 1)
        kernel = transform::candidates(degree).front();
    std::cout << "n=" << x << " r=" << degree
              << " kernel=" << (kernel ? transform::kernel_name(*kernel) : "measured")
              << " shared=" << e.shared << " per_thread=" << e.per_thread
              << " shared_address_space=" << e.shared_address_space
              << " per_thread_address_space=" << e.per_thread_address_space
              << " process=" << e.process << "\n";
    const memory::Headroom h = memory::headroom();
    std::cout << "RAM: " << memory::megabytes(e.shared + e.process) << " shared, "
              << memory::megabytes(e.per_thread)
              << " per thread; address space: " << memory::megabytes(e.shared_address_space)
              << " shared, " << memory::megabytes(e.per_thread_address_space) << " per thread\n"
              << "headroom: RAM " << shown(h.physical) << ", address space "
              << shown(h.address_space) << "; threads that fit: " << memory::threads_that_fit(e, h)
              << "\n";
}
