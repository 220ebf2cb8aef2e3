#!/usr/bin/env bash
# Runs scripts/test.sh on a fresh minimal Debian of another (or the same)
# release, as a newcomer's machine would be:
#   scripts/test-on-debian.sh RELEASE [LEG...]
#   scripts/test-on-debian.sh --base RELEASE   only build the base (below), if it is not yet
# RELEASE is bookworm or trixie (or 12, 13); the legs are those of test.sh
# (werror, sanitize, fuzz, windows), all of them by default.
#
# The release's base system (debootstrap --variant=minbase with sudo, git and
# ca-certificates, from the Debian mirror this machine's apt uses) is built once
# and kept in ${VEXAPHONE_CACHE:-~/.cache/vexaphone}/debian/RELEASE. Each run
# works on a copy of it, so every run starts from a fresh system: a clean clone
# of the current commit (not the work tree, so uncommitted changes are not
# tested), the packages installed by scripts/install-deps.sh, then test.sh, as
# the caller (root, or an ordinary user with sudo, whose name and uid it gets
# there too). Downloaded packages and the Windows leg's Qt are kept beside the
# base, per release, for the next run.
#
# It runs in mount and PID namespaces of its own: every mount (proc, sys
# read-only, dev, dev/pts, tmpfs on dev/shm and run) goes with it, and so does
# every process started inside, which the kernel ends when the run's first
# process does. A process the suite left running is named before that.
set -euo pipefail

usage() {
  echo "usage: $0 bookworm|trixie|12|13 [werror|sanitize|fuzz|windows]..." >&2
  echo "       $0 --base bookworm|trixie|12|13" >&2
  exit 2
}
base_only=
if [ "${1:-}" = --base ]; then
  base_only=--base
  shift
fi
[ $# -ge 1 ] || usage
case "$1" in
  12 | bookworm) release=bookworm ;;
  13 | trixie) release=trixie ;;
  *) usage ;;
esac
shift
legs=("$@")

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
cache=${VEXAPHONE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexaphone}/debian

# Everything below needs root; the caller's name and uid are carried over, so
# the suite inside runs as the caller does here.
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$cache" # the caller's, so that root makes only what is inside
  exec sudo env VEXAPHONE_CACHE="$(dirname "$cache")" VEXAPHONE_DEBIAN_USER="$(id -un)" \
    VEXAPHONE_DEBIAN_UID="$(id -u)" bash "$repo/scripts/test-on-debian.sh" $base_only "$release" "${legs[@]}"
fi
user=${VEXAPHONE_DEBIAN_USER:-root}
uid=${VEXAPHONE_DEBIAN_UID:-0}

