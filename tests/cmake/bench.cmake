# The bench's short mode: start and PSS of the release app against the floor
# program, with the table in the output. It fails when a measurement fails,
# never on a budget (shared machines are noisy). It needs the release build,
# which scripts/test.sh makes before a whole run; without one it is skipped.
add_test(NAME bench_short
  COMMAND sh -c "test -x build/bench/bench/tf-bench-desktop || exit 77; exec bench/run.sh --ci"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(bench_short PROPERTIES LABELS bench RUN_SERIAL TRUE TIMEOUT 900 SKIP_RETURN_CODE 77)
