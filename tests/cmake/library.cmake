# The library screens end to end: the home list, the upload screen (with a
# real file drop from a drag-source window) and the recording detail; the
# home screen keeping time and its layout.
pkg_check_modules(DRAG_SOURCE_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(tf-drag-source fixtures/drag_source.cpp)
target_link_libraries(tf-drag-source PRIVATE PkgConfig::DRAG_SOURCE_GTK)

tf_e2e_test(e2e_library_home library_home.test.mjs)
tf_e2e_test(e2e_library_time library_time.test.mjs)
tf_e2e_test(e2e_library_layout library_layout.test.mjs)
tf_e2e_test(e2e_library_upload library_upload.test.mjs)
tf_e2e_test(e2e_library_detail library_detail.test.mjs)
