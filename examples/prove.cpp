// prove N...: each N's verdict and the stage that decided it, through the aks library.
#include <aks/aks.hpp>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        try {
            const aks::Result result = aks::prove(argv[i]);
            std::printf("%s: %s (stage %d, r=%u, %lld ms)\n", result.n.c_str(),
                        aks::to_string(result.verdict).c_str(), result.stage, result.r,
                        static_cast<long long>(result.elapsed.count()));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "prove: %s\n", error.what());
            return 2;
        }
    }
}
