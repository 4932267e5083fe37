#pragma once
// One call of a command from a page, as the shell hands it on.
#include <string>

#include "common/json.h"
#include "shell/responder.h"

namespace shell {

class Application;

struct Invoke {
  std::string command;
  Json payload = Json::object();  // the argument object
  bool bytes_payload = false;     // the page sent raw bytes instead of an object
  std::string window_label;       // the window hosting the calling web view
  Application* app = nullptr;
  Responder responder;
};

}  // namespace shell
