// One scan of the desktop for a meeting over 100 top-level windows: 99
// ordinary ones (editors, terminals, browser tabs) and a meeting last in the
// client list, so the scan reads every window. Needs an X server without a
// window manager: the fixture keeps the client list itself.
#include <benchmark/benchmark.h>

#include <string>

#include "meeting/window_scan.h"
#include "x_window_fixture.h"

namespace {

struct Kind {
  const char* title;
  const char* process;
};
constexpr Kind kOrdinary[] = {
    {"notes-%d.txt - gedit", "gedit"},
    {"root@host: ~/work/%d", "gnome-terminal-"},
    {"Inbox (%d) - mail - Google Chrome", "chrome"},
    {"Pull request #%d \u2014 Mozilla Firefox", "firefox-esr"},
    {"report-%d.odt - LibreOffice Writer", "soffice.bin"},
};

// `count` windows, the meeting last.
void put_up_windows(fixture::XWindows& x, int count) {
  for (int i = 0; i < count - 1; ++i) {
    const Kind& kind = kOrdinary[i % std::size(kOrdinary)];
    char title[128];
    std::snprintf(title, sizeof title, kind.title, i);
    x.open({.net_wm_name = std::string(title), .process = kind.process});
  }
  x.open({.net_wm_name = "Zoom Meeting ID: 123 456 789", .process = "zoom"});
  x.flush();
}

template <class Scan>
void scan_windows(benchmark::State& state, int count, Scan scan_once) {
  fixture::XWindows x(true);
  if (!x.ok()) return state.SkipWithError("no X server");
  put_up_windows(x, count);
  for (auto _ : state) {
    auto scan = scan_once();
    if (!scan.matched || scan.titled_windows != static_cast<uint32_t>(count)) {
      state.SkipWithError("the scan did not read every window and find the meeting");
      break;
    }
    benchmark::DoNotOptimize(scan);
  }
}

// A one-off scan (the "Test capture" button): its own connection each time.
void BM_MeetingScan100Windows(benchmark::State& state) { scan_windows(state, 100, meeting::scan_active_meeting); }
BENCHMARK(BM_MeetingScan100Windows)->Unit(benchmark::kMillisecond);

// The detector loop's poll: one connection and the owners' names kept.
void BM_MeetingPoll100Windows(benchmark::State& state) {
  meeting::WindowScanner scanner;
  scan_windows(state, 100, [&] { return scanner.scan(); });
}
BENCHMARK(BM_MeetingPoll100Windows)->Unit(benchmark::kMillisecond);

// A desktop of a few windows, as the bench's idle lines have.
void BM_MeetingScan3Windows(benchmark::State& state) { scan_windows(state, 3, meeting::scan_active_meeting); }
BENCHMARK(BM_MeetingScan3Windows)->Unit(benchmark::kMicrosecond);
void BM_MeetingPoll3Windows(benchmark::State& state) {
  meeting::WindowScanner scanner;
  scan_windows(state, 3, [&] { return scanner.scan(); });
}
BENCHMARK(BM_MeetingPoll3Windows)->Unit(benchmark::kMicrosecond);

}  // namespace
