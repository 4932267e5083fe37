#include "shell/plugins/clipboard.h"

#include <gtk/gtk.h>

#include "shell/application.h"

namespace shell::plugins {

bool ClipboardPlugin::handle(Application&, std::string_view command, Invoke& call) {
  if (command != "write_text") return false;
  const Json& args = call.payload;
  if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
    call.responder.reject("invalid args `text` for command `write_text`: expected a string");
    return true;
  }
  std::string text = args["text"].get<std::string>();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace shell::plugins
