tf_desktop_test(audio_input_tests
  SOURCES integration/audio_input_test.cpp
  LIBS tf_common)
