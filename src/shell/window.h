#pragma once
// A top-level window hosting one web view, known by its label.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/config.h"

namespace shell {

class Application;

class Window {
 public:
  Window(Application& app, WindowConfig config, WebKitWebView* view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  void show();
  void hide();
  void focus();
  bool visible() const;
  // Has the input focus.
  bool focused() const;
  bool minimized() const;
  bool maximized() const;
  void unminimize();
  // Asks the window to close; the close handler may turn that into a hide.
  void close();
  // Starts a window-system move under the pointer.
  bool start_drag();

  // Called on a close request; answer true to keep the window open.
  void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }

  // Sends a script to the page (main thread).
  void evaluate(const std::string& script);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  Application& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<bool()> close_handler_;
};

}  // namespace shell
