#!/bin/bash
# How the tag view's costs grow with the library: the views half of startup_bench (startup_bench.exe views)
# over two generated libraries in one run, SMALL and LARGE tracks (default 100000 and 1000000), each in a
# profile of its own made as startup_bench.sh makes its full one (one watched folder, monitoring off):
#
#     tools/bench/views_scale_bench.sh [SMALL] [LARGE]          (after ./vorn build)
#
# For each figure of the views (the library's load, genres rebuild, artists open and rebuild, albums open and rebuild, the albums level read from
# database.dat, "All songs" open and rebuild, memory) it prints the cost per track at both sizes and the
# growth from SMALL to LARGE as a ratio (1.00x: flat), beside the anchor the same programs time: a sort of
# the tracks' title texts in the views' own order (library/logical_sort.h), which grows as n log n. The
# levels' times are also given as a multiple of that key sort at each size. Each level's figure is the best of
# its rounds over several processes per size (below; a round at SMALL the mean of LARGE / SMALL builds, so that
# it lasts as long as a round at LARGE), and after each build a round of the key sort is timed, so that the figure's multiple
# compares it with the anchor's best in the same stretch of time (the machine's caches and load swing more
# between stretches and between runs than the code's costs do); the key sort's own figure is its best over
# all those rounds. Beside each figure the spread of its rounds (the median over the best, in %) shows how
# steady the stretch was. (An open timed once stood beside a best of five and carried the first touch of
# fresh memory the others left out; the view goes up between the opens, and each open builds its level anew.)
# Each level's growth is also given paired: its multiple of the key sort beside it at LARGE over that at SMALL
# ("paired growth"; 1.00x: it grows per track as the sort does, its n log n and the memory's effects alike).
# A before program that prints no rounds beside its figures is compared with its single key sort instead.
# VORN_BENCH_BEFORE=PATH/startup_bench.exe (another build of the same flavour, an older commit's for instance)
# runs that program's views over the same two profiles too, after this build's: a before and after in one run.
# VORN_BENCH_BEFORE_FIRST=1 runs the before first in the first pass instead (the program run first was often
# favoured: the order is swapped at every pass).
# VORN_ARCH (i686, the default, or x86_64) and VORN_BUILD_DIR choose the build as ./vorn does. A million
# tracks take about a gigabyte per process and minutes. Files stay in BUILD/bench-views-scale.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ARCH=${VORN_ARCH:-i686}
BUILD=${VORN_BUILD_DIR:-$ROOT/build}
[ "$ARCH" = x86_64 ] && BUILD="$BUILD-x86_64"
SMALL=${1:-100000}
LARGE=${2:-1000000}
BEFORE=${VORN_BENCH_BEFORE:-}
[ -z "$BEFORE" ] || [ -f "$BEFORE" ] || { echo "views_scale_bench.sh: no program at $BEFORE" >&2; exit 1; }
for program in vorn-inspect.exe startup_bench.exe; do
  [ -f "$BUILD/$program" ] || { echo "views_scale_bench.sh: build first (./vorn build)" >&2; exit 1; }
done

source "$ROOT/tools/env/session.sh"
vorn_session_start "$BUILD" "$ARCH" >/dev/null
win() { winepath -w "$1" 2>/dev/null; }

DIR="$BUILD/bench-views-scale"
rm -rf "$DIR"
mkdir -p "$DIR/music"
# The programs copied first: the build may change while a long run goes on.
cp "$BUILD/startup_bench.exe" "$DIR/after.exe"
cp "$BUILD/vorn-inspect.exe" "$DIR/vorn-inspect.exe"
PROGRAMS=after
if [ -n "$BEFORE" ]; then
  cp "$BEFORE" "$DIR/before.exe"
  PROGRAMS="after before"
  if [ "${VORN_BENCH_BEFORE_FIRST:-0}" = 1 ]; then PROGRAMS="before after"; fi
fi
for size in "$SMALL" "$LARGE"; do
  profile="$DIR/profile-$size"
  mkdir -p "$profile"
  wine "$DIR/vorn-inspect.exe" library "$(win "$profile")" --folder "$(win "$DIR/music")" --system-folders 0 \
    --monitor 0 > "$DIR/inspect-$size.log" 2>&1 < /dev/null || { cat "$DIR/inspect-$size.log" >&2; exit 1; }
  wine "$DIR/after.exe" make "$(win "$profile")" "$(win "$DIR/music")" "$size" 2>&1 < /dev/null |
    tr -d '\r' >&2
