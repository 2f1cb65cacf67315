#!/usr/bin/env bash
# Builds nert and runs every test: the release build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer and, with clang, under
# ThreadSanitizer; the Windows cross-build; with clang, the fuzz targets. The
# last line names each optional step it skipped for want of its tools, and why.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
. "$top/tools/packages.sh"

# The packages without which nothing can be tested: root installs them,
# anyone else is told how.
read -ra need <<<"$(missing_packages $REQUIRED_PACKAGES)"
if [ ${#need[@]} -gt 0 ]; then
  if can_install_packages; then
    echo "== installing ${need[*]}"
  fi
  if ! can_install_packages || ! install_packages "${need[@]}"; then
    sudo=sudo
    [ "$(id -u)" -ne 0 ] || sudo=
    echo "tools/run-tests.sh needs ${need[*]}; install them with:" >&2
    echo "  ${sudo:+$sudo }apt-get install -y ${need[*]}" >&2
    exit 1
  fi
fi

# The optional steps skipped for want of their tools, each with why: the
# last line names them again, as the messages between are easily missed.
skipped=()

# Runs one build's tests; those that skip themselves (status 77, or a unit
# test that cannot be arranged here) join the skipped list under `label`.
run_ctest() {
  local label=$1 log names
  shift
  log=$(mktemp)
  if ! ctest "$@" | tee "$log"; then
    rm -f "$log"
    return 1
  fi
  names=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | paste -sd' ')
  rm -f "$log"
  [ -z "$names" ] || skipped+=("$label tests $names")
}

# True when clang can build with ThreadSanitizer (its runtime is a package
# of its own).
tsan_ready() {
  command -v clang++ >/dev/null || return 1
  local probe ok=0
  probe=$(mktemp -d)
  echo 'int main() { return 0; }' >"$probe/probe.cpp"
  clang++ -fsanitize=thread "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null || ok=1
  rm -rf "$probe"
  return $ok
}

echo "== release build and tests"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DNERT_TESTS=ON >/dev/null
cmake --build "$top/build" -j "$jobs"
run_ctest release --test-dir "$top/build" -j "$jobs" --output-on-failure
prefix=$(mktemp -d)
cmake --install "$top/build" --prefix "$prefix" >/dev/null
installed=0
[ -x "$prefix/bin/nert" ] && [ -x "$prefix/bin/nert-tables" ] || installed=1
rm -rf "$prefix"
[ "$installed" -eq 0 ] || { echo "install: nert and nert-tables not in bin/"; exit 1; }

echo "== sanitizer build and tests"
cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DNERT_SANITIZE=ON \
      -DNERT_TESTS=ON >/dev/null
cmake --build "$top/build-sanitize" -j "$jobs"
run_ctest sanitizer --test-dir "$top/build-sanitize" -j "$jobs" --output-on-failure

# The worker threads under ThreadSanitizer: any race report fails the run.
if tsan_ready; then
  echo "== thread-sanitizer build and tests"
  CXX=clang++ cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNERT_TSAN=ON -DNERT_TESTS=ON >/dev/null
  cmake --build "$top/build-tsan" -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
      run_ctest thread-sanitizer --test-dir "$top/build-tsan" -j "$jobs" --output-on-failure
else
  echo "== thread-sanitizer build skipped: clang with its runtimes is not installed" \
       "($CLANG_PACKAGES)"
  skipped+=("ThreadSanitizer (no clang with its runtimes)")
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "== windows cross-build"
  cmake -S "$top" -B "$top/build-windows" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
  cmake --build "$top/build-windows" -j "$jobs" --target nert nert-tables nert-stop-check \
      nert-in-place-check
  if command -v wine >/dev/null; then
    echo "== windows parity (under wine)"
    "$top/tools/windows-parity.sh" "$top/build" "$top/build-windows"
  else
    echo "== windows parity skipped: wine is not installed ($WINE_PACKAGES)"
    skipped+=("Windows parity (no wine)")
  fi
else
  echo "== windows cross-build skipped: mingw-w64 is not installed ($MINGW_PACKAGES)"
  skipped+=("Windows build and parity (no mingw-w64)")
fi
# Last: the fuzz targets under the sanitizers, NERT_FUZZ_SECONDS each (60).
# They skip themselves without clang, saying why on a line of their own.
fuzz_log=$(mktemp)
if ! "$top/fuzz/run-fuzzers.sh" "${NERT_FUZZ_SECONDS:-60}" | tee "$fuzz_log"; then
  rm -f "$fuzz_log"
  exit 1
fi
why=$(sed -n 's/^== fuzzing skipped: //p' "$fuzz_log")
rm -f "$fuzz_log"
[ -z "$why" ] || skipped+=("fuzzing (${why% (*})")

if [ ${#skipped[@]} -eq 0 ]; then
  echo "== all tests passed"
else
  summary=$(printf ', %s' "${skipped[@]}")
  echo "== all tests passed; skipped: ${summary:2}"
fi
