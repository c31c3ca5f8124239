#!/usr/bin/env bash
# Sets up, builds and starts the shell; arguments go to the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec ./build/src/main/teliv-vantoris "$@"
