#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus with a fresh gnome-keyring-daemon (secrets
# component) whose login keyring is created and unlocked with a throwaway password given on its
# standard input, in a temporary HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
# XDG_RUNTIME_DIR. Tears it all down afterwards and exits with the command's exit code.
#
#   with-keyring.sh [--no-keyring] [--] COMMAND [ARG...]
#
# --no-keyring: the same private bus and folders, but no Secret Service on the bus and none that
# the bus could start: a machine without a credential store.
#
# The bus's and the keyring's own messages go to files in the temporary folder, so the
# command's standard streams carry only what the command writes. Exit code 125 means that the
# bus or the keyring could not be set up.
set -uo pipefail

tmp=""
bus_pid=""
keyring_pid=""
command_group=""

die() {
  echo "with-keyring: $*" >&2
  [ -n "$tmp" ] && [ -f "$tmp/keyring.err" ] && cat "$tmp/keyring.err" >&2
  teardown
  exit 125
}

stop_pid() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

teardown() {
  # Whatever the command left running in its process group goes first.
  if [ -n "$command_group" ]; then
    kill -TERM -- "-$command_group" 2>/dev/null && sleep 0.1 && kill -KILL -- "-$command_group" 2>/dev/null
    command_group=""
  fi
  stop_pid "$keyring_pid"; keyring_pid=""
  stop_pid "$bus_pid"; bus_pid=""
  [ -n "$tmp" ] && rm -rf "$tmp"
  tmp=""
}

write_bus_config() {
  local file="$1" activation="$2"
  {
    echo "<busconfig>"
    echo "  <type>session</type>"
    echo "  <listen>unix:dir=$tmp/run</listen>"
    echo "  <auth>EXTERNAL</auth>"
    # Only the keyring may be started on demand; with --no-keyring nothing may.
    [ "$activation" = yes ] && echo "  <standard_session_servicedirs/>"
    echo "  <policy context=\"default\">"
    echo "    <allow send_destination=\"*\" eavesdrop=\"true\"/>"
    echo "    <allow eavesdrop=\"true\"/>"
    echo "    <allow own=\"*\"/>"
    echo "  </policy>"
    echo "</busconfig>"
  } >"$file"
}

start_bus() {
  local activation="$1"
  write_bus_config "$tmp/bus.conf" "$activation"
  dbus-daemon --config-file="$tmp/bus.conf" --nofork --nopidfile --print-address=1 \
    >"$tmp/bus.address" 2>"$tmp/bus.log" </dev/null &
  bus_pid=$!
  for _ in $(seq 200); do
    [ -s "$tmp/bus.address" ] && break
    kill -0 "$bus_pid" 2>/dev/null || break
    sleep 0.025
  done
  [ -s "$tmp/bus.address" ] || die "dbus-daemon did not start: $(cat "$tmp/bus.log")"
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$tmp/bus.address")"
  export DBUS_SESSION_BUS_ADDRESS
}

bus_has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

start_keyring() {
  local password
  password="$(head -c 24 /dev/urandom | base64)"
  printf '%s' "$password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$tmp/keyring.out" 2>"$tmp/keyring.err" &
  keyring_pid=$!
  unset password
  # Ready once the daemon owns the Secret Service name (asked without starting anything) and its
  # login keyring is the default collection.
  for _ in $(seq 200); do
    kill -0 "$keyring_pid" 2>/dev/null || die "gnome-keyring-daemon ended early"
    if bus_has_owner org.freedesktop.secrets &&
        dbus-send --session --print-reply --dest=org.freedesktop.secrets \
          /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default \
          2>/dev/null | grep -q '/org/freedesktop/secrets/collection/'; then
      return 0
    fi
    sleep 0.025
  done
  die "gnome-keyring-daemon did not come up"
}

main() {
  # A caller without standard input (CI) hands the command an empty one, never a stray file.
  [ -e /dev/stdin ] || exec </dev/null
  local keyring=yes
  while [ $# -gt 0 ]; do
    case "$1" in
      --no-keyring) keyring=no; shift ;;
      --) shift; break ;;
      -*) die "unknown option $1" ;;
      *) break ;;
    esac
  done
  [ $# -gt 0 ] || die "usage: with-keyring.sh [--no-keyring] [--] COMMAND [ARG...]"
  command -v dbus-daemon >/dev/null || die "dbus-daemon is missing (package dbus)"
  command -v dbus-send >/dev/null || die "dbus-send is missing (package dbus)"
  if [ "$keyring" = yes ]; then
    command -v gnome-keyring-daemon >/dev/null || die "gnome-keyring-daemon is missing (package gnome-keyring)"
  fi

  tmp="$(mktemp -d "${TMPDIR:-/tmp}/with-keyring.XXXXXX")" || die "no temporary folder"
  chmod 700 "$tmp"
  mkdir -p "$tmp/home/.local/share" "$tmp/home/.config" "$tmp/home/.cache" "$tmp/run"
  chmod 700 "$tmp/run"
  export HOME="$tmp/home"
  export XDG_DATA_HOME="$tmp/home/.local/share"
  export XDG_CONFIG_HOME="$tmp/home/.config"
  export XDG_CACHE_HOME="$tmp/home/.cache"
  export XDG_RUNTIME_DIR="$tmp/run"
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS

  trap 'teardown; exit 143' TERM
  trap 'teardown; exit 130' INT
  trap 'teardown; exit 129' HUP

  start_bus "$keyring"
  [ "$keyring" = yes ] && start_keyring

  # The command gets a process group of its own (job control on for this one start) so that
  # the teardown reaches anything it leaves behind; its standard input stays ours.
  set -m
  "$@" <&0 &
  command_group=$!
  set +m
  wait "$command_group"
  local rc=$?
  teardown
  return "$rc"
}

main "$@"
exit $?
