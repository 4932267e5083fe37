// Measures the app against the floor program on the private desktop it runs
// in: start to first painted content and PSS of each process tree after a
// quiet spell. The two are started alternately and watched the same way; it
// writes JSON. (What the app costs at rest over time is bench/resident.mjs's.)
//
//   tf-bench-desktop --out FILE [--runs N] [--settle S] APP FLOOR
//
// First paint: the program's top-level window (by _NET_WM_PID, mapped) is
// read back from the X server every 10 ms; it counts as painted once it shows
// more than one flat background colour.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPollEvery = 10ms;
constexpr auto kPaintTimeout = 60s;
constexpr auto kStopTimeout = 10s;
// A flat window may differ from its background by a few stray pixels (a
// cursor, a border); content is more than this many, in 3+ colours.
constexpr size_t kMinContentPixels = 100;
constexpr size_t kMinContentColours = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tf-bench-desktop: %s\n", what.c_str());
  std::exit(2);
}

// ---- processes -------------------------------------------------------------

struct ProcStat {
  pid_t ppid = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string state, ppid;
  fields >> state >> ppid;
  if (!fields) return std::nullopt;
  return ProcStat{static_cast<pid_t>(std::stol(ppid))};
}

// The root and every descendant alive now.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (auto st = read_stat(pid)) children.emplace(st->ppid, pid);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

long pss_kb(const std::vector<pid_t>& tree) {
  long total = 0;
  for (pid_t pid : tree) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    while (in >> key) {
      if (key == "Pss:" && in >> value) {
        total += value;
        break;
      }
      in.ignore(1 << 20, '\n');
    }
  }
  return total;
}

pid_t launch(const std::string& path, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot start " + path + ": " + std::strerror(rc));
  return pid;
}

// Reaps whatever ended; true once no child (nor adopted orphan) is left.
bool reap_all() {
  for (;;) {
    pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    return pid < 0 && errno == ECHILD;
  }
}

// SIGTERM to the program, SIGKILL to whatever of its tree is left after a
// while. We are the subreaper, so its helpers come back to us to be reaped.
void stop(pid_t root) {
  auto tree = process_tree(root);
  kill(root, SIGTERM);
  for (auto until = Clock::now() + kStopTimeout; Clock::now() < until; std::this_thread::sleep_for(20ms))
    if (reap_all()) return;
  for (pid_t pid : tree) kill(pid, SIGKILL);
  for (pid_t pid : process_tree(getpid()))
    if (pid != getpid()) kill(pid, SIGKILL);
  while (!reap_all()) std::this_thread::sleep_for(20ms);
}

bool exited(pid_t root) {
  int status;
  return waitpid(root, &status, WNOHANG) == root;
}

// ---- the X server ------------------------------------------------------------

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

class Screen {
 public:
  Screen() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) die("no X server (DISPLAY)");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    client_list_ = atom("_NET_CLIENT_LIST");
    wm_pid_ = atom("_NET_WM_PID");
    // A flat root: where nothing was painted yet we see one colour, never
    // Xvfb's weave or what the previous program left.
    uint32_t grey = 0x808080;
    xcb_change_window_attributes(conn_, root_, XCB_CW_BACK_PIXEL, &grey);
    xcb_clear_area(conn_, 0, root_, 0, 0, 0, 0);
    xcb_flush(conn_);
  }
  ~Screen() { xcb_disconnect(conn_); }

  // The largest mapped top-level window of this process, if any.
  std::optional<xcb_window_t> window_of(pid_t pid) {
    auto list = property(root_, client_list_, XCB_ATOM_WINDOW, 4096);
    if (!list) return std::nullopt;
    auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(list.get()));
    int count = xcb_get_property_value_length(list.get()) / 4;
    std::optional<xcb_window_t> best;
    uint32_t best_area = 0;
    for (int i = 0; i < count; ++i) {
      auto owner = property(ids[i], wm_pid_, XCB_ATOM_CARDINAL, 1);
      if (!owner || xcb_get_property_value_length(owner.get()) != 4 ||
          *static_cast<uint32_t*>(xcb_get_property_value(owner.get())) != static_cast<uint32_t>(pid))
        continue;
      Reply<xcb_get_window_attributes_reply_t> attrs(
          xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, ids[i]), nullptr), std::free);
      Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, ids[i]), nullptr),
                                          std::free);
      if (!attrs || !geo || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      uint32_t area = uint32_t(geo->width) * geo->height;
      if (area > best_area) best = ids[i], best_area = area;
    }
    return best;
  }

  // The window's pixels (0xRRGGBB), or nothing when it cannot be read now.
  std::optional<std::vector<uint32_t>> pixels(xcb_window_t window, int& width, int& height) {
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr),
                                        std::free);
    if (!geo) return std::nullopt;
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(conn_,
                            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geo->width, geo->height,
                                          ~0u),
                            nullptr),
        std::free);
    size_t n = size_t(geo->width) * geo->height;
    if (!image || size_t(xcb_get_image_data_length(image.get())) != n * 4) return std::nullopt;
    width = geo->width, height = geo->height;
    auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
    std::vector<uint32_t> out(data, data + n);
    for (auto& p : out) p &= 0xffffff;
    return out;
  }

 private:
  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr), std::free);
    if (!r) die(std::string("cannot intern ") + name);
    return r->atom;
  }
  Reply<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t len) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, type, 0, len), nullptr), std::free);
    if (r && r->format != 32) r.reset();
    return r;
  }

  xcb_connection_t* conn_;
  xcb_window_t root_;
  xcb_atom_t client_list_, wm_pid_;
};

