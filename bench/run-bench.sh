#!/usr/bin/env bash
# Builds nert (release) and prints its performance figures: a 500-residue
# protein against a full-size 23,999-triplet database. Extra arguments go to
# nert-bench (--residues N, --triplets N, --runs N, --threads N).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j "$(nproc 2>/dev/null || echo 4)" --target nert nert-bench >/dev/null
exec "$top/build/nert-bench" "$@"
