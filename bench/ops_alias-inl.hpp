// Included by the level harnesses (ab_levels.cpp, level_tiers.cpp) after a kernel's Ops header:
// where that header names its Ops otherwise (the portable kernel's Sse2Ops), AB_OPS names them,
// and the level code finds them as Ops.
#if defined(AB_OPS)
namespace {
using Ops = AB_OPS;
}  // namespace
#endif
