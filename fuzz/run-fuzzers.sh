#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time, all at once.
# Fails when any target finds a crash, a sanitizer report, a broken property
# or a hang; the input that did it is kept in the build folder's artifacts/.
#
#   fuzz/run-fuzzers.sh [seconds per target (default 60)] [target ...]
#
# Targets: table (table reader and writer), structure (structure files),
# command_line (option splitting). NERT_FUZZ_BUILD names the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(table structure command_line)
build=${NERT_FUZZ_BUILD:-$top/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 4)

# A skip says why on a line "== fuzzing skipped: REASON", which
# tools/run-tests.sh names again on its last line.
if ! command -v clang++ >/dev/null; then
  echo "== fuzzing skipped: clang is not installed"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  > "$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "== fuzzing skipped: clang has no libFuzzer runtime (libclang-rt-dev)"
  exit 0
fi

echo "== fuzz build (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNERT_FUZZ=ON \
  -DNERT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== fuzzing ${targets[*]} for ${seconds} s each"
pids=()
for t in "${targets[@]}"; do
  corpus="$probe/corpus-$t"
  mkdir -p "$corpus"
  cp "$top/fuzz/corpus/$t/"* "$corpus/"
  "$build/fuzz/fuzz_$t" "$corpus" -dict="$top/fuzz/$t.dict" -max_total_time="$seconds" \
    -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" >"$probe/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$probe/$t.log" | tail -1)
    echo "fuzz_$t: ${runs:-?} executions, no fault"
  else
    failed=1
    echo "fuzz_$t: FAILED (input kept in $build/artifacts/)"
    tail -60 "$probe/$t.log"
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "== fuzzing passed"
