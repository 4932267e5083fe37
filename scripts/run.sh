#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYFERN_BUILD_TESTS=OFF >/dev/null
ninja -C build/release tallyfern-desktop
exec build/release/tallyfern-desktop "$@"
