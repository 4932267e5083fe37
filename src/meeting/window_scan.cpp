#include "meeting/window_scan.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// A property request's reply, or nothing on any error (a window that went
// away).
Reply<xcb_get_property_reply_t> take(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (error) return nullptr;
  return reply;
}

// The whole property (or `length` 32-bit units of it), sent now, awaited later:
// every request of a batch goes out before the first reply is awaited, so a
// scan costs a few round trips to the X server instead of two or three a window.
xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                       xcb_atom_t type, uint32_t length = UINT32_MAX) {
  return xcb_get_property(c, 0, window, property, type, 0, length);
}

std::optional<Atoms> intern_atoms(xcb_connection_t* c) {
  constexpr std::string_view names[] = {"_NET_CLIENT_LIST", "_NET_WM_NAME", "_NET_WM_PID", "UTF8_STRING"};
  xcb_intern_atom_cookie_t cookies[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(names[i].size()), names[i].data());
  xcb_atom_t atoms[std::size(names)];
  bool ok = true;
  for (size_t i = 0; i < std::size(names); ++i) {
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (error || !reply) ok = false;
    else atoms[i] = reply->atom;
  }
  if (!ok) return std::nullopt;
  return Atoms{atoms[0], atoms[1], atoms[2], atoms[3]};
}

std::string property_bytes(xcb_get_property_reply_t* reply) {
  auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply)));
}

// _NET_WM_NAME as UTF-8, else WM_NAME (`legacy`, asked only when the first
// is empty); nothing when neither gives a usable title. A _NET_WM_NAME that is
// not UTF-8 gets no second try.
std::optional<std::string> title_from(xcb_get_property_reply_t* net, xcb_get_property_reply_t* legacy) {
  if (!net) return std::nullopt;
  std::string title = property_bytes(net);
  if (!title.empty()) {
    if (!utf8::valid(title)) return std::nullopt;
    return title;
  }
  if (!legacy) return std::nullopt;
  title = property_bytes(legacy);
  if (title.empty() || !utf8::valid(title)) return std::nullopt;
  return title;
}

std::optional<uint32_t> pid_from(xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
}

std::optional<std::string> read_process_name(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
  if (!in) return std::nullopt;
  std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utf8::valid(name)) return std::nullopt;
  return name;
}

// A handle on one process that turns readable when the process ends, so a
// name kept for its pid is never taken for a later process given that pid.
struct ProcessHandle {
  int fd = -1;
  explicit ProcessHandle(uint32_t pid) : fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0))) {}
  ~ProcessHandle() {
    if (fd >= 0) ::close(fd);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  bool ended() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }
};

// The process name a window's pid gave when the window was first seen.
struct KnownOwner {
  uint32_t pid;
  std::string name;
};

}  // namespace

struct WindowScanner::State {
  bool remember = true;
  Connection conn;
  xcb_window_t root = 0;
  std::optional<Atoms> atoms;
  uint64_t connections = 0;
  uint64_t reads = 0;
  // By window id; each window's owner process, by pid.
  std::unordered_map<xcb_window_t, KnownOwner> known;
  std::unordered_map<uint32_t, std::unique_ptr<ProcessHandle>> processes;

  void drop() {
    conn.reset();
    atoms.reset();
    known.clear();
    processes.clear();
  }

  bool connect() {
    drop();
    int screen_number = 0;
    conn.reset(xcb_connect(nullptr, &screen_number));
    ++connections;
    if (!conn || xcb_connection_has_error(conn.get())) return drop(), false;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return drop(), false;
    root = it.data->root;
    return true;
  }

  bool broken() const { return !conn || xcb_connection_has_error(conn.get()); }

  // The owner's name: kept from an earlier scan while the window is listed
  // with the same pid and that process lives, else read now.
  std::optional<std::string> process_name(xcb_window_t window, uint32_t pid) {
    if (!remember) {
      ++reads;
      return read_process_name(pid);
    }
    if (auto it = known.find(window); it != known.end()) {
      if (it->second.pid == pid && processes.contains(pid)) return it->second.name;
      known.erase(it);
    }
    auto kept = processes.find(pid);
    std::unique_ptr<ProcessHandle> fresh;
    if (kept == processes.end()) fresh = std::make_unique<ProcessHandle>(pid);
    ProcessHandle* handle = fresh ? fresh.get() : kept->second.get();
    ++reads;
    auto name = read_process_name(pid);
    // Kept only when the handle shows that the process that owned the pid
    // before the read still owns it after.
    bool same_process = handle->fd >= 0 && !handle->ended();
    if (!same_process) {
      if (kept != processes.end()) processes.erase(kept);
      return name;
    }
    if (!name) return name;
    if (fresh) processes.emplace(pid, std::move(fresh));
    known[window] = KnownOwner{pid, *name};
    return name;
  }

