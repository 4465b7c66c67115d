# shellcheck shell=bash
# The packages this project needs on Debian/Ubuntu, and the one step that installs those that are
# missing. Sourced by run.sh, test.sh, bench/compare.sh and .ci/run:
#   . scripts/deps.sh
#   aks_install PACKAGE...               installs those of PACKAGE... that are not installed yet
#   aks_generator_package DIR [ARGS...]  make or ninja-build, whichever DIR's CMake generator needs
# Nothing is run when everything is there. Otherwise apt-get installs what is missing (after
# apt-get update when the package lists are empty), as root, else through sudo; with neither it
# stops and prints the command to run. Without dpkg (not Debian/Ubuntu) nothing is checked.

# shellcheck disable=SC2034  # the lists are used by the scripts that source this file
{
    # The program: a C++20 compiler, CMake (plus make or ninja-build, see below) and GMP for N
    # from 2^64 up.
    AKS_BUILD_PACKAGES=(g++ cmake libgmp-dev)
    # The tests (GoogleTest), the benchmarks (Google Benchmark; NTL and FLINT for the yardsticks
    # bench/ntl_congruence and bench/flint_congruence), OpenMPI for aks_mpi and its tests under
    # mpiexec, help2man for the manual pages, and Python for the test that parses the JSON output.
    AKS_TEST_PACKAGES=(libgtest-dev libbenchmark-dev libntl-dev libflint-dev libopenmpi-dev
        openmpi-bin help2man python3)
    # The Debian packages (cpack -G DEB): file, which CPack runs on every file it packs, and
    # dpkg-dev, whose dpkg-shlibdeps finds the programs' library dependencies.
    AKS_PACKAGING_PACKAGES=(file dpkg-dev)
    # CI only: clang and libFuzzer, clang-tidy, the Windows and aarch64 cross compilers, wine and
    # qemu-user to run their output, git for the run in a fresh clone, debootstrap for the Debian
    # package installed into a clean root, lintian for its check, and pkg-config for the library's
    # file.
    AKS_CI_PACKAGES=(clang libclang-rt-14-dev clang-tidy g++-mingw-w64-x86-64-posix wine
        g++-aarch64-linux-gnu qemu-user git debootstrap lintian pkg-config)
}

# The build tool CMake will call for DIR: Ninja when asked for (CMAKE_GENERATOR, -G in ARGS, or
# DIR's cache), else the default, Unix Makefiles.
aks_generator_package() {
    local dir=$1 generator=${CMAKE_GENERATOR:-}
    shift
    if [ -f "$dir/CMakeCache.txt" ]; then
        generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
    fi
    case "$generator $*" in
    *Ninja*) echo ninja-build ;;
    *) echo make ;;
    esac
}

# Prints those of the packages given that dpkg does not have installed, one per line.
aks_missing() {
    command -v dpkg-query >/dev/null || return 0
    local installed
    # One query for all; unknown names only go to stderr.
    installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
        awk '$NF == "installed" { print $1 }') || true
    local pkg
    for pkg in "$@"; do
        grep -qxF "$pkg" <<<"$installed" || echo "$pkg"
    done
}

# apt-get without questions, through the caller's as_root (sudo or nothing).
aks_apt() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300 "$@"
}

aks_install() {
    local missing
    mapfile -t missing < <(aks_missing "$@")
    [ ${#missing[@]} -gt 0 ] || return 0

    local install="apt-get install -y --no-install-recommends ${missing[*]}" update=""
    # A fresh system (e.g. a container image) has no package lists yet.
    compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null || update="apt-get update && "
    local -a as_root=()
    if ! command -v apt-get >/dev/null; then
        echo "Missing packages: ${missing[*]} (and no apt-get to install them)" >&2
        exit 1
    elif [ "$EUID" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing packages: ${missing[*]}. Install them as root, then run this again:" >&2
            echo "  $update$install" >&2
            exit 1
        fi
        as_root=(sudo)
    fi

    echo "Installing ${missing[*]} ..." >&2
    # apt and the packages' scripts must not take the caller's standard input (run.sh passes it on
    # to the program), and their output goes to stderr, away from the program's.
    if ! {
        if [ -n "$update" ]; then aks_apt update; fi
        # Stale lists name versions the mirror no longer has: refresh them once and try again.
        aks_apt install -y --no-install-recommends "${missing[@]}" ||
            { aks_apt update && aks_apt install -y --no-install-recommends "${missing[@]}"; }
    } </dev/null >&2; then
        echo "Could not install ${missing[*]}; as root, run:" >&2
        echo "  apt-get update && $install" >&2
        exit 1
    fi
}
