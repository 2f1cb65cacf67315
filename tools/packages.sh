# The Debian packages the tests use, sourced by tools/run-tests.sh and .ci/run.

# Without these no test runs: the build, the unit tests and the end-to-end tests.
REQUIRED_PACKAGES="cmake make g++ python3 libgtest-dev"
# Each optional step is skipped without its packages: ThreadSanitizer and the
# fuzz targets (clang and its runtimes), the Windows cross-build (mingw-w64)
# and the comparison of its tables under wine; and the one test that writes
# tables on a full xfs (as root) without xfsprogs.
CLANG_PACKAGES="clang libclang-rt-dev"
MINGW_PACKAGES="g++-mingw-w64-x86-64"
WINE_PACKAGES="wine wine64"
XFS_PACKAGES="xfsprogs"

# True when this machine lacks what the package provides.
package_missing() {
  case $1 in
    libgtest-dev) [ ! -f /usr/include/gtest/gtest.h ] ;;
    clang) ! command -v clang++ >/dev/null ;;
    # The fuzzer's and ThreadSanitizer's runtimes.
    libclang-rt-dev)
      [ -z "$(find /usr/lib/llvm-* -name 'libclang_rt.fuzzer-*.a' 2>/dev/null | head -1)" ] ||
        [ -z "$(find /usr/lib/llvm-* -name 'libclang_rt.tsan-*.a' 2>/dev/null | head -1)" ] ;;
    g++-mingw-w64-x86-64) ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ;;
    wine64) [ ! -x /usr/lib/wine/wine64 ] ;;
    xfsprogs) [ ! -x /usr/sbin/mkfs.xfs ] && [ ! -x /sbin/mkfs.xfs ] ;;
    *) ! command -v "$1" >/dev/null ;;
  esac
}

# The packages named that this machine lacks, on one line.
missing_packages() {
  local missing=() p
  for p in "$@"; do
    if package_missing "$p"; then missing+=("$p"); fi
  done
  echo "${missing[*]}"
}

# Installs the packages named with apt-get; only root on a machine with
# apt-get can.
can_install_packages() {
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null
}
install_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}
