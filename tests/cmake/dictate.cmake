# Dictation: the session and pipeline, the model, paste and type (unit, with
# fakes); the real clipboard, libxdo and microphone in a private desktop; the
# commands through the running app.
tf_unit_test(dictate_unit_tests
  SOURCES unit/dictate_snapshot_test.cpp unit/dictate_model_test.cpp unit/dictate_session_test.cpp
          unit/dictate_paste_test.cpp
  LIBS tf_app tf_dictate)
