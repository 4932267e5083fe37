# The resident app: tray and tooltip loop, hotkey, single instance, deep links
# and the shell's plug-ins.
pkg_check_modules(TF_TEST_XCB REQUIRED IMPORTED_TARGET xcb)

# Stand-ins for the desktop's tray watcher and notification server, a rival
# hotkey grab and a clipboard reader; started by the end-to-end tests.
add_executable(desktop_fakes tools/desktop_fakes.cpp)
target_link_libraries(desktop_fakes PRIVATE PkgConfig::GTK PkgConfig::GIO PkgConfig::TF_TEST_XCB
  nlohmann_json::nlohmann_json)

tf_unit_test(resident_unit_tests
  SOURCES unit/resident_test.cpp unit/plugins_test.cpp
  LIBS tf_app tf_config tf_shell tf_common)

tf_e2e_test(e2e_resident resident.test.mjs)
