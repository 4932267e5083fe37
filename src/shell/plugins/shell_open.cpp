#include "shell/plugins/shell_open.h"

#include <gio/gio.h>

#include "common/utf8.h"
#include "shell/application.h"

namespace shell::plugins {

OpenScope::OpenScope(const std::string& expression) {
  // Anchored at both ends: \z, not $, which would let a trailing newline by.
  std::string anchored = "\\A(?:" + expression + ")\\z";
  regex_ = g_regex_new(anchored.c_str(), G_REGEX_OPTIMIZE, GRegexMatchFlags(0), nullptr);
}

OpenScope::~OpenScope() {
  if (regex_) g_regex_unref(static_cast<GRegex*>(regex_));
}

bool OpenScope::allows(std::string_view url) const {
  if (!regex_ || url.empty() || !utf8::valid(url) || url.find('\0') != std::string_view::npos) return false;
  std::string text(url);
  return g_regex_match(static_cast<GRegex*>(regex_), text.c_str(), GRegexMatchFlags(0), nullptr);
}

Status ShellOpenPlugin::init(Application& app) {
  const Json& settings = app.context().plugin_settings;
  std::string expression;
  if (settings.contains("shell") && settings["shell"].is_object() && settings["shell"].contains("open") &&
      settings["shell"]["open"].is_string())
    expression = settings["shell"]["open"].get<std::string>();
  if (expression.empty()) return {};  // nothing may be opened
  scope_ = std::make_unique<OpenScope>(expression);
  if (!scope_->valid()) return fail("the shell open expression does not compile");
  return {};
}

bool ShellOpenPlugin::handle(Application&, std::string_view command, Invoke& call) {
  if (command != "open") return false;
  const Json& args = call.payload;
  // {"path": url}; {"url": url} is taken too.
  const char* key = args.is_object() && args.contains("path") ? "path" : "url";
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
    call.responder.reject("invalid args `path` for command `open`: expected the URL as a string");
    return true;
  }
  if (args.contains("with") && !args["with"].is_null()) {
    call.responder.reject("opening with a named program is not allowed");
    return true;
  }
  std::string url = args[key].get<std::string>();
  if (!scope_ || !scope_->allows(url)) {
    call.responder.reject("the URL is not allowed to be opened: it does not match the shell's open scope");
    return true;
  }
  auto* pending = new Responder(call.responder);
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          responder->resolve(nullptr);
        } else {
          responder->reject(std::string("no application could open the URL: ") + error->message);
          g_error_free(error);
        }
      },
      pending);
  return true;
}

}  // namespace shell::plugins
