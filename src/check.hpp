// Internal consistency checks, compiled in only where they are wanted (the sanitizer build defines
// AKS_CHECKS): a failed check names itself and aborts, so a broken invariant never turns into a
// wrong verdict there. In the other builds they cost nothing.
#pragma once

#if defined(AKS_CHECKS)
#include <cstdio>
#include <cstdlib>

#define AKS_ASSERT(condition)                                                                  \
    ((condition)                                                                               \
         ? void(0)                                                                             \
         : (std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition), \
            std::abort()))
#else
#define AKS_ASSERT(condition) void(0)
#endif
