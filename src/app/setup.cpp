#include "app/setup.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "app/handlers.h"
#include "app/tray_loop.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/tray.h"
#include "shell/window.h"

extern const std::string_view kTrayIconPng;

namespace app {

namespace {

struct PixbufRef {
  GdkPixbuf* p = nullptr;
  ~PixbufRef() {
    if (p) g_object_unref(p);
  }
};

GdkPixbuf* decode_png(std::string_view bytes) {
  GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  GdkPixbuf* image = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  return image;
}

shell::WindowConfig dictate_hud_window() {
  shell::WindowConfig w;
  w.label = "dictate-hud";
  w.url = "index.html";
  w.title = "Dictate";
  w.width = 340;
  w.height = 84;
  w.decorations = false;
  w.resizable = false;
  w.visible = false;
  w.transparent = true;
  w.always_on_top = true;
  w.focus = false;
  w.skip_taskbar = true;
  w.init_scripts = {"window.location.hash = '#dictate-hud';"};
  return w;
}

}  // namespace

Status setup_app(shell::Application& app) {
  // 1-3. The tray icon, kept by the application for the life of the process.
  PixbufRef image{decode_png(kTrayIconPng)};
  if (!image.p) shell::fatal("failed to load tray icon");
  shell::TrayConfig tray_config;
  tray_config.id = kTrayId;
  tray_config.icon = image.p;
  tray_config.icon_is_template = true;
  tray_config.tooltip = kIdleTooltip;
  tray_config.on_event = on_tray_click;
  auto tray = shell::TrayIcon::create(app, std::move(tray_config));
  if (!tray) return fail(tray.error());
  app.add_tray(*tray);

  // 4. The tooltip thread: detached, it runs as long as the process.
  try {
    std::thread(tray_tooltip_loop, std::ref(app)).detach();
  } catch (const std::system_error&) {
    shell::fatal("failed to spawn thread");
  }

  // 5. Closing the main window hides it: the app lives in the tray.
  if (shell::Window* main = app.window("main")) {
    main->set_close_handler([&app] {
      if (shell::Window* w = app.window("main")) w->hide();
      return true;
    });
  }

  // 6. tallyfern:// links open this executable. A failure only costs links.
  if (auto* deep_link = dynamic_cast<shell::plugins::DeepLinkPlugin*>(app.plugin("deep-link")))
    (void)deep_link->register_schemes(app);

  // 7. The dictation HUD, hidden; the app runs on without it if it fails.
  (void)app.create_window(dictate_hud_window());

  // 8. The dictation hotkey.
  auto* shortcuts = dynamic_cast<shell::plugins::GlobalShortcutPlugin*>(app.plugin("global-shortcut"));
  const auto hotkey = dictation_hotkey();
  Status registered = shortcuts ? shortcuts->register_hotkey(hotkey)
                                : Status(fail("the global-shortcut facility is not installed"));
  if (registered) {
    std::fprintf(stderr, "[dictate] global hotkey registered: %s\n", hotkey.label().c_str());
  } else {
    std::fprintf(stderr, "[dictate] failed to register global hotkey: %s\n", registered.error().c_str());
    app.emit("dictate://hotkey-conflict", registered.error());
  }
  return {};
}

}  // namespace app
