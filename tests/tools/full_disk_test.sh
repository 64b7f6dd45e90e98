# A tag write on a full disk, in every format: a small file system (a tmpfs mount, so root) holds one file of each
# format and a filler that takes every free byte; a write that adds a long artist needs room it cannot get. Each is
# refused with an error text (exit status 1), leaves its file byte-identical with nothing beside it, and the file
# still reads with its old title. Then the same with 64 KiB free, where a write may get part of its room before
# the disk fills.
source "$VORN_SOURCE_DIR/tests/tools/write_fixtures.sh"
make_write_fixtures fixtures 2 "Old title"
total=$(du -sk fixtures | cut -f1)

small="$VORN_TEST_TMP/small"
mkdir -p "$small"
mount -t tmpfs -o size=$((total + 2048))k tmpfs "$small" 2>/dev/null || skip "no small file system can be mounted here"
trap 'umount "$small" 2>/dev/null || true' EXIT

long_artist="Artist $(head -c 30000 /dev/zero | tr '\0' x)"
# fill FREE_KIB: the filler takes all but FREE_KIB of the file system.
fill() {
  mkdir -p "$small/filler"
  dd if=/dev/zero of="$small/filler/fill" bs=4k 2>/dev/null || true
  [ "$1" -eq 0 ] || truncate -s -"$1"K "$small/filler/fill"
  sync -f "$small/filler/fill" 2>/dev/null || true
}

checked=0
problems=()
problem() { echo "FAIL: $*"; problems+=("$*"); }
for free in 0 64; do
  rm -rf "${small:?}"/*
  while read -r name file; do
    mkdir "$small/$name"
    cp "fixtures/$file" "$small/$name/$file" || fail "no room for the fixture $file"
  done <<< "$write_formats"
  fill "$free"
  echo "free: $(df -k --output=avail "$small" | tail -n 1 | tr -d ' ') KiB (filled to leave $free KiB)"
  # Each file's write and then its info, in that order, in one run of the console tool for the whole level.
  while read -r name file; do
    batch_add "write-$free-$name" write "$small/$name/$file" "title=New title" "artist=$long_artist"
    batch_add "info-$free-$name" info "$small/$name/$file"
  done <<< "$write_formats"
  batch_run < /dev/null
  while read -r name file; do
    dir="$small/$name"
    before=$(md5sum "fixtures/$file" | cut -d' ' -f1)
    checked=$((checked + 1))
    rc=0
    batch_result "write-$free-$name" > /dev/null || rc=$?
    message=$(tr -d '\r' < err.txt | head -n 1)
    info_rc=0
    batch_result "info-$free-$name" > info.txt || info_rc=$?
    if [ "$free" -gt 0 ] && [ $rc -eq 0 ]; then
      # 64 KiB may be enough for a file whose tags fit in place: the write must then be whole.
      if [ $info_rc -eq 0 ] && tr -d '\r' < info.txt | grep -qxiF "meta title=New title"; then
        echo "$name: written with $free KiB free"
      else
        problem "$name: a write reported done with $free KiB free, but the title read is not the new one"
      fi
      continue
    fi
    [ $rc -eq 1 ] || { problem "$name, $free KiB free: the write ended with status $rc, not 1 ($message)"; continue; }
    [ -n "$message" ] || { problem "$name, $free KiB free: the refused write said nothing"; continue; }
    [ "$(md5sum "$dir/$file" | cut -d' ' -f1)" = "$before" ] \
      || { problem "$name, $free KiB free: the write refused ($message) changed the file"; continue; }
    [ "$(ls -A "$dir")" = "$file" ] \
      || { problem "$name, $free KiB free: the refused write left $(ls -A "$dir" | grep -vxF "$file" | tr '\n' ' ')"; continue; }
    [ $info_rc -eq 0 ] && tr -d '\r' < info.txt | grep -qxiF "meta title=Old title" \
      || { problem "$name, $free KiB free: the file no longer reads its old title ($(head -n 1 err.txt))"; continue; }
    echo "$name: refused with $free KiB free: $message"
  done <<< "$write_formats"
done
echo "writes checked: $checked"
[ ${#problems[@]} -eq 0 ] || fail "${#problems[@]} of $checked writes did not keep the file (see the FAIL lines above)"
