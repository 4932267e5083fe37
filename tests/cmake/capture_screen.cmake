# Displays, region selector, screen recording and screenshot commands.
tf_unit_test(capture_screen_unit_tests
  SOURCES unit/capture_screen_test.cpp
  LIBS tf_capture)

tf_desktop_test(displays_tests
  SOURCES integration/displays_test.cpp
  LIBS tf_capture
  DESKTOP_ARGS --no-audio
  TIMEOUT 120)

tf_e2e_test(e2e_capture_screen capture_screen.test.mjs)
