#!/bin/bash
# Makes a 10 MB and a 200 MB file of every format the player writes tags to (a long sine with pink noise beside
# it, through Debian's encoders) and runs edit_bench.exe over them in the build's Wine session:
#
#     tools/bench/edit_bench.sh [--rounds N] [FORMAT...]        (after ./vorn build; FORMAT as in the list below)
#
# VORN_ARCH (i686, the default, or x86_64) and VORN_BUILD_DIR choose the build as ./vorn does. The files stay in
# BUILD/edit-bench-files (about 2.6 GB) and are made once. The lossless formats, WAV and Musepack are encoded
# from audio of the length that gives the size; the other lossy ones are a 60 s piece repeated by ffmpeg's stream
# copy (the same packets again, as a long file of that encoder holds them). Needs sox, flac, wavpack, mpcenc,
# oggenc, opusenc, lame, ffmpeg and mkvmerge.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ARCH=${VORN_ARCH:-i686}
BUILD=${VORN_BUILD_DIR:-$ROOT/build}
[ "$ARCH" = x86_64 ] && BUILD="$BUILD-x86_64"
for tool in sox flac wavpack mpcenc oggenc opusenc lame ffmpeg mkvmerge; do
  command -v $tool >/dev/null || { echo "edit_bench.sh: $tool is not installed" >&2; exit 1; }
done
args=()
if [ "${1:-}" = --rounds ]; then args=(--rounds "$2"); shift 2; fi
FORMATS=(flac ogg-flac wavpack wav musepack vorbis opus mp3 m4a-first m4a-last matroska wma)
[ $# -gt 0 ] && FORMATS=("$@")

DIR="$BUILD/edit-bench-files"
mkdir -p "$DIR"
cd "$DIR"

# synth SECONDS OUT.wav: the source audio, a sine sweeping over the keyboard on the left, pink noise on the right.
synth() { sox -V1 -D -n -r 44100 -b 16 -c 2 "$2" synth "$1" sine 110-1760 pinknoise vol 0.5; }

# encode FORMAT IN.wav OUT: one file of FORMAT from IN.wav, titled.
encode() {
  case "$1" in
    flac) flac -s -f -5 -T TITLE=Bench -T ARTIST=Someone "$2" -o "$3" ;;
    ogg-flac) flac -s -f -5 --ogg -T TITLE=Bench -T ARTIST=Someone "$2" -o "$3" ;;
    wavpack) wavpack -q -y -w Title=Bench -w Artist=Someone "$2" -o "$3" ;;
    wav) ffmpeg -nostdin -v error -y -i "$2" -metadata title=Bench -metadata artist=Someone "$3" ;;
    musepack) mpcenc --silent --overwrite --quality 10 --tag Title=Bench --tag Artist=Someone "$2" "$3" ;;
    vorbis) oggenc -Q -q 6 -t Bench -a Someone -o "$3" "$2" ;;
    opus) opusenc --quiet --bitrate 256 --title Bench --artist Someone "$2" "$3" ;;
    mp3) lame -S -b 320 --tt Bench --ta Someone "$2" "$3" 2>/dev/null ;;
    m4a-first) ffmpeg -nostdin -v error -y -i "$2" -c:a alac -movflags +faststart -metadata title=Bench "$3" ;;
    m4a-last) ffmpeg -nostdin -v error -y -i "$2" -c:a alac -metadata title=Bench "$3" ;;
    matroska) flac -s -f -5 "$2" -o "$3.flac"
              printf '<Tags><Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets><Simple><Name>TITLE</Name><String>Bench</String></Simple></Tag></Tags>' > "$3.xml"
              mkvmerge -q -o "$3" --global-tags "$3.xml" "$3.flac"
              rm -f "$3.flac" "$3.xml" ;;
    wma) ffmpeg -nostdin -v error -y -i "$2" -c:a wmav2 -b:a 320k -metadata title=Bench -metadata artist=Someone "$3" ;;
  esac
}

extension() {
  case "$1" in
    flac) echo flac ;; ogg-flac) echo oga ;; wavpack) echo wv ;; wav) echo wav ;; musepack) echo mpc ;;
    vorbis) echo ogg ;; opus) echo opus ;; mp3) echo mp3 ;; m4a-*) echo m4a ;; matroska) echo mka ;; wma) echo wma ;;
  esac
}

# Repeated by stream copy instead of encoded at length: the slow lossy encoders (hours of audio for 200 MB).
repeated() { case "$1" in vorbis|opus|mp3|m4a-*|wma) return 0 ;; *) return 1 ;; esac; }

files=()
for format in "${FORMATS[@]}"; do
  ext=$(extension "$format")
  [ -n "$ext" ] || { echo "edit_bench.sh: unknown format $format" >&2; exit 2; }
  for mb in 10 200; do
    out="$format-${mb}mb.$ext"
    files+=("$DIR/$out")
    [ -f "$out" ] && continue
    echo "edit_bench.sh: making $out" >&2
    if repeated "$format"; then
      [ -f "$format-piece.$ext" ] || { synth 60 piece-source.wav; encode "$format" piece-source.wav "$format-piece.$ext"; }
      piece=$(stat -c %s "$format-piece.$ext")
      loops=$(( (mb * 1000000 + piece - 1) / piece - 1 ))
      movflags=()
      [ "$format" = m4a-first ] && movflags=(-movflags +faststart)
      ffmpeg -nostdin -v error -y -stream_loop "$loops" -i "$format-piece.$ext" -map 0:a -c copy "${movflags[@]}" \
        -metadata title=Bench -metadata artist=Someone "$out.part.$ext"
      mv "$out.part.$ext" "$out"
    else
      # The bytes per second of this encoder on this audio, from 20 s, give the length.
      synth 20 sample-source.wav
      encode "$format" sample-source.wav "sample.$ext"
      seconds=$(( mb * 1000000 * 20 / $(stat -c %s "sample.$ext") + 1 ))
      synth "$seconds" long-source.wav
      encode "$format" long-source.wav "$out.part.$ext"
      mv "$out.part.$ext" "$out"
      rm -f sample-source.wav "sample.$ext" long-source.wav
    fi
  done
done
rm -f piece-source.wav

[ -f "$BUILD/edit_bench.exe" ] || { echo "edit_bench.sh: build first (./vorn build)" >&2; exit 1; }
source "$ROOT/tools/env/session.sh"
vorn_session_start "$BUILD" "$ARCH"
windows=()
# The prefix's drive Z: is the Linux root (winepath, a Wine program itself, now and then fails to start on a busy
# machine).
for f in "${files[@]}"; do windows+=("Z:${f//\//\\}"); done
wine "$BUILD/edit_bench.exe" "${args[@]}" "${windows[@]}"