done

# The machine swings between stretches of a minute or so (the same program over the same profile took 83 ms and
# then 54 ms for one figure, run twice in a row), and one process per size meets one stretch per size. So each
# program runs PROCESSES times per size (VORN_BENCH_PROCESSES, default 3), the sizes alternated (small, large,
# small, large, ...) and each process timing VORN_BENCH_ROUNDS rounds (default 3) of each figure; a figure is
# its best over the processes at that size, and the key sort beside it the one from the same process. With a
# before program the order of the two is swapped at every pass, so that neither is always run first.
# At each size the programs one after the other, so that a before and after see the same load. A round at
# SMALL is LARGE / SMALL builds (their mean its figure), so that it lasts about as long as a round at LARGE
# and meets the machine's other work as often (VORN_BENCH_STEPS; a program older than it builds once a round,
# and one older than VORN_BENCH_ROUNDS times seven rounds).
PROCESSES=${VORN_BENCH_PROCESSES:-3}
ROUNDS=${VORN_BENCH_ROUNDS:-3}
steps_at() {
  local steps=1
  if [ "$1" = "$SMALL" ] && [ "$SMALL" -gt 0 ]; then steps=$(( LARGE / SMALL )); fi
  [ "$steps" -ge 1 ] || steps=1
  [ "$steps" -le 100 ] || steps=100
  echo "$steps"
}
reversed() { local out=""; for w in $1; do out="$w $out"; done; echo $out; }
for pass in $(seq 1 "$PROCESSES"); do
  order=$PROGRAMS
  [ $(( pass % 2 )) = 0 ] && order=$(reversed "$PROGRAMS")
  for size in "$SMALL" "$LARGE"; do
    for program in $order; do
      out="$DIR/$program-$size-$pass.txt"
      VORN_BENCH_STEPS=$(steps_at "$size") VORN_BENCH_ROUNDS=$ROUNDS wine "$DIR/$program.exe" views \
        "$(win "$DIR/profile-$size")" 2>&1 < /dev/null | tr -d '\r' | grep -v '^wine: Read access denied' > "$out" || true
      grep -q '^all songs level' "$out" ||
        { echo "views_scale_bench.sh: $program over $size tracks did not finish" >&2; cat "$out" >&2; exit 1; }
    done
  done
done

