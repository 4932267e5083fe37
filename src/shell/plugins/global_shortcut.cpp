#include "shell/plugins/global_shortcut.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
// xkb.h names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/application.h"

namespace shell::plugins {

namespace {

constexpr uint32_t kNumLockKeysym = 0xff7f;
constexpr uint8_t kBadAccess = 10;
constexpr uint16_t kChordMask = Hotkey::Shift | Hotkey::Control | Hotkey::Alt | Hotkey::Super;

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

std::string Hotkey::label() const {
  std::string out;
  auto add = [&](const char* part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (modifiers & Control) add("Ctrl");
  if (modifiers & Alt) add("Alt");
  if (modifiers & Shift) add("Shift");
  if (modifiers & Super) add("Super");
  if (keysym == 0x20) {
    add("Space");
  } else if (keysym > 0x20 && keysym < 0x7f) {
    char key[2] = {static_cast<char>(std::toupper(static_cast<int>(keysym))), 0};
    add(key);
  } else {
    char key[16];
    std::snprintf(key, sizeof key, "0x%x", keysym);
    add(key);
  }
  return out;
}

// The X connection belongs to the event thread: every request that waits for
// an answer (and so may read events off the socket) is made there, so poll()
// never sleeps on events that were already read.
struct GlobalShortcutPlugin::Impl {
  struct Job {
    Hotkey hotkey;
    std::promise<Status> done;
  };
  struct Grab {
    Hotkey hotkey;
    xcb_keycode_t keycode;
    bool pressed = false;
  };

  HotkeyHandler handler;
  Application* app = nullptr;
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  int wake_fd = -1;
  std::thread thread;

  std::mutex mutex;  // guards jobs, stopping, dead
  std::deque<Job*> jobs;
  bool stopping = false;
  bool dead = false;
  std::string dead_reason;

  // Event thread only.
  std::vector<Grab> grabs;
  uint16_t num_lock_mask = 0;

  ~Impl() {
    stop();
    if (conn) xcb_disconnect(conn);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  Status start() {
    int screen_number = 0;
    conn = xcb_connect(nullptr, &screen_number);
    if (int err = xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      conn = nullptr;
      return fail("cannot connect to the X display (xcb error " + std::to_string(err) + ")");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return fail("the X display has no screen " + std::to_string(screen_number));
    root = it.data->root;
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return fail("cannot create the hotkey thread's wake-up descriptor");
    thread = std::thread([this] { run(); });
    return {};
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
    if (thread.joinable()) thread.join();
  }

  void wake() {
    if (wake_fd < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  Status submit(const Hotkey& hotkey) {
    Job job{hotkey, {}};
    auto answer = job.done.get_future();
    {
      std::lock_guard lock(mutex);
      if (dead) return fail(dead_reason);
      jobs.push_back(&job);
    }
    wake();
    return answer.get();
  }

  // ---- event thread ----

  void run() {
    pthread_setname_np(pthread_self(), "global-shortcut");
    ask_detectable_auto_repeat();
    num_lock_mask = find_num_lock_mask();

    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    std::string reason = "the hotkey thread has ended";
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
        handle_event(event);
        std::free(event);
      }
      if (xcb_connection_has_error(conn)) {
        reason = "the connection to the X display was lost";
        std::fprintf(stderr, "[global-shortcut] %s\n", reason.c_str());
        break;
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
      }
      std::deque<Job*> todo;
      bool leave;
      {
        std::lock_guard lock(mutex);
        todo.swap(jobs);
        leave = stopping;
      }
      for (Job* job : todo) job->done.set_value(leave ? fail("the hotkey facility is shutting down") : grab(job->hotkey));
      if (leave) break;
    }
    std::lock_guard lock(mutex);
    dead = true;
    dead_reason = reason;
    for (Job* job : jobs) job->done.set_value(fail(reason));
    jobs.clear();
  }

  // Without this the server turns a held key into press/release pairs; with
  // it a held key repeats only its press, which the pressed flag swallows.
  void ask_detectable_auto_repeat() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xkb_id);
    if (!ext || !ext->present) return;
    Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported) return;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        conn,
        xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
  }

  // The keycode that produces `keysym`, preferring the unshifted column.
  std::optional<xcb_keycode_t> keycode_of(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr));
    if (!map) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    int per = map->keysyms_per_keycode;
    int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int column = 0; column < per; ++column)
      for (int i = 0; i < count && i * per + column < total; ++i)
        if (syms[i * per + column] == keysym) return static_cast<xcb_keycode_t>(first + i);
    return std::nullopt;
  }

  uint16_t find_num_lock_mask() {
    auto num_lock = keycode_of(kNumLockKeysym);
    if (!num_lock) return 0;
    Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    if (!mods) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    int per = mods->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
      for (int k = 0; k < per; ++k)
        if (codes[mod * per + k] == *num_lock) return static_cast<uint16_t>(1u << mod);
    return 0;
  }

  Status grab(const Hotkey& hotkey) {
    for (const Grab& g : grabs)
      if (g.hotkey == hotkey) return {};
    auto keycode = keycode_of(hotkey.keysym);
    if (!keycode) return fail("no key on this keyboard produces " + hotkey.label());

    // One grab per lock state, so Caps Lock and Num Lock do not hide the chord.
    std::vector<uint16_t> locks{0, XCB_MOD_MASK_LOCK};
    if (num_lock_mask) {
      locks.push_back(num_lock_mask);
      locks.push_back(static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num_lock_mask));
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t lock : locks)
      cookies.push_back(xcb_grab_key_checked(conn, 1, root, static_cast<uint16_t>(hotkey.modifiers | lock), *keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::optional<uint8_t> error_code;
    std::vector<uint16_t> held;
    for (size_t i = 0; i < cookies.size(); ++i) {
      Reply<xcb_generic_error_t> error(xcb_request_check(conn, cookies[i]));
      if (error) {
        if (!error_code) error_code = error->error_code;
      } else {
        held.push_back(locks[i]);
      }
    }
    if (error_code) {
      for (uint16_t lock : held) xcb_ungrab_key(conn, *keycode, root, static_cast<uint16_t>(hotkey.modifiers | lock));
      xcb_flush(conn);
      if (*error_code == kBadAccess) return fail(hotkey.label() + " is already grabbed by another application");
      return fail("cannot grab " + hotkey.label() + " (X error " + std::to_string(*error_code) + ")");
    }
    grabs.push_back({hotkey, *keycode, false});
    return {};
  }

  void handle_event(xcb_generic_event_t* event) {
    uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    for (Grab& g : grabs) {
      if (g.keycode != key->detail) continue;
      if (type == XCB_KEY_PRESS) {
        if ((key->state & kChordMask) != g.hotkey.modifiers || g.pressed) continue;
        g.pressed = true;
        deliver(g.hotkey, HotkeyState::Pressed);
      } else {
        // The modifiers may already be up when the key comes up.
        if (!g.pressed) continue;
        g.pressed = false;
        deliver(g.hotkey, HotkeyState::Released);
      }
    }
  }

  void deliver(const Hotkey& hotkey, HotkeyState state) {
    if (!handler || !app) return;
    try {
      handler(*app, hotkey, state);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[global-shortcut] hotkey handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[global-shortcut] hotkey handler failed\n");
    }
  }
};

GlobalShortcutPlugin::GlobalShortcutPlugin(HotkeyHandler handler) : handler_(std::move(handler)) {}

GlobalShortcutPlugin::~GlobalShortcutPlugin() = default;

Status GlobalShortcutPlugin::init(Application& app) {
  app_ = &app;
  return {};
}

Status GlobalShortcutPlugin::register_hotkey(const Hotkey& hotkey) {
  if (!impl_) {
    auto impl = std::make_unique<Impl>();
    impl->handler = handler_;
    impl->app = app_;
    if (auto ok = impl->start(); !ok) return ok;
    impl_ = std::move(impl);
  }
  return impl_->submit(hotkey);
}

void GlobalShortcutPlugin::shutdown(Application&) { impl_.reset(); }

}  // namespace shell::plugins
