#!/usr/bin/env bash
# Installs the Debian 12 packages the shell and its tests need; quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libasio-dev
  libidn2-dev libbrotli-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # At run time: the offline gate's icon is a colour emoji, drawn from this font.
  fonts-noto-color-emoji
)
test_packages=(
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  python3 nodejs openssl osslsigncode speech-dispatcher util-linux iproute2
  imagemagick x11-utils curl openbox
)

want=("${packages[@]}")
[ "${1:-}" = "--tests" ] && want+=("${test_packages[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs may come from another source than Debian's archive; any working node will do.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
