# Meeting detection: recognisers and the detector loop without a display; the
# window scan against fixture windows on a private X server.
tf_unit_test(meeting_unit_tests
  SOURCES unit/meeting_recognisers_test.cpp unit/meeting_detector_test.cpp
  LIBS tf_meeting)

pkg_check_modules(FIXTURE_XCB REQUIRED IMPORTED_TARGET xcb)
add_library(tf_window_fixture STATIC fixtures/x_window_fixture.cpp)
target_include_directories(tf_window_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
target_link_libraries(tf_window_fixture PUBLIC PkgConfig::FIXTURE_XCB)

# Driven by the end-to-end tests over standard input.
add_executable(tf-window-fixture fixtures/window_fixture_main.cpp)
target_link_libraries(tf-window-fixture PRIVATE tf_window_fixture nlohmann_json::nlohmann_json)

tf_desktop_test(window_scan_tests
  SOURCES integration/window_scan_test.cpp
  LIBS tf_meeting tf_window_fixture
  DESKTOP_ARGS --no-wm --no-audio
  TIMEOUT 120)

tf_e2e_test(e2e_meeting meeting.test.mjs)
