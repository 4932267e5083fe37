#!/usr/bin/env bash
# The performance bench: builds the release app of the test deployment values
# (every service address on loopback; no sanitizers) and the bench, measures
# the app against the floor program (bench/floor.cpp, a minimal WebKitGTK
# window) inside private desktops, runs the micro benchmarks over the app's
# own libraries, and prints one table with the budgets (bench/report.cpp).
#
#   bench/run.sh               start (median of 7), PSS, idle CPU signed out,
#                              signed in with home shown and with the window
#                              closed, and both again with meeting detection
#                              on (90 s each), micro benchmarks
#   bench/run.sh --long        the same plus PSS signed in at 1 and 30 minutes
#   bench/run.sh --ci          start (median of 3) and PSS; never fails on a budget
#   bench/run.sh --build-only  builds, measures nothing
#
# Exits 1 when a figure is over its budget (not with --ci), 2 or more when a
# measurement failed. Raw results stay in build/bench/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=full
case "${1:-}" in
  "") ;;
  --long | --ci | --build-only) mode=${1#--} ;;
  *) echo "usage: bench/run.sh [--long | --ci | --build-only]" >&2; exit 2 ;;
esac

scripts/setup.sh
build=$PWD/build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYFERN_TEST_BUILD=ON \
  -DTALLYFERN_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" ${TF_BUILD_JOBS:+-j "$TF_BUILD_JOBS"} tallyfern-desktop tf-bench-floor tf-bench-desktop tf-bench-report \
  tf-bench-micro
[[ $mode == build-only ]] && exit 0

out=$build/bench-results
rm -rf "$out"
mkdir -p "$out"
app=$build/tallyfern-desktop
floor=$build/bench/tf-bench-floor

# Everything here talks to loopback only: each desktop has a network of its
# own that holds nothing else (as root), so the fakes' fixed ports are ours.
loopback_only='[ "$(ip -o link show | cut -d: -f2 | tr -d " ")" = lo ] ||
  { echo "bench: the private desktop has a network beyond loopback (run as root)" >&2; exit 3; }
exec "$@"'

desktop=("$build/bench/tf-bench-desktop" --out "$out/desktop.json" --runs "$([[ $mode == ci ]] && echo 3 || echo 7)")
echo "bench: start and PSS, app against floor in a private desktop ($mode)" >&2
scripts/private-desktop.sh sh -c "$loopback_only" sh "${desktop[@]}" "$app" "$floor"

if [[ $mode != ci ]]; then
  resident=(node bench/resident.mjs --out "$out/resident.json")
  [[ $mode == long ]] && resident+=(--long)
  echo "bench: the app at rest against the floor, on the fake service$([[ $mode == long ]] && echo ', 30 minutes signed in')" >&2
  TF_APP=$app TF_FLOOR=$floor scripts/private-desktop.sh sh -c "$loopback_only" sh "${resident[@]}"

  echo "bench: micro benchmarks" >&2
  # The meeting scan's fixture keeps the window list itself: no window manager.
  scripts/private-desktop.sh --no-wm --no-audio "$build/bench/tf-bench-micro" \
    --benchmark_out="$out/micro.json" --benchmark_out_format=json >"$out/micro.txt"
fi

read -r load1 load5 load15 _ </proc/loadavg
echo
echo "load average $load1 $load5 $load15 on $(nproc) cores"
report=("$build/bench/tf-bench-report")
[[ $mode == ci ]] && report+=(--ci)
"${report[@]}" "$out"
