# The page bridge: argument and answer transport, limits and refusals.
tf_e2e_test(e2e_bridge bridge.test.mjs)

tf_unit_test(bridge_unit_tests
  SOURCES unit/bridge_wire_test.cpp unit/staged_answers_test.cpp unit/sealed_bytes_test.cpp unit/bridge_module_folder_test.cpp
          unit/repeat_order_test.cpp
  LIBS tf_app)

# The bridge module: answers across a reload, where the module is loaded from.
tf_e2e_test(e2e_bridge_module bridge_module.test.mjs)
