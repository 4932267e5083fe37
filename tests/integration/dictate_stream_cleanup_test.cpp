// Live dictation sessions, each started, heard from and stopped, one after
// another, leave the process as they found it: its descriptors, its threads
// and its heap. Against a server that answers our close at once and against
// one that never reads it (its TCP connection stays open), over ws:// and
// wss://.
#include <dirent.h>
#include <glib.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator statistics; GCC ships no header for them.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "dictate/stream.h"
#include "fake_service.h"
#include "test_authority.h"

namespace {

namespace stream = dictate::stream;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::FakeService;
using testing_support::TestAuthority;

// Counts the session's events; any error event is kept to be reported.
class EventCount {
 public:
  stream::EventSink sink() {
    return [s = state_](const std::string& event, const Json& payload) {
      std::lock_guard l(s->m);
      if (event == "dictate-live://result") ++s->results;
      else s->errors.push_back(event + " " + payload.dump());
      s->cv.notify_all();
    };
  }
  // True once a result came, false when an error came or the time ran out.
  bool wait_result(std::chrono::milliseconds timeout) {
    std::unique_lock l(state_->m);
    state_->cv.wait_for(l, timeout, [&] { return state_->results > 0 || !state_->errors.empty(); });
    return state_->results > 0;
  }
  std::string errors() {
    std::lock_guard l(state_->m);
    std::string out;
    for (const auto& e : state_->errors) out += e + "\n";
    return out;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int results = 0;
    std::vector<std::string> errors;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The entries of a /proc/self directory, each read through `describe`. (The
// listing's own descriptor is among /proc/self/fd's every time.)
std::multiset<std::string> proc_entries(const std::string& dir, const std::function<std::string(const char*)>& describe) {
  std::multiset<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    out.insert(describe(e->d_name));
  }
  closedir(d);
  return out;
}

// Open descriptors by what they point at ("socket:[...]" kept as "socket").
std::multiset<std::string> open_descriptors() {
  return proc_entries("/proc/self/fd", [](const char* name) {
    char target[512] = {};
    ssize_t n = readlink((std::string("/proc/self/fd/") + name).c_str(), target, sizeof target - 1);
    std::string t = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    auto bracket = t.find(":[");
    return bracket == std::string::npos ? t : t.substr(0, bracket);
  });
}

// Threads by name.
std::multiset<std::string> thread_names() {
  return proc_entries("/proc/self/task", [](const char* tid) {
    std::ifstream comm(std::string("/proc/self/task/") + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  });
}

// Bytes the program holds on the heap: under AddressSanitizer its own count,
// which leaves out what it keeps in quarantine after a free.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

size_t rss_kib() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

struct Footprint {
  std::multiset<std::string> descriptors;
  std::multiset<std::string> threads;
  size_t heap = 0;
  size_t rss = 0;

  static Footprint now() { return {open_descriptors(), thread_names(), heap_in_use(), rss_kib()}; }
};

// What `after` holds beyond `before`, as "+2 socket" lines.
template <class Set>
std::string surplus(const Set& before, const Set& after) {
  std::map<std::string, long> diff;
  for (const auto& e : after) ++diff[e];
  for (const auto& e : before) --diff[e];
  std::ostringstream out;
  for (const auto& [what, n] : diff)
    if (n != 0) out << (n > 0 ? "+" : "") << n << " " << what << "\n";
  return out.str();
}

// Nothing beyond what there was: a thread or descriptor that the libraries
// had at the start and let go of meanwhile (an idle helper thread ending, a
// wake-up descriptor closed with it) is no leak; one more is.
template <class Set>
bool nothing_beyond(const Set& before, const Set& after) {
  return std::includes(before.begin(), before.end(), after.begin(), after.end());
}

// No threads beyond the start, but for GLib's shared worker pool (threads
// named "pool"), which runs GIO's and the TLS layer's blocking steps and keeps
// up to a fixed number of idle threads for a while after its work is done. A
// pool thread stuck on a connection would hold that connection's descriptor.
bool no_more_threads(std::multiset<std::string> before, std::multiset<std::string> after) {
  const auto before_pool = before.erase("pool"), after_pool = after.erase("pool");
  const auto idle_kept = static_cast<size_t>(std::max(g_thread_pool_get_max_unused_threads(), 0));
  return nothing_beyond(before, after) && after_pool <= std::max(before_pool, idle_kept);
}

// Polls until `same` holds or the time is up; answers whether it held.
bool settles(const std::function<bool()>& same, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (!same()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Case {
  const char* name;
  bool tls;
  bool server_reads_close;  // else it stops reading at our closing message
  int sessions;
};

// Of the connections that said goodbye, how many ended as the case says:
// our close frame after the closing message when the server reads on, and
// nothing more when it stopped reading.
int closes_as_expected(const FakeService& fake, bool server_reads_close) {
  int n = 0;
  for (const auto& r : fake.received()) {
    if (!r.contains("websocket")) continue;
    const Json& frames = r["websocket"]["frames"];
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].value("text", "") != R"({"type":"close"})") continue;
      bool closed_after = i + 1 < frames.size() && frames[i + 1]["type"] == "close" && frames[i + 1]["code"] == 1000;
      n += server_reads_close ? closed_after : i + 1 == frames.size();
    }
  }
  return n;
}

struct SessionRun {
  bool heard = false;
  double stop_seconds = 0;
  std::string errors;
};

// One session: connected, authenticated, the microphone streaming and a
// result heard, then stopped.
SessionRun one_session() {
  EventCount events;
  SessionRun run;
  auto started = stream::start(events.sink(), "t");
  if (!started) {
    run.errors = started.error();
    return run;
  }
  run.heard = events.wait_result(8s);
  auto stop_at = Clock::now();
  EXPECT_TRUE(stream::stop());
  run.stop_seconds = seconds_since(stop_at);
  run.errors = events.errors();
  return run;
}

TEST(LiveSessionCleanup, SessionsOneAfterAnotherLeaveDescriptorsThreadsAndHeapWhereTheyWere) {
  // Opening and closing the microphone take most of a session's 0.2 s under
  // the sanitizers. The TLS cases, which add GnuTLS and GIO's worker threads
  // to what must be given back, run fewer sessions to keep the test near a
  // minute; a connection left behind shows in the descriptors all the same.
  const Case cases[] = {
      {"ws, the server answers the close at once", false, true, 100},
      {"ws, the server never answers the close", false, false, 100},
      {"wss, the server answers the close at once", true, true, 20},
      {"wss, the server never answers the close", true, false, 20},
  };
  // What GLib, GIO, GnuTLS, ALSA and PipeWire set up once, on first use, is
  // in place after a few sessions; everything after that must be given back.
  // The first TLS connection of the process sets up the TLS stack inside the
  // 2 s connect limit, which a loaded machine can overrun: a warm-up session
  // may fail, the others not.
  constexpr int kWarmUp = 3;
  // Heap the libraries may keep from one session to the next without it
  // growing with their number (GLib's per-thread slice magazines, GnuTLS's
  // caches): about 20 KiB seen. A session that kept its connection would hold
  // more than this in a few dozen sessions. RSS says nothing here: the
  // sanitizer keeps freed memory in quarantine, up to 256 MiB, so it is only
  // shown.
  constexpr size_t kHeapSlack = 128 * 1024;
  // A stop says goodbye and lets the connection go without waiting for the
  // server's answer to the close, so the stalling server costs a stop no
  // more than the answering one (each case runs after its answering
  // counterpart, on an equally loaded machine). Waiting on it would cost a
  // second or more each.
  constexpr double kStallAllowance = 0.3;
  std::map<bool, double> answering_mean_stop;  // by TLS or not

  TestAuthority authority;
  auto [pem, key] = authority.server("localhost", "IP:127.0.0.1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> fake_args;
    if (c.tls) fake_args = {"--tls", pem, key};
    FakeService fake(fake_args);
    Json script = {{"afterAuth", {{{"json", {{"type", "partial"}, {"text", "hi"}}}}}}};
    if (!c.server_reads_close) script["onClose"] = {{{"stall", true}}};
    fake.configure({{"liveDictation", script}});
    setenv("TALLYFERN_API_WS",
           ((c.tls ? "wss" : "ws") + std::string("://127.0.0.1:") + std::to_string(fake.port()) + "/ws/dictate").c_str(),
           1);
    if (c.tls) setenv("SSL_CERT_FILE", authority.ca().c_str(), 1);
    else unsetenv("SSL_CERT_FILE");

    int warm = 0;
    for (int attempt = 0; attempt < 2 * kWarmUp && warm < kWarmUp; ++attempt) warm += one_session().heard;
    ASSERT_EQ(warm, kWarmUp) << "the warm-up sessions heard no result";
    const Footprint before = Footprint::now();

    auto t0 = Clock::now();
    double stops = 0, slowest_stop = 0;
    for (int i = 0; i < c.sessions; ++i) {
      auto run = one_session();
      ASSERT_TRUE(run.heard) << "session " << i << " heard no result within 8 s; errors:\n" << run.errors;
      ASSERT_EQ(run.errors, "") << "session " << i;
      stops += run.stop_seconds;
      slowest_stop = std::max(slowest_stop, run.stop_seconds);
    }
    const double all = seconds_since(t0);
    const double mean_stop = stops / c.sessions;
    if (c.server_reads_close) answering_mean_stop[c.tls] = mean_stop;
    else
      EXPECT_LT(mean_stop, answering_mean_stop.at(c.tls) + kStallAllowance)
          << "a stop took " << mean_stop << " s on average, the slowest " << slowest_stop << " s";

    // Every stop joined its session thread, which let libsoup finish with
    // the connection first; the kernel and GLib's worker threads get a moment.
    Footprint after;
    bool same = settles(
        [&] {
          after = Footprint::now();
          return nothing_beyond(before.descriptors, after.descriptors) && no_more_threads(before.threads, after.threads);
        },
        3s);
    std::cerr << c.name << ": " << c.sessions << " sessions in " << all << " s, stops " << stops
              << " s in all, slowest " << slowest_stop << " s; heap " << before.heap / 1024 << " -> "
              << after.heap / 1024 << " KiB, RSS " << before.rss << " -> " << after.rss << " KiB\n";
    EXPECT_TRUE(same) << "descriptors beyond the start:\n"
                      << surplus(before.descriptors, after.descriptors) << "threads beyond the start:\n"
                      << surplus(before.threads, after.threads);
    EXPECT_LE(after.heap, before.heap + kHeapSlack)
        << "the heap grew by " << (after.heap - before.heap) / 1024 << " KiB over " << c.sessions << " sessions";
    EXPECT_GE(closes_as_expected(fake, c.server_reads_close), c.sessions);
  }
}

}  // namespace
