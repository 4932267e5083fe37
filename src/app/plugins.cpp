#include "app/plugins.h"

#include "config/deployment.h"
#include "shell/plugins/event.h"
#include "shell/plugins/process.h"

#if TALLYFERN_TEST_BUILD
#include "app/test_hooks.h"
#endif

namespace app {

void add_plugins(shell::Builder& builder) {
  builder.plugin(std::make_unique<shell::plugins::EventPlugin>());
  builder.plugin(std::make_unique<shell::plugins::ProcessPlugin>());
#if TALLYFERN_TEST_BUILD
  builder.plugin(std::make_unique<TestHooksPlugin>());
#endif
}

}  // namespace app
