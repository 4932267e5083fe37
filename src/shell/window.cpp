#include "shell/window.h"

#include "shell/application.h"

namespace shell {

Window::Window(Application& app, WindowConfig config, WebKitWebView* view)
    : app_(app), config_(std::move(config)), view_(view) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  if (config_.min_width || config_.min_height) {
    GdkGeometry hints{};
    hints.min_width = config_.min_width.value_or(0);
    hints.min_height = config_.min_height.value_or(0);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, config_.resizable);
  // A window that cannot be resized takes its content's size, not the default.
  if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), config_.width, config_.height);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, config_.focus);
  gtk_window_set_focus_on_map(window_, config_.focus);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (config_.x && config_.y) gtk_window_move(window_, *config_.x, *config_.y);
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // A hidden window still exists on the display, unmapped.
  if (config_.visible) show();
  else gtk_widget_realize(GTK_WIDGET(window_));
}

Window::~Window() {
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void Window::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  if (config_.focus) gtk_window_present(window_);
}

void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void Window::focus() {
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool Window::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool Window::focused() const { return gtk_window_is_active(window_); }

static GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

bool Window::minimized() const { return window_state(window_) & GDK_WINDOW_STATE_ICONIFIED; }

bool Window::maximized() const { return window_state(window_) & GDK_WINDOW_STATE_MAXIMIZED; }

void Window::unminimize() { gtk_window_deiconify(window_); }

void Window::close() {
  if (close_handler_ && close_handler_()) return;
  app_.destroy_window(config_.label);
}

bool Window::start_drag() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  return true;
}

void Window::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->close();
  return TRUE;  // the shell decides: hidden by a handler, or destroyed
}

}  // namespace shell
