# The live dictation socket's close against a loopback peer that reads
# slowly, or not at all.
tf_unit_test(dictate_live_close_tests
  SOURCES unit/dictate_live_close_test.cpp
  LIBS tf_dictate tf_common OpenSSL::Crypto)
