#include "app/test_hooks.h"

#include <sstream>
#include <thread>

#include "shell/application.h"
#include "shell/runtime.h"

namespace app {

static std::string thread_name(std::thread::id id) {
  std::ostringstream s;
  s << id;
  return s.str();
}

bool TestHooksPlugin::handle(shell::Application& app, std::string_view command, shell::Invoke& call) {
  if (command != "emit_from_worker") return false;
  std::string event = call.payload.value("event", "test://event");
  Json value = call.payload.contains("payload") ? call.payload["payload"] : Json();
  std::string main_thread = thread_name(std::this_thread::get_id());
  boost::asio::post(shell::runtime::workers(), [&app, event, value, main_thread, responder = call.responder] {
    app.emit(event, Json{{"value", value}, {"thread", thread_name(std::this_thread::get_id())},
                         {"main_thread", main_thread}});
    responder.resolve(nullptr);
  });
  return true;
}

}  // namespace app
