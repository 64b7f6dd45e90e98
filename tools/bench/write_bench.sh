#!/bin/bash
# The write of database.dat from the folders' monitors at a large library: a database.dat of TRACKS generated
# tracks (default 1000000) made by startup_bench.exe, then `startup_bench.exe write` loads it (monitoring off)
# and writes it again as the library's save does, best of five, beside its anchor in the same rounds: the same
# bytes written the same way from memory (the file's own cost). RUNS times (default 1):
#
#     tools/bench/write_bench.sh [TRACKS] [RUNS]          (after ./vorn build)
#
# Prints startup_bench's lines: "write: N tracks, B bytes, from the monitors T ms, the same bytes from memory
# T ms (R x)", and whether the file written is byte for byte the one loaded. VORN_ARCH and VORN_BUILD_DIR
# choose the build as ./vorn does; files stay in BUILD/bench-write.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ARCH=${VORN_ARCH:-i686}
BUILD=${VORN_BUILD_DIR:-$ROOT/build}
[ "$ARCH" = x86_64 ] && BUILD="$BUILD-x86_64"
TRACKS=${1:-1000000}
RUNS=${2:-1}
for program in vorn-inspect.exe startup_bench.exe; do
  [ -f "$BUILD/$program" ] || { echo "write_bench.sh: build first (./vorn build)" >&2; exit 1; }
done

source "$ROOT/tools/env/session.sh"
vorn_session_start "$BUILD" "$ARCH" >/dev/null
win() { winepath -w "$1" 2>/dev/null; }

DIR="$BUILD/bench-write"
rm -rf "$DIR"
profile="$DIR/vorn-configuration"
mkdir -p "$profile" "$DIR/music"
# config.dat: the one watched folder, no system folders, monitoring off.
wine "$BUILD/vorn-inspect.exe" library "$(win "$profile")" --folder "$(win "$DIR/music")" --system-folders 0 \
  --monitor 0 > "$DIR/inspect.log" 2>&1 < /dev/null || { cat "$DIR/inspect.log" >&2; exit 1; }
wine "$BUILD/startup_bench.exe" make "$(win "$profile")" "$(win "$DIR/music")" "$TRACKS" 2>&1 < /dev/null \
  | tr -d '\r' >&2
for _ in $(seq "$RUNS"); do
  wine "$BUILD/startup_bench.exe" write "$(win "$profile")" 2>&1 < /dev/null | tr -d '\r'
done
