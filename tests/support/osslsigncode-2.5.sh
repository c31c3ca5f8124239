#!/usr/bin/env bash
# Debian 12's own osslsigncode (2.5-4), for running the installer tests against it as well as
# against the version installed on the machine.
#
#   osslsigncode-2.5.sh fetch DIR             fetches the package into DIR and unpacks it there
#   osslsigncode-2.5.sh run DIR COMMAND [ARG...]
#                                             runs COMMAND in a private mount namespace in which
#                                             /usr/bin/osslsigncode is the unpacked 2.5 binary
#
# The fetch touches nothing outside DIR: `apt-get download` needs no root and `dpkg -x` only
# unpacks. Exit code 77 (CTest's skip) when the package cannot be fetched; any other failure is
# an error.
set -euo pipefail

readonly version="2.5-4"

die() { echo "osslsigncode-2.5: $*" >&2; exit 1; }
skip() { echo "SKIPPED: Debian 12's osslsigncode $version is not available: $*" >&2; exit 77; }

binary_of() { echo "$1/root/usr/bin/osslsigncode"; }

is_25() { "$1" --version 2>/dev/null | head -n 1 | grep -q '^osslsigncode 2\.5\b'; }

check_libraries() {
  local missing
  missing=$(ldd "$1" 2>&1 | grep 'not found' || true)
  [ -z "$missing" ] || die "libraries the 2.5 binary needs are missing on this machine:"$'\n'"$missing"
}

fetch() {
  local dir="$1" bin
  bin=$(binary_of "$dir")
  if [ -x "$bin" ] && is_25 "$bin"; then return 0; fi
  mkdir -p "$dir"
  rm -rf "$dir/root" "$dir"/osslsigncode_*.deb
  local log="$dir/apt-get.log"
  if ! (cd "$dir" && apt-get download "osslsigncode=$version") >"$log" 2>&1; then
    skip "apt-get download osslsigncode=$version failed: $(tail -n 3 "$log" | tr '\n' ' ')"
  fi
  local deb
  deb=$(ls "$dir"/osslsigncode_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || skip "apt-get download left no package in $dir"
  dpkg -x "$deb" "$dir/root" || die "dpkg -x $deb failed"
  [ -x "$bin" ] || die "the package holds no usr/bin/osslsigncode"
  check_libraries "$bin"
  is_25 "$bin" || die "$bin does not report version 2.5: $("$bin" --version 2>&1 | head -n 1)"
}

run() {
  local dir="$1"; shift
  local bin
  bin=$(binary_of "$dir")
  [ -x "$bin" ] || skip "$bin was not fetched (see the osslsigncode-2.5.fetch test)"
  [ -e /usr/bin/osslsigncode ] || die "/usr/bin/osslsigncode is not installed, so there is nothing to bind over"
  local as=()
  [ "$(id -u)" -eq 0 ] || as=(--map-root-user)
  # The mount is private to the namespace and goes with it.
  exec unshare "${as[@]}" --mount --propagation private -- bash -c '
    set -e
    mount --bind "$1" /usr/bin/osslsigncode
    version=$(/usr/bin/osslsigncode --version 2>&1 | head -n 1)
    case "$version" in
      "osslsigncode 2.5"*) ;;
      *) echo "osslsigncode-2.5: the bind mount shows \"$version\"" >&2; exit 1 ;;
    esac
    echo "running with $version" >&2
    shift
    exec "$@"
  ' bash "$bin" "$@"
}

[ $# -ge 2 ] || die "usage: osslsigncode-2.5.sh fetch DIR | run DIR COMMAND [ARG...]"
case "$1" in
  fetch) fetch "$2" ;;
  run) shift; run "$@" ;;
  *) die "unknown action $1" ;;
esac
