#include "shell/plugins/deep_link.h"

#include <glib.h>

#include <algorithm>

#include "shell/application.h"
#include "shell/desktop_entry.h"
#include "shell/process_args.h"

namespace shell::plugins {

std::optional<std::string> DeepLinkPlugin::start_link(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  GUri* uri = g_uri_parse(args[1].c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr);
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri);  // lower-cased by the parser
  char* text = g_uri_to_string(uri);
  std::string link = text;
  g_free(text);
  g_uri_unref(uri);
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
  return link;
}

std::string DeepLinkPlugin::handler_desktop_id(const std::string& identifier) {
  return identifier + "-url-handler.desktop";
}

Status DeepLinkPlugin::init(Application& app) {
  const Json& settings = app.context().plugin_settings;
  if (settings.contains("deep-link")) {
    const Json& schemes = settings["deep-link"].value("desktop", Json::object()).value("schemes", Json::array());
    for (const Json& s : schemes)
      if (s.is_string()) schemes_.push_back(s.get<std::string>());
  }
  current_ = start_link(process_args(), schemes_);
  // No page exists yet; pages ask for the link when they start.
  if (current_) app.emit("deep-link://new-url", Json::array({*current_}));
  return {};
}

bool DeepLinkPlugin::handle(Application&, std::string_view command, Invoke& call) {
  if (command != "get_current") return false;
  call.responder.resolve(current_ ? Json::array({*current_}) : Json());
  return true;
}

Status DeepLinkPlugin::register_schemes(Application& app) {
  if (schemes_.empty()) return {};
  auto exe = desktop::executable_path();
  if (!exe) return fail(exe.error());
  desktop::Entry entry;
  entry.name = app.context().identity.product_name;
  entry.exec = desktop::exec_arg(*exe) + " %u";
  entry.no_display = true;
  for (const auto& scheme : schemes_) entry.mime_types.push_back("x-scheme-handler/" + scheme);

  std::string id = handler_desktop_id(app.context().identity.identifier);
  if (auto ok = desktop::write_file(desktop::user_data_dir() / "applications" / id, desktop::entry_text(entry)); !ok)
    return ok;
  return desktop::set_default_handler(desktop::user_config_dir() / "mimeapps.list", id, entry.mime_types);
}

}  // namespace shell::plugins
