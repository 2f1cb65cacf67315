#!/usr/bin/env bash
# Runs the Windows program (mingw build, under wine) and the Linux program on
# the demo input and compares every table they write, and the generated table
# directories, byte for byte; then runs the Windows program again over stale
# copies of its tables, which it must replace; then stops a Windows write by
# Ctrl-C and Ctrl-Break, which must leave no temporary file; then a table
# written in place and the lock of writers in place; last, a name Windows
# does not allow must fail with its own reason.
#   tools/windows-parity.sh <linux build dir> <windows build dir>
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
# wine keeps its server's socket in a directory of TMPDIR: here one inside
# the work folder, removed once the server of this prefix has stopped.
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir "$work/tmp"
export WINEPREFIX="$work/wine" WINEDEBUG=-all TMPDIR="$work/tmp"

wineboot --init >/dev/null 2>&1 || true
"$linux/nert-tables" "$work/linux-tab"
wine "$windows/nert-tables.exe" "$work/windows-tab" </dev/null
diff -r "$work/linux-tab" "$work/windows-tab"

args=(-in "$top/demo/ubiquitin.tab" -tabDir "$work/linux-tab" -ref "$top/demo/ubiquitin.pdb"
      -inTitle ubiquitin -nertAll)
mkdir -p "$work/linux-out" "$work/windows-out"
(cd "$work/linux-out" && "$linux/nert" "${args[@]}" >/dev/null 2>&1)
(cd "$work/windows-out" && wine "$windows/nert.exe" "${args[@]}" </dev/null >/dev/null 2>&1)
ls "$work/linux-out" | grep -q . || { echo "no table written"; exit 1; }
diff -r "$work/linux-out" "$work/windows-out"

# A second run over stale tables: each one is replaced as a whole (the new
# table is written beside it and moved over it), and nothing else is left.
for f in "$work/windows-out"/*; do echo stale >"$f"; done
(cd "$work/windows-out" && wine "$windows/nert.exe" "${args[@]}" </dev/null >/dev/null 2>&1) ||
  { echo "windows run over earlier tables failed"; exit 1; }
diff -r "$work/linux-out" "$work/windows-out"
# Ctrl-C and Ctrl-Break in mid-write: no temporary file stays behind.
for key in INT BREAK; do
  mkdir -p "$work/stop-$key"
  if (cd "$work/stop-$key" && wine "$windows/nert-stop-check.exe" . "$key" </dev/null >/dev/null 2>&1); then
    echo "SIG$key did not end the Windows process"; exit 1
  fi
  left=$(ls -A "$work/stop-$key" | grep '\.tmp$' || true)
  [ -z "$left" ] || { echo "SIG$key left $left"; exit 1; }
done

# A table that cannot be replaced is written where it stands; writers in
# place take turns.
mkdir -p "$work/in-place"
(cd "$work/in-place" && wine "$windows/nert-in-place-check.exe" . </dev/null >/dev/null) ||
  { echo "a table written in place on Windows: see above"; exit 1; }

# A name Windows does not allow fails with its own reason.
out=$(cd "$work/windows-out" && wine "$windows/nert.exe" "${args[@]}" -sum 'a?b.tab' </dev/null 2>&1 >/dev/null) &&
  { echo "a table named a?b.tab was reported written"; exit 1; }
grep -q $'^\tInvalid argument' <<<"$out" && ! grep -q 'Permission denied' <<<"$out" ||
  { echo "a table named a?b.tab: $out"; exit 1; }

echo "windows parity: $(ls "$work/linux-out" | wc -l) tables and $(ls "$work/linux-tab" | wc -l) generated tables identical"
