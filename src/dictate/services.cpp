#include "dictate/services.h"

#include <thread>

#include "dictate/audio.h"
#include "dictate/hud.h"
#include "dictate/paste.h"
#include "dictate/resources.h"

namespace dictate {

Services desktop_services(shell::Application& app) {
  Services s;
  s.start_capture = audio::start;
  s.drain_capture = audio::stop_and_drain;
  s.cancel_capture = audio::cancel;
  s.model_path = resolve_model_path;
  s.model = &whisper::model_store();
  s.paste = paste::execute_paste;
  s.hide_hud = [&app] { hide_hud(app); };
  s.wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return s;
}

}  // namespace dictate