// More than background: the most common colour aside, at least
// kMinContentPixels pixels in at least kMinContentColours colours.
bool shows_content(const std::vector<uint32_t>& px) {
  std::map<uint32_t, size_t> counts;
  // By runs: a mostly flat image costs a handful of lookups.
  for (size_t i = 0, j; i < px.size(); i = j) {
    for (j = i + 1; j < px.size() && px[j] == px[i]; ++j) {
    }
    counts[px[i]] += j - i;
  }
  if (counts.size() < 1 + kMinContentColours) return false;
  size_t background = 0;
  for (auto& [_, n] : counts) background = std::max(background, n);
  return px.size() - background >= kMinContentPixels;
}

void write_ppm(const fs::path& path, const std::vector<uint32_t>& px, int width, int height) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << ' ' << height << "\n255\n";
  for (uint32_t p : px) out.put(char(p >> 16)).put(char(p >> 8)).put(char(p));
}

// ---- the measurements ----------------------------------------------------------

struct Program {
  std::string name, path;
  nlohmann::json result = nlohmann::json::object();
};

struct Run {
  pid_t pid;
  double start_ms;
};

// Starts the program and waits for its first painted content; keeps that
// frame as <out dir>/first-paint-<name>.ppm.
Run start_and_paint(Screen& screen, const Program& p, const fs::path& dir) {
  auto t0 = Clock::now();
  pid_t pid = launch(p.path, (dir / (p.name + ".log")).string());
  while (Clock::now() - t0 < kPaintTimeout) {
    if (exited(pid)) die(p.name + " ended before it painted (see " + p.name + ".log)");
    int w = 0, h = 0;
    if (auto window = screen.window_of(pid)) {
      if (auto px = screen.pixels(*window, w, h); px && shows_content(*px)) {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        write_ppm(dir / ("first-paint-" + p.name + ".ppm"), *px, w, h);
        return {pid, ms};
      }
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  stop(pid);
  die(p.name + " painted nothing within " + std::to_string(kPaintTimeout.count()) + " s");
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  int runs = 7;
  double settle = 10;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : (die(a + " needs a value"), ""); };
    if (a == "--out") out = value();
    else if (a == "--runs") runs = std::stoi(value());
    else if (a == "--settle") settle = std::stod(value());
    else paths.push_back(a);
  }
  if (out.empty() || paths.size() != 2 || runs < 1) die("usage: --out FILE [--runs N] [--settle S] APP FLOOR");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  fs::path dir = fs::path(out).parent_path();
  Screen screen;
  std::vector<Program> programs{{"app", paths[0]}, {"floor", paths[1]}};

  // Start times: alternating, each round led by the other program.
  for (int round = 0; round < runs; ++round) {
    for (int k = 0; k < 2; ++k) {
      Program& p = programs[(round + k) % 2];
      Run run = start_and_paint(screen, p, dir);
      p.result["start_ms"].push_back(run.start_ms);
      std::fprintf(stderr, "  %-5s start %4.0f ms\n", p.name.c_str(), run.start_ms);
      stop(run.pid);
      sleep_s(0.5);
    }
  }

  // Memory at rest: one run each, one after the other.
  for (Program& p : programs) {
    Run run = start_and_paint(screen, p, dir);
    sleep_s(settle);
    auto tree = process_tree(run.pid);
    long pss = pss_kb(tree);
    p.result["pss_kb"] = pss;
    p.result["pss_after_seconds"] = settle;
    p.result["processes"] = tree.size();
    std::fprintf(stderr, "  %-5s PSS %ld kB in %zu processes\n", p.name.c_str(), pss, tree.size());
    stop(run.pid);
    sleep_s(0.5);
  }

  nlohmann::json doc;
  for (auto& p : programs) doc[p.name] = p.result;
  std::ofstream(out) << doc.dump(2) << '\n';
  return 0;
}
