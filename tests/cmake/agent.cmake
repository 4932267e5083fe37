# Agent commands: allow-listed tools, file search and the fixed on-screen answers.
tf_unit_test(agent_unit_tests
  SOURCES unit/agent_test.cpp
  LIBS tf_app tf_agent)