# The mirror and the security mirror of this machine's own apt sources.
sources=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true)
uris=$(sed -n -e 's/^URIs:[[:space:]]*//p' -e 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' <<<"$sources")
mirror=$(grep -v -- '-security' <<<"$uris" | grep -m1 '/debian/\?$' || echo http://deb.debian.org/debian)
security=$(grep -m1 -- '-security/\?$' <<<"$uris" || echo http://security.debian.org/debian-security)
mirror=${mirror%/}
security=${security%/}

started=$SECONDS
mkdir -p "$cache"
base=$cache/$release
# One base at a time per release; a base is used only once it is complete.
exec 9>"$base.lock"
flock 9
if [ ! -e "$base/.complete" ]; then
  echo "=== building a minimal Debian $release from $mirror"
  bash "$repo/scripts/install-deps.sh" debian
  # A mirror that does not answer for a while is tried again (the packages
  # already fetched are kept for that); one that never does fails the run.
  for try in 1 2 3; do
    rm -rf --one-file-system "$base"
    mkdir -p "$cache/$release.debootstrap"
    # Its mounts and processes in namespaces of their own, so that none outlives
    # it: nor this script, told to end meanwhile (unshare ignores SIGTERM, and
    # with --kill-child its death is the namespace's).
    unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
      debootstrap --variant=minbase --include=sudo,git,ca-certificates \
      --cache-dir="$cache/$release.debootstrap" "$release" "$base" "$mirror" &
    bootstrap=$!
    trap 'kill -KILL "$bootstrap"; wait "$bootstrap"; exit 143' INT TERM HUP
    wait "$bootstrap" && built_now=1
    trap - INT TERM HUP
    [ -z "${built_now:-}" ] || break
    if [ "$try" = 3 ]; then
      rm -rf --one-file-system "$base"
      echo "FAILED: no minimal Debian $release could be built from $mirror" >&2
      exit 1
    fi
    echo "debootstrap failed (attempt $try of 3); trying again in $((try * 30)) s"
    sleep $((try * 30))
  done
  rm -rf "$cache/$release.debootstrap"
  # The sources of a fresh installation: the release, its updates and its
  # security updates.
  rm -f "$base/etc/apt/sources.list"
  cat >"$base/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  touch "$base/.complete"
fi
if [ -n "$base_only" ]; then
  echo "=== a minimal Debian $release is ready ($((SECONDS - started)) s)"
  exit 0
fi
# A copy whose run was killed outright (its lock no longer held) is removed;
# this run's own copy is locked before the base's lock lets another look.
for stale in "$cache/$release".run.*/; do
  [ -d "$stale" ] || continue
  stale=${stale%/}
  { flock -n 7 && rm -rf --one-file-system "$stale" "$stale.lock"; } 7>>"$stale.lock"
done
root=$(mktemp -d "$cache/$release.run.XXXXXX")
exec 7>"$root.lock"
flock 7
flock -u 9
built=$SECONDS

runner=
cleanup() {
  # An interrupted run: its namespaces' first process, and so all of it, first
  # (unshare ignores SIGTERM while it waits; with --kill-child its death is the
  # namespace's).
  if [ -n "$runner" ]; then
    kill -KILL "$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  rm -rf --one-file-system "$root" "$root.lock"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
cp -a "$base/." "$root/"
# The downloaded packages and the home's cache (the Windows leg's Qt) serve one
# run at a time; a second run at once gets empty ones of its own.
exec 8>"$cache/$release.caches.lock"
if flock -n 8; then
  apt_cache=$cache/$release.apt home_cache=$cache/$release.home-cache
else
  echo "note: another run of $release holds its caches; this one starts without them"
  apt_cache=$root/var/cache/vexaphone-run/apt home_cache=$root/var/cache/vexaphone-run/home
fi
mkdir -p "$apt_cache/partial" "$home_cache"
copied=$SECONDS

if [ "$user" = root ]; then
  home=/root
else
  home=/home/$user
  chroot "$root" useradd --create-home --uid "$uid" --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/vexaphone"
  chmod 0440 "$root/etc/sudoers.d/vexaphone"
  chown "$uid" "$home_cache"
fi
# minbase has no /etc/hosts, and sudo wants to resolve the host's name.
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
  "$(hostname)" >"$root/etc/hosts"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# apt inside rides out a mirror's brief failures as debootstrap above does.
echo 'Acquire::Retries "5";' >"$root/etc/apt/apt.conf.d/80retries"
# --no-local: a repository of its own, with no path to objects outside the copy
git clone -q --no-local "$repo" "$root$home/vexaphone"
git -C "$root$home/vexaphone" checkout -q --detach "$commit"
chroot "$root" chown -R "$user:" "$home/vexaphone"
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "note: testing commit $commit; the work tree's uncommitted changes are not in it"

# Inside the namespaces: the mounts, then the suite as the caller, then the
# names of whatever it left running (which the kernel ends with this shell).
inside() {
  set -euo pipefail
  root=$1 user=$2 home=$3 apt_cache=$4 home_cache=$5
  shift 5
  # The system's root a mount point of its own, as a booted system's is: a
  # suite that gives a command a mount namespace of its own (unshare --mount)
  # needs its root to be one.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t tmpfs -o mode=0755,nosuid,nodev run "$root/run"
  mount --bind "$apt_cache" "$root/var/cache/apt/archives"
  mkdir -p "$root$home/.cache/vexaphone"
  mount --bind "$home_cache" "$root$home/.cache/vexaphone"
  # The system entered as a booted one is, its root that of the mount
  # namespace, not by chroot: in a chroot an ordinary user can make no user
  # namespace of their own (unshare --user), as one can on Debian itself and
  # the suite's tests do.
  cd "$root"
  pivot_root . .
  umount -l .
  cd /
  chown "$user:" "$home/.cache"
  status=0
  # No locale, as su - gives on a minimal Debian: the suite gives its
  # programs one of its own.
  /usr/sbin/runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
    bash -c 'cd ~/vexaphone &&
      start=$SECONDS && bash scripts/install-deps.sh test &&
      echo "install: $((SECONDS - start)) s" &&
      bash scripts/test.sh "$@"' _ "$@" || status=$?
  # /proc here is this PID namespace's: pid 1 is this shell, and any other
  # process (a zombie aside) is one the suite left. Those on their way out get
  # a few seconds.
  local left=() pid stat tries
  for tries in $(seq 50); do
    left=()
    for pid in /proc/[0-9]*; do
      pid=${pid#/proc/}
      [ "$pid" != 1 ] || continue
      read -r stat <"/proc/$pid/stat" 2>/dev/null || continue
      [[ $stat == *") Z "* ]] || left+=("$pid")
    done
    [ ${#left[@]} -gt 0 ] || break
    sleep 0.2
  done
  if [ ${#left[@]} -gt 0 ]; then
    echo "FAILED: left running by the suite (ended with the run):"
    ps -o pid=,ppid=,args= -p "$(IFS=,; echo "${left[*]}")" || true
    [ "$status" -ne 0 ] || status=1
  fi
  return $status
}
status=0
# --kill-child: should this script be killed, the namespaces' first process is
# too, and with it every process inside.
unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
  bash -c "$(declare -f inside); inside \"\$@\"" _ "$root" "$user" "$home" "$apt_cache" "$home_cache" \
  "${legs[@]}" 8>&- 9>&- &
runner=$!
wait "$runner" || status=$?
runner=
echo "=== debian $release: $([ $status -eq 0 ] && echo passed || echo FAILED)" \
  "(base $((built - started)) s, copy $((copied - built)) s, run $((SECONDS - copied)) s)"
exit $status
