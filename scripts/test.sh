#!/usr/bin/env bash
# Installs what is missing, builds the test build (loopback deployment values,
# AddressSanitizer + UBSan) and runs every test: unit, UI, integration in a
# private desktop, and end to end through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLYFERN_TEST_BUILD=ON -DTALLYFERN_SANITIZE=ON >/dev/null
ninja -C build/test
# A whole run (no CTest options, as CI does) also builds the bench (the release
# app of the test deployment values) for its short mode (bench_short), and
# shows its table.
whole=$(($# == 0))
if ((whole)); then
  bench/run.sh --build-only
  rm -rf build/bench/bench-results
fi
cd build/test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
if ((whole)) && [[ -f ../bench/bench-results/desktop.json ]]; then
  echo "bench_short (budgets not enforced here):"
  ../bench/bench/tf-bench-report --ci ../bench/bench-results
fi
exit $status
