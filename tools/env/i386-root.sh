#!/usr/bin/env bash
# An emulated 32-bit x86 root, for running the i686 flavour on a machine whose processor runs no 32-bit code.
#
# The root is a Debian 12 tree with the 32-bit Wine and the test tools installed. Its 32-bit programs run through
# qemu-i386 (from Debian's qemu-user of bookworm-backports: 10.0 runs Wine, 7.2 does not), registered with a
# binfmt_misc of its own in a user namespace that only one run holds, so the machine itself keeps no such
# entry and goes on running no 32-bit program. Each run has its own mount namespace: the root sees /proc, /sys,
# /dev and the folders it is given at their own paths, and the host's mounts stay as they are.
#
#   i386-root.sh check                   whether this machine can do it; prints why not (status 1)
#   i386-root.sh ensure PACKAGE...       make the root unless it is there and made by this recipe with these
#                                        packages; a root of another recipe is made again
#   i386-root.sh run [-b DIR]... -- CMD  run CMD in the root, the current folder and every DIR mounted at the
#                                        same path, with VORN_EMULATED=1 in its environment; CMD's exit status
#
# Example: i386-root.sh ensure wine wine32:i386 xvfb && i386-root.sh run -b "$PWD" -- ./vorn inspect info a.flac
#
# Environment: VORN_I386_ROOT (default ~/.cache/vorn/i386-root). Making the root takes about 10 minutes and
# 2.5 GB the first time; then a run costs about a second more than a native one, and the emulated program runs
# several times slower.
set -euo pipefail
SELF=$(readlink -f "${BASH_SOURCE[0]}")
RROOT=${VORN_I386_ROOT:-$HOME/.cache/vorn/i386-root}
QEMU=/usr/libexec/vorn/qemu-i386
# Debian's qemu-user-binfmt entry for 32-bit x86 ELF programs (executables and shared objects).
MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

die() { echo "i386-root: $*" >&2; exit 1; }

# Why this machine cannot run the root (nothing printed, status 0, where it can).
why_not() {
  [ "$(id -u)" = 0 ] || { echo "making and entering the emulated root needs root"; return; }
  command -v unshare >/dev/null || { echo "unshare (util-linux) is missing"; return; }
  unshare --user --map-root-user true 2>/dev/null ||
    { echo "this kernel gives no user namespaces (unshare --user fails)"; return; }
  unshare --user --map-root-user --mount --propagation private \
      sh -c 'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' 2>/dev/null ||
    { echo "this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does; this is $(uname -r))"; return; }
}

# The Debian mirror and security archive that apt already uses here.
mirror_of() {
  apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null | awk -v s="$1" '$2 == s { print $1; exit }'
}

# Runs "$@" in a new user namespace that maps ids 0-65535 to themselves, with a mount namespace of its own.
# (unshare's own --map-users needs newuidmap; as root the map can be written from outside.)
in_namespace() {
  local fifo pid rc
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/vorn-ns.XXXXXX")
  mkfifo "$fifo"
  unshare --user --mount --propagation private -- bash -c 'read -r _ < "$0"; rm -f "$0"; exec "$@"' "$fifo" "$@" &
  pid=$!
  local own
  own=$(readlink /proc/self/ns/user)
  while [ "$(readlink /proc/$pid/ns/user 2>/dev/null)" = "$own" ]; do
    kill -0 $pid 2>/dev/null || { rm -f "$fifo"; wait $pid; return; }
    sleep 0.01
  done
  echo '0 0 65536' > /proc/$pid/uid_map
  echo '0 0 65536' > /proc/$pid/gid_map
  echo go > "$fifo"
  set +e
  wait $pid
  rc=$?
  set -e
  return $rc
}

# Inside the namespaces: register qemu, mount the system folders and DIRs into the root, chroot and run.
inside() {
  local r=$1 cwd=$2
  shift 2
  local dirs=()
  while [ "$1" != -- ]; do dirs+=("$1"); shift; done
  shift
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # F: the interpreter is opened now, so it is found from inside the chroot too.
  printf ':vorn-i386:M::%s:%s:%s:F' "$MAGIC" "$MASK" "$r$QEMU" > /proc/sys/fs/binfmt_misc/register
  mount --rbind /proc "$r/proc"
  mount --rbind /sys "$r/sys"
  mount --rbind /dev "$r/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  local d
  for d in "${dirs[@]}"; do
    [ -d "$d" ] || continue
    mkdir -p "$r$d"
    mount --rbind "$d" "$r$d"
  done
  [ -d "$r$cwd" ] || cwd=/
  exec chroot "$r" /bin/sh -c 'cd "$0" && exec "$@"' "$cwd" env VORN_EMULATED=1 "$@"
}