# figures FILE: "name value" lines, value in milliseconds (bytes for memory), from the views' output.
figures() {
  awk '
    /^tracks .* loaded in/ { print "load", $5 }
    /^memory:/ { print "memory", $(NF - 2) }
    /^key sort:/ { print "key_sort", $(NF - 1) }
    /^genres level:/ { print "genres_rebuild", $(NF - 1) }
    /^artists level:/ { print "artists_open", $(NF - 4); print "artists_rebuild", $(NF - 1) }
    /^albums level:/ { print "albums_open", $(NF - 4); print "albums_rebuild", $(NF - 1) }
    /^albums level from database.dat:/ { print "albums_stored", $(NF - 1) }
    /^all songs level:/ { print "songs_open", $(NF - 4); print "songs_rebuild", $(NF - 1) }
    /^key sort rounds:/ { print "key_sort_median", $(NF - 3); print "spread_key_sort", $NF + 0 }
    /^beside / {
      name = substr($2, 1, length($2) - 1)
      print "anchor_" name, $(NF - 5); print "spread_" name, $8 + 0; print "aspread_" name, $NF + 0
    }' "$1"
}
# best FILE...: the figures of several processes at one size, each figure's best (the least) over them, with
# the key sort beside it and the spreads from the process that gave that best; the key sort's own figure is
# its best over all, its median and spread from the process that gave it.
best() {
  for f in "$@"; do figures "$f" | sed "s|^|$f |"; done | awk '
    { v[$1, $2] = $3; if (!($2 in seen)) { seen[$2] = 1; names[++n] = $2 } }
    END {
      for (i = 1; i <= n; ++i) {
        k = names[i]
        if (k ~ /^(anchor|spread|aspread)_|_median$/) continue
        chosen = ""
        for (key in v) {
          split(key, part, SUBSEP)
          if (part[2] == k && (chosen == "" || v[key] < v[chosen, k])) chosen = part[1]
        }
        print k, v[chosen, k]
        if (k == "key_sort") { print "key_sort_median", v[chosen, "key_sort_median"]; print "spread_key_sort", v[chosen, "spread_key_sort"]; continue }
        for (j = 1; j <= n; ++j)
          if (names[j] == "anchor_" k || names[j] == "spread_" k || names[j] == "aspread_" k) print names[j], v[chosen, names[j]]
      }
    }'
}
echo "the tag view's costs per track, $SMALL and $LARGE tracks, in one run ($PROCESSES processes per program and" \
  "size, sizes alternated, first order: $PROGRAMS; $ROUNDS rounds each, of $(steps_at "$SMALL") builds at $SMALL);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for program in $PROGRAMS; do
  best "$DIR/$program-$SMALL-"*.txt > "$DIR/$program-small.fig"
  best "$DIR/$program-$LARGE-"*.txt > "$DIR/$program-large.fig"
  [ -n "$BEFORE" ] && echo "$program:"
  awk -v small="$SMALL" -v large="$LARGE" '
    FNR == NR { a[$1] = $2; next }
    { b[$1] = $2; if ($1 !~ /^(anchor|spread|aspread)_|_median$/) order[++n] = $1 }
    END {
      names["load"] = "library load"; names["key_sort"] = "key sort (anchor)"
      names["genres_rebuild"] = "genres rebuild"; names["artists_open"] = "artists open"
      names["artists_rebuild"] = "artists rebuild"
      names["albums_open"] = "albums open"; names["albums_rebuild"] = "albums rebuild"
      names["albums_stored"] = "albums from database.dat"; names["songs_open"] = "all songs open"
      names["songs_rebuild"] = "all songs rebuild"
      nlogn = (log(large) / log(2)) / (log(small) / log(2))
      for (i = 1; i <= n; ++i) {
        k = order[i]
        if (k == "memory") {
          printf("  %-26s %9.0f B/track  %9.0f B/track  %5.2fx\n", "memory (loaded library)", a[k], b[k], a[k] > 0 ? b[k] / a[k] : 0)
          continue
        }
        ps = a[k] * 1000 / small; pl = b[k] * 1000 / large
        line = sprintf("  %-26s %9.3f us/track %9.3f us/track %5.2fx", names[k], ps, pl, ps > 0 ? pl / ps : 0)
        if (k == "key_sort") {
          line = line sprintf("   (n log n: %.2fx)", nlogn)
          if (("spread_" k) in a)
            line = line sprintf("; median %.2fx, spread %d%% and %d%%", \
                                b["key_sort_median"] / large / (a["key_sort_median"] / small), \
                                a["spread_" k], b["spread_" k])
        } else if (("anchor_" k) in a && a["anchor_" k] > 0 && b["anchor_" k] > 0) {
          line = line sprintf("   %.2fx and %.2fx the key sort beside it (spread %d%%/%d%% and %d%%/%d%%)", \
                              a[k] / a["anchor_" k], b[k] / b["anchor_" k], a["spread_" k], a["aspread_" k], \
                              b["spread_" k], b["aspread_" k])
          if (a[k] > 0)
            paired[++npaired] = sprintf("  paired growth %d->%d %-26s %5.2fx   (%.2fx -> %.2fx the key sort beside it)", \
                                        small, large, names[k] ":", (b[k] / b["anchor_" k]) / (a[k] / a["anchor_" k]), \
                                        a[k] / a["anchor_" k], b[k] / b["anchor_" k])
        }
        else if (k != "load" && a["key_sort"] > 0 && b["key_sort"] > 0)
          line = line sprintf("   %.2fx and %.2fx the key sort", a[k] / a["key_sort"], b[k] / b["key_sort"])
        print line
      }
      printf("  (per track at %d, at %d, growth; goal: flat within 1.25x, levels within 2x of the key sort;\n", small, large)
      printf("  spread: the median round over the best, of the figure / of the key sort beside it)\n")
      # The multiple of the key sort timed beside the level, at the larger size over at the smaller: the key
      # sort grows as n log n plus what the memory of the machine adds at that size, so a level whose multiple
      # does not grow (1.00x or less) grows per track no faster than a sort, whatever the growth of the anchor
      # itself in this run (that swings with the load of the machine between runs).
      for (i = 1; i <= npaired; ++i) print paired[i]
    }' "$DIR/$program-small.fig" "$DIR/$program-large.fig"
done
