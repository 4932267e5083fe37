tf_desktop_test(credentials_tests
  SOURCES integration/credentials_test.cpp
  LIBS tf_app
  DESKTOP_ARGS --no-audio)
set_tests_properties(credentials_tests PROPERTIES ENVIRONMENT "GTEST_FILTER=Credentials.*")

# The same checks with no reachable session bus: the store cannot be reached.
add_test(NAME credentials_without_service_tests
  COMMAND env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus TF_NO_SECRET_SERVICE=1
          GTEST_FILTER=CredentialsWithoutService.* $<TARGET_FILE:credentials_tests>)
set_tests_properties(credentials_without_service_tests PROPERTIES LABELS unit TIMEOUT 60)
