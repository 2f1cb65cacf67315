#!/usr/bin/env bash
# Builds nert (release) and prints its performance figures: a 500-residue
# protein against a full-size 23,999-triplet database. Extra arguments go to
# nert-bench (--residues N, --triplets N, --runs N, --threads N).
# Needs a C++17 compiler and CMake only: the tests are not built, in a build
# folder of its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNERT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target nert nert-bench >/dev/null
exec "$build/nert-bench" "$@"
