# Recording and capture: the WAV writer and file names.
tf_unit_test(capture_unit_tests
  SOURCES unit/wav_writer_test.cpp
  LIBS tf_common)
