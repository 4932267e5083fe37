#include "meeting/window_scan.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "meeting/recognisers.h"

namespace meeting {

namespace {

// xcb reports a vanished window as an error value rather than calling a
// process-wide handler, so a window that goes away mid-scan is just skipped.
struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

struct Atoms {
  xcb_atom_t client_list, net_wm_name, net_wm_pid, utf8_string;
};

std::optional<xcb_atom_t> intern_atom(xcb_connection_t* c, std::string_view name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data());
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (error || !reply) return std::nullopt;
  return reply->atom;
}

// The whole property (or `length` 32-bit units of it), or nothing on any error.
Reply<xcb_get_property_reply_t> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                             xcb_atom_t type, uint32_t length = UINT32_MAX) {
  auto cookie = xcb_get_property(c, 0, window, property, type, 0, length);
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (error) return nullptr;
  return reply;
}

std::string property_bytes(xcb_get_property_reply_t* reply) {
  auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply)));
}

// _NET_WM_NAME as UTF-8, else WM_NAME; nothing when neither gives a usable
// title. A _NET_WM_NAME that is not UTF-8 gets no second try.
std::optional<std::string> read_title(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms) {
  auto net = get_property(c, window, atoms.net_wm_name, atoms.utf8_string);
  if (!net) return std::nullopt;
  std::string title = property_bytes(net.get());
  if (!title.empty()) {
    if (!utf8::valid(title)) return std::nullopt;
    return title;
  }
  auto legacy = get_property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  if (!legacy) return std::nullopt;
  title = property_bytes(legacy.get());
  if (title.empty() || !utf8::valid(title)) return std::nullopt;
  return title;
}

std::optional<uint32_t> read_pid(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms) {
  auto reply = get_property(c, window, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 1);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<std::string> read_process_name(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
  if (!in) return std::nullopt;
  std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utf8::valid(name)) return std::nullopt;
  return name;
}

std::optional<DetectedMeeting> check_window(xcb_connection_t* c, const Atoms& atoms, xcb_window_t window,
                                            DetectionScan& scan) {
  auto title = read_title(c, window, atoms);
  if (!title) return std::nullopt;
  if (scan.titled_windows != UINT32_MAX) ++scan.titled_windows;
  auto pid = read_pid(c, window, atoms);
  if (!pid) return std::nullopt;
  auto process = read_process_name(*pid);
  if (!process) return std::nullopt;
  return judge_window(*title, *process, scan);
}

}  // namespace

DetectionScan scan_active_meeting() {
  DetectionScan scan;
  int screen_number = 0;
  Connection c(xcb_connect(nullptr, &screen_number));
  if (!c || xcb_connection_has_error(c.get())) return scan;

  auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return scan;
  xcb_window_t root = it.data->root;

  auto client_list = intern_atom(c.get(), "_NET_CLIENT_LIST");
  auto net_wm_name = intern_atom(c.get(), "_NET_WM_NAME");
  auto net_wm_pid = intern_atom(c.get(), "_NET_WM_PID");
  auto utf8_string = intern_atom(c.get(), "UTF8_STRING");
  if (!client_list || !net_wm_name || !net_wm_pid || !utf8_string) return scan;
  Atoms atoms{*client_list, *net_wm_name, *net_wm_pid, *utf8_string};

  auto list = get_property(c.get(), root, atoms.client_list, XCB_ATOM_WINDOW);
  if (!list || list->format != 32) return scan;
  auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  size_t count = static_cast<size_t>(xcb_get_property_value_length(list.get())) / 4;
  std::vector<xcb_window_t> windows(ids, ids + count);

  for (xcb_window_t w : windows) {
    if (auto match = check_window(c.get(), atoms, w, scan)) {
      scan.matched = std::move(match);
      break;
    }
  }
  return scan;
}

}  // namespace meeting
