#include "shell/plugins/autostart.h"

#include "common/paths.h"
#include "shell/application.h"
#include "shell/desktop_entry.h"

namespace shell::plugins {

std::filesystem::path AutostartPlugin::entry_path(const std::string& identifier) {
  return desktop::user_config_dir() / "autostart" / (identifier + ".desktop");
}

bool AutostartPlugin::handle(Application& app, std::string_view command, Invoke& call) {
  const auto path = entry_path(app.context().identity.identifier);
  if (command == "is_enabled") {
    std::error_code ec;
    call.responder.resolve(std::filesystem::is_regular_file(path, ec));
    return true;
  }
  if (command == "enable") {
    auto exe = desktop::executable_path();
    if (!exe) {
      call.responder.reject(exe.error());
      return true;
    }
    desktop::Entry entry;
    entry.name = app.context().identity.product_name;
    entry.exec = desktop::exec_arg(*exe);
    for (const auto& a : args_) entry.exec += " " + desktop::exec_arg(a);
    std::string text = desktop::entry_text(entry) + "X-GNOME-Autostart-enabled=true\n";
    if (auto ok = desktop::write_file(path, text); !ok) call.responder.reject(ok.error());
    else call.responder.resolve(nullptr);
    return true;
  }
  if (command == "disable") {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) call.responder.reject("cannot remove " + path.string() + ": " + paths::os_error_text(ec.value()));
    else call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace shell::plugins