  // Forgets processes that ended, before their names could be used again.
  void forget_ended() {
    std::vector<pollfd> polls;
    std::vector<uint32_t> pids;
    for (auto& [pid, handle] : processes) {
      polls.push_back(pollfd{handle->fd, POLLIN, 0});
      pids.push_back(pid);
    }
    if (polls.empty() || ::poll(polls.data(), polls.size(), 0) <= 0) return;
    for (size_t i = 0; i < polls.size(); ++i)
      if (polls[i].revents) processes.erase(pids[i]);
  }

  // Forgets windows no longer listed, and processes no listed window names.
  void forget_unlisted(const std::vector<xcb_window_t>& windows) {
    std::unordered_set<xcb_window_t> listed(windows.begin(), windows.end());
    std::erase_if(known, [&](const auto& entry) { return !listed.contains(entry.first); });
    std::unordered_set<uint32_t> owners;
    for (const auto& [window, owner] : known) owners.insert(owner.pid);
    std::erase_if(processes, [&](const auto& entry) { return !owners.contains(entry.first); });
  }

  DetectionScan scan_once() {
    DetectionScan scan;
    xcb_connection_t* c = conn.get();
    if (!atoms) atoms = intern_atoms(c);
    if (!atoms) return scan;

    auto list = take(c, ask_property(c, root, atoms->client_list, XCB_ATOM_WINDOW));
    if (!list || list->format != 32) return scan;
    auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    size_t count = static_cast<size_t>(xcb_get_property_value_length(list.get())) / 4;
    std::vector<xcb_window_t> windows(ids, ids + count);

    // Every window's title and pid in one batch, then the legacy title of those
    // whose _NET_WM_NAME is empty in a second.
    std::vector<xcb_get_property_cookie_t> name_asks, pid_asks;
    for (xcb_window_t w : windows) {
      name_asks.push_back(ask_property(c, w, atoms->net_wm_name, atoms->utf8_string));
      pid_asks.push_back(ask_property(c, w, atoms->net_wm_pid, XCB_ATOM_CARDINAL, 1));
    }
    std::vector<Reply<xcb_get_property_reply_t>> names(count), pids(count), legacy(count);
    for (size_t i = 0; i < count; ++i) {
      names[i] = take(c, name_asks[i]);
      pids[i] = take(c, pid_asks[i]);
    }
    std::vector<std::optional<xcb_get_property_cookie_t>> legacy_asks(count);
    for (size_t i = 0; i < count; ++i)
      if (names[i] && xcb_get_property_value_length(names[i].get()) == 0)
        legacy_asks[i] = ask_property(c, windows[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    for (size_t i = 0; i < count; ++i)
      if (legacy_asks[i]) legacy[i] = take(c, *legacy_asks[i]);
    // Replies that never came mean a broken connection, not missing windows.
    if (broken()) return DetectionScan{};

    forget_ended();
    forget_unlisted(windows);
    // In the window manager's order, the first meeting wins.
    for (size_t i = 0; i < count; ++i) {
      auto title = title_from(names[i].get(), legacy[i].get());
      if (!title) continue;
      if (scan.titled_windows != UINT32_MAX) ++scan.titled_windows;
      auto pid = pid_from(pids[i].get());
      if (!pid) continue;
      auto process = process_name(windows[i], *pid);
      if (!process) continue;
      if (auto match = judge_window(*title, *process, scan)) {
        scan.matched = std::move(match);
        break;
      }
    }
    return scan;
  }
};

WindowScanner::WindowScanner(bool remember_owners) : s_(std::make_unique<State>()) { s_->remember = remember_owners; }
WindowScanner::~WindowScanner() = default;

DetectionScan WindowScanner::scan() {
  // A connection found broken during a scan gets one fresh try at once, so
  // the poll still reports what is on screen.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (s_->broken() && !s_->connect()) return DetectionScan{};
    DetectionScan scan = s_->scan_once();
    if (!s_->broken()) return scan;
    s_->drop();
  }
  return DetectionScan{};
}

uint64_t WindowScanner::connections_opened() const { return s_->connections; }
uint64_t WindowScanner::process_reads() const { return s_->reads; }
int WindowScanner::connection_fd() const { return s_->broken() ? -1 : xcb_get_file_descriptor(s_->conn.get()); }

DetectionScan scan_active_meeting() { return WindowScanner(false).scan(); }

}  // namespace meeting
