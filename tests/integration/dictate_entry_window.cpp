// A focused text entry (and a multi-line text view under it) for the
// dictation tests, in a process of its own so clipboard transfers and key
// events go through the X server. It records the key events it receives and
// answers one JSON line per request line on standard input:
//   {"op":"entry"}                  -> {"entry": text}
//   {"op":"view"}                   -> {"view": text of the text view}
//   {"op":"keys"}                   -> {"keys": ["press Super_L", ...]}
//   {"op":"clear"}                  -> {"ok": true}   (entry, view and key log)
//   {"op":"set_clipboard","text":t} -> {"ok": true}
//   {"op":"clipboard"}              -> {"clipboard": text or null}
//   {"op":"focus"}                  -> {"ok": true}   (the entry; "target":"view" for the view)
// It announces {"event":"focused"} each time its window gains the focus.
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_entry = nullptr;
GtkWidget* g_view = nullptr;
std::vector<std::string> g_keys;

void reply(const nlohmann::json& j) {
  std::cout << j.dump() << std::endl;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const char* name = gdk_keyval_name(event->keyval);
  g_keys.push_back(std::string(event->type == GDK_KEY_PRESS ? "press " : "release ") + (name ? name : "?"));
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer) {
  reply({{"event", "focused"}});
  return FALSE;
}

void handle(const std::string& line) {
  auto req = nlohmann::json::parse(line, nullptr, false);
  std::string op = req.is_object() ? req.value("op", "") : "";
  if (op == "entry") {
    reply({{"entry", gtk_entry_get_text(GTK_ENTRY(g_entry))}});
  } else if (op == "view") {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view));
    GtkTextIter begin, end;
    gtk_text_buffer_get_bounds(buffer, &begin, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &begin, &end, TRUE);
    reply({{"view", text}});
    g_free(text);
  } else if (op == "keys") {
    reply({{"keys", g_keys}});
  } else if (op == "clear") {
    gtk_entry_set_text(GTK_ENTRY(g_entry), "");
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view)), "", 0);
    g_keys.clear();
    reply({{"ok", true}});
  } else if (op == "set_clipboard") {
    std::string text = req.value("text", "");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    reply({{"ok", true}});
  } else if (op == "clipboard") {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer) { reply({{"clipboard", text ? nlohmann::json(text) : nullptr}}); },
        nullptr);
  } else if (op == "focus") {
    gtk_window_present(GTK_WINDOW(g_window));
    gtk_widget_grab_focus(req.value("target", "") == "view" ? g_view : g_entry);
    reply({{"ok", true}});
  } else {
    reply({{"error", "unknown request"}});
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & G_IO_IN) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
      handle(std::string(line, length));
      g_free(line);
      return TRUE;
    }
    g_free(line);
    if (status == G_IO_STATUS_AGAIN) return TRUE;
  }
  gtk_main_quit();  // the test went away
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "dictation target");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 400, 200);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  g_entry = gtk_entry_new();
  g_view = gtk_text_view_new();
  gtk_box_pack_start(GTK_BOX(box), g_entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), g_view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_signal_connect(g_window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(g_window, "key-release-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(g_window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);
  gtk_window_present(GTK_WINDOW(g_window));

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