# The recipe: what make_root does and the packages asked for. A root made by another recipe is made again.
recipe() {
  { declare -f make_root; echo "$QEMU $MAGIC $MASK"; echo "$*"; } | sha256sum | cut -d' ' -f1
}

make_root() {
  local new=$1
  shift
  local mirror security
  mirror=$(mirror_of bookworm)
  security=$(mirror_of bookworm-security)
  [ -n "$mirror" ] || die "apt knows no Debian bookworm mirror here"
  command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >&2
  echo "i386-root: debootstrap into $new" >&2
  # In a mount namespace of its own: debootstrap mounts /proc and /sys into the new tree while it works.
  unshare --mount --propagation private debootstrap --variant=minbase bookworm "$new" "$mirror" >&2
  {
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
    # Only qemu is taken from here (apt installs nothing from backports unless asked).
    echo "deb $mirror bookworm-backports main"
  } > "$new/etc/apt/sources.list"
  echo 'Acquire::Check-Valid-Until "false";' > "$new/etc/apt/apt.conf.d/99vorn-valid-until"
  # qemu first, so that the packages' own scripts can run their 32-bit programs.
  mkdir -p "$new$(dirname "$QEMU")"
  local qdir=$new/tmp/qemu
  mkdir -p "$qdir"
  unshare --mount --propagation private chroot "$new" sh -c '
    set -e; apt-get update -q; cd /tmp/qemu; apt-get download -q -t bookworm-backports qemu-user' >&2
  dpkg-deb -x "$qdir"/qemu-user_*.deb "$qdir/x"
  cp "$qdir/x/usr/bin/qemu-i386" "$new$QEMU"
  rm -rf "$qdir"
  echo "i386-root: installing $*" >&2
  in_namespace bash "$SELF" _inside "$new" / -- sh -c '
    set -e
    dpkg --add-architecture i386
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
    apt-get clean' sh "$@" >&2
}

ensure() {
  local want
  want=$(recipe "$@")
  [ "$(cat "$RROOT/.vorn-recipe" 2>/dev/null)" = "$want" ] && return 0
  local why
  why=$(why_not)
  [ -z "$why" ] || die "$why"
  mkdir -p "$(dirname "$RROOT")"
  exec 9>"$RROOT.lock"
  flock 9
  [ "$(cat "$RROOT/.vorn-recipe" 2>/dev/null)" = "$want" ] && return 0
  local start=$SECONDS
  echo "i386-root: making the emulated 32-bit root $RROOT (about 10 minutes, once)" >&2
  rm -rf "$RROOT.new"
  make_root "$RROOT.new" "$@"
  echo "$want" > "$RROOT.new/.vorn-recipe"
  rm -rf "$RROOT"
  mv "$RROOT.new" "$RROOT"
  echo "i386-root: made in $((SECONDS - start)) s ($(du -sh "$RROOT" | cut -f1))" >&2
}

run() {
  local dirs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case "$1" in
      -b) dirs+=("$(readlink -f "$2")"); shift 2 ;;
      *) die "run: unknown option $1" ;;
    esac
  done
  [ $# -gt 1 ] || die "run: no command"
  shift
  [ -f "$RROOT/.vorn-recipe" ] || die "no root at $RROOT (ensure makes it)"
  # The current folder too (relative paths of the command), unless it is the whole file system.
  [ "$PWD" = / ] || dirs+=("$PWD")
  in_namespace bash "$SELF" _inside "$RROOT" "$PWD" "${dirs[@]}" -- "$@"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  check) why=$(why_not); [ -z "$why" ] || { echo "$why"; exit 1; } ;;
  ensure) ensure "$@" ;;
  run) run "$@" ;;
  _inside) inside "$@" ;;
  *) sed -n '2,20p' "$SELF" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
