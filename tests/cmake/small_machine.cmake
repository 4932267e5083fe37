# The real app on a two-processor machine: its processors limited with
# taskset and /sys/devices/system/cpu/online reading "0-1" in its desktop,
# so its worker pool has two threads, as on a small laptop.
add_test(NAME e2e_small_machine_starts
  COMMAND ${TF_DESKTOP} taskset -c 0,1 node --test --test-reporter=spec
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/small_machine_starts.test.mjs)
set_tests_properties(e2e_small_machine_starts PROPERTIES LABELS e2e TIMEOUT 300 PROCESSORS 2
  ENVIRONMENT "TF_DESKTOP_CPUS_ONLINE=0-1;TF_APP=$<TARGET_FILE:tallyfern-desktop>;TF_SOURCE_DIR=${CMAKE_SOURCE_DIR};TF_BUILD_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=0")
