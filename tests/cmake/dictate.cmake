# Dictation: the session and pipeline, the model, paste and type (unit, with
# fakes); the real clipboard, libxdo and microphone in a private desktop; the
# commands through the running app.
tf_unit_test(dictate_unit_tests
  SOURCES unit/dictate_snapshot_test.cpp unit/dictate_model_test.cpp unit/dictate_session_test.cpp
          unit/dictate_paste_test.cpp
  LIBS tf_app tf_dictate)

add_executable(dictate_entry_window integration/dictate_entry_window.cpp)
target_link_libraries(dictate_entry_window PRIVATE PkgConfig::GTK nlohmann_json::nlohmann_json)

tf_desktop_test(dictate_desktop_tests
  SOURCES integration/dictate_desktop_test.cpp
  LIBS tf_dictate PkgConfig::GTK X11
  DESKTOP_ARGS --no-audio)
target_compile_definitions(dictate_desktop_tests PRIVATE DICTATE_ENTRY_WINDOW="$<TARGET_FILE:dictate_entry_window>")
add_dependencies(dictate_desktop_tests dictate_entry_window)
set_property(TEST dictate_desktop_tests APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan/libxdo.supp")

tf_desktop_test(dictate_mic_tests
  SOURCES integration/dictate_mic_test.cpp
  LIBS tf_dictate)

tf_e2e_test(e2e_dictate dictate.test.mjs)
