# Dictation capture, the live dictation wire format and the streaming session.
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)

tf_unit_test(dictate_stream_unit_tests
  SOURCES unit/dictate_wire_test.cpp unit/sinc_resampler_test.cpp unit/dictate_audio_blocks_test.cpp
  LIBS tf_dictate tf_common PkgConfig::SAMPLERATE)

tf_desktop_test(dictate_capture_tests
  SOURCES integration/dictate_capture_test.cpp
  LIBS tf_dictate tf_common)

tf_desktop_test(dictate_stream_tests
  SOURCES integration/dictate_stream_test.cpp
  LIBS tf_dictate tf_common)

# wss:// goes through glib-networking, which GIO loads at run time along
# with GnuTLS. LeakSanitizer then crashes at exit reading the thread-local
# storage GnuTLS allocated dynamically in GLib's worker threads; linked in
# from the start, GnuTLS keeps its thread-local storage in the static block.
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
target_link_libraries(dictate_stream_tests PRIVATE PkgConfig::GNUTLS)

tf_e2e_test(e2e_dictate_stream dictate_stream.test.mjs)

# Sessions one after another leave nothing behind: about a minute on a quiet
# machine, most of it the microphone opening and closing; several times that
# when the machine is busy.
tf_desktop_test(dictate_stream_cleanup_tests
  SOURCES integration/dictate_stream_cleanup_test.cpp
  LIBS tf_dictate tf_common PkgConfig::GIO PkgConfig::GNUTLS
  TIMEOUT 600)
