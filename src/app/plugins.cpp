#include "app/plugins.h"

#include "shell/plugins/event.h"

namespace app {

void add_plugins(shell::Builder& builder) {
  builder.plugin(std::make_unique<shell::plugins::EventPlugin>());
}

}  // namespace app
