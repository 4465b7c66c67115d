# shellcheck shell=bash disable=SC2034
# The build settings of one kernel's level code for the harnesses that compile it themselves
# (ab_levels.sh, level_tiers.sh), sourced by them. level_kernel SCRIPT KERNEL sets `ops` (its Ops
# header in src/transform), `flags` (its instruction set), `alias` (where its Ops have another
# name), `family` (30 or 50), or exits 2 with a message naming SCRIPT where there is no such kernel
# or this CPU lacks its instructions. (The settings are for the caller, hence SC2034.)
level_kernel() {
    local script=$1 need
    kernel=$2 family=30 flags=() alias=()
    case $kernel in
        avx2) ops=ops_avx2-inl.hpp flags=(-mavx2) need=avx2 ;;
        avx512) ops=ops_avx512-inl.hpp flags=(-mavx512f) need=avx512f ;;
        ifma) ops=ops_ifma-inl.hpp flags=(-mavx512f -mavx512ifma) need=avx512ifma family=50 ;;
        portable) ops=ops_sse2-inl.hpp alias=(-DAB_OPS=Sse2Ops) need=sse2 ;;
        scalar64) ops=ops_scalar64-inl.hpp family=50 need= ;;
        *)
            echo "$script: no kernel '$kernel'; take avx2, avx512, ifma, portable or scalar64" >&2
            exit 2
            ;;
    esac
    if [[ -n $need ]] && ! grep -qw "$need" /proc/cpuinfo 2>/dev/null; then
        echo "$script: this CPU has no $need, which the $kernel kernel needs" >&2
        exit 2
    fi
}
