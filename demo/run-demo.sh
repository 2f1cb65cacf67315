#!/usr/bin/env bash
# Builds nert and the synthetic demo tables, then predicts the local structure
# of human ubiquitin from its backbone shifts (demo/ubiquitin.tab) and shows
# the summary table. Extra arguments are passed on to nert (e.g. -nertAll).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j "$(nproc 2>/dev/null || echo 4)" --target nert nert-tables >/dev/null
"$top/build/nert-tables" "$top/build/demo/tab"
mkdir -p "$top/build/demo/out"
cd "$top/build/demo/out"
NERT_DIR="$top/build/demo" "$top/build/nert" -in "$top/demo/ubiquitin.tab" \
    -ref "$top/demo/ubiquitin.pdb" -inTitle ubiquitin "$@"
echo
echo "== $top/build/demo/out/predNERT.tab"
cat predNERT.tab
