# Recording and capture: the WAV writer and file names, the recorders'
# arithmetic, upload and delete (unit, with the loopback fake for uploads);
# the recorders against the private desktop's PipeWire and ALSA, and without
# any audio daemon.
tf_unit_test(capture_unit_tests
  SOURCES unit/wav_writer_test.cpp unit/capture_test.cpp
  LIBS tf_capture tf_common)
target_compile_definitions(capture_unit_tests PRIVATE TF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

tf_desktop_test(capture_recorder_tests
  SOURCES integration/recorders_test.cpp
  LIBS tf_capture tf_common
  TIMEOUT 180)

tf_desktop_test(capture_no_audio_tests
  SOURCES integration/recorders_no_audio_test.cpp
  LIBS tf_capture tf_common
  DESKTOP_ARGS --no-audio
  TIMEOUT 120)

# Its audio hangs for good (the daemon stopped, a microphone that never
# opens), so it has a desktop of its own.
tf_desktop_test(capture_hung_audio_tests
  SOURCES integration/recorders_hung_test.cpp
  LIBS tf_capture tf_common
  TIMEOUT 120)
