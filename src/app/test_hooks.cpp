#include "app/test_hooks.h"

#include <sstream>
#include <thread>

#include "app/tray_loop.h"
#include "shell/application.h"
#include "shell/page_calls.h"
#include "shell/page_events.h"
#include "shell/runtime.h"
#include "shell/tray.h"

namespace app {

void EmittedLog::record(const std::string& event, const Json& payload) {
  Json entry{{"event", event}, {"payload", payload}};
  std::lock_guard lock(mutex_);
  if (capacity_ == 0) return;
  if (events_.size() == capacity_) events_.pop_front();
  events_.push_back(std::move(entry));
}

Json EmittedLog::snapshot() const {
  std::lock_guard lock(mutex_);
  Json all = Json::array();
  for (const auto& e : events_) all.push_back(e);
  return all;
}

TestHooksPlugin::TestHooksPlugin() : log_(std::make_shared<EmittedLog>()) {}
TestHooksPlugin::~TestHooksPlugin() = default;

static std::string thread_name(std::thread::id id) {
  std::ostringstream s;
  s << id;
  return s.str();
}

Status TestHooksPlugin::init(shell::Application& app) {
  app.set_emit_observer(
      [log = log_](const std::string& event, const Json& payload) { log->record(event, payload); });
  return {};
}

bool TestHooksPlugin::handle(shell::Application& app, std::string_view command, shell::Invoke& call) {
  if (command == "emitted") {
    call.responder.resolve(log_->snapshot());
    return true;
  }
  if (command == "tray") {
    auto tray = app.tray_by_id(kTrayId);
    call.responder.resolve(tray ? Json{{"id", tray->id()},
                                       {"tooltip", tray->tooltip()},
                                       {"updates", tray->tooltip_updates()}}
                                : Json());
    return true;
  }
  if (command == "page_calls") {
    const auto& counts = shell::page_call_counts();
    const auto& events = shell::page_event_counts();
    call.responder.resolve(Json{{"module", counts.module.load()},
                                {"script", counts.script.load()},
                                {"bytes_files", counts.bytes_files.load()},
                                {"bytes_staged", counts.bytes_staged.load()},
                                {"events_module", events.module.load()},
                                {"events_script", events.script.load()},
                                {"events_unheard", events.unheard.load()},
                                {"events_repeated", events.repeats.load()}});
    return true;
  }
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
