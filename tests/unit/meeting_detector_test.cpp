#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meeting/detector.h"

namespace {

using namespace std::chrono_literals;
using meeting::DetectedMeeting;
using meeting::DetectionScan;

DetectionScan with(const char* platform, const char* title, std::optional<std::string> url = std::nullopt) {
  DetectionScan s;
  s.matched = DetectedMeeting{platform, title, std::move(url)};
  s.titled_windows = 1;
  return s;
}
DetectionScan none() { return DetectionScan{}; }

// Events and log lines in the order the loop produced them, one string each:
// "tick", "detected <platform>:<title>", "ended", or the log line.
class Recorder {
 public:
  void add(std::string s) {
    std::lock_guard l(m_);
    items_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::vector<std::string> items() {
    std::lock_guard l(m_);
    return items_;
  }
  meeting::EventSink sink() {
    return [this](const std::string& event, const Json& payload) {
      if (event == "meeting-detector-tick") {
        payloads_.push_back(payload);
        add("tick");
      } else if (event == "meeting-detected") {
        add("detected " + payload["platform"].get<std::string>() + ":" + payload["title"].get<std::string>());
      } else if (event == "meeting-ended") {
        add(payload.is_null() ? "ended" : "ended with a payload");
      } else {
        add("unknown event " + event);
      }
    };
  }
  std::function<void(const std::string&)> log() {
    return [this](const std::string& line) { add("log " + line); };
  }
  std::vector<Json> payloads_;  // written by the loop only

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

void wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "timed out";
    std::this_thread::sleep_for(1ms);
  }
}

// Plays the scans in order; when they run out, switches detection off.
struct Script {
  std::mutex m;
  std::deque<DetectionScan> scans;
  meeting::Detector* detector = nullptr;
  DetectionScan next() {
    std::lock_guard l(m);
    DetectionScan s = scans.front();
    scans.pop_front();
    if (scans.empty()) detector->stop();
    return s;
  }
};

std::vector<std::string> run_script(std::vector<DetectionScan> scans, Recorder& rec) {
  Script script;
  script.scans.assign(scans.begin(), scans.end());
  int pauses = 0;
  meeting::DetectorHooks hooks;
  hooks.scan = [&] { return script.next(); };
  hooks.log = rec.log();
  hooks.pause = [&](const std::function<bool()>&) { ++pauses; };
  meeting::Detector detector(hooks);
  script.detector = &detector;
  EXPECT_TRUE(detector.start(rec.sink()));
  wait_until([&] { return detector.live_loops() == 0; });
  EXPECT_EQ(pauses, static_cast<int>(scans.size()));  // one pause after every poll
  return rec.items();
}

TEST(MeetingDetector, DetectedOnceEndedAfterTwoMissesThenThreeDiagnostics) {
  Recorder rec;
  auto zoom = with("zoom", "Zoom Meeting", "https://zoom.us/j/123456789");
  auto items = run_script({zoom, zoom, none(), zoom, none(), none(), none(), none(), none(), none(), zoom}, rec);
  std::vector<std::string> want = {
      "log [meeting-detector] polling started\n",
      "tick", "log [meeting-detector] detected platform=zoom has_url=true\n", "detected zoom:Zoom Meeting",
      "tick",
      "tick",  // one miss: nothing
      "tick",  // back: no second detection
      "tick",
      "tick", "ended",
      "tick", "log [meeting-detector] no meeting found (diagnostic poll 1)\n",
      "tick", "log [meeting-detector] no meeting found (diagnostic poll 2)\n",
      "tick", "log [meeting-detector] no meeting found (diagnostic poll 3)\n",
      "tick",
      "tick", "log [meeting-detector] detected platform=zoom has_url=true\n", "detected zoom:Zoom Meeting",
  };
  EXPECT_EQ(items, want);
  ASSERT_EQ(rec.payloads_.size(), 11u);
  EXPECT_EQ(rec.payloads_[0], meeting::to_json(zoom));
  EXPECT_EQ(rec.payloads_[2], meeting::to_json(none()));
}

TEST(MeetingDetector, ATitleChangeOrAnotherMeetingIsANewDetectionWithoutAnEnd) {
  Recorder rec;
  auto items = run_script({with("google_meet", "Meet - abc-defg-hij"), with("google_meet", "Meet - abc-defg-hij (2)"),
                           with("teams", "Standup meeting | Microsoft Teams"), none()},
                          rec);
  std::vector<std::string> want = {
      "log [meeting-detector] polling started\n",
      "tick", "log [meeting-detector] detected platform=google_meet has_url=false\n",
      "detected google_meet:Meet - abc-defg-hij",
      "tick", "log [meeting-detector] detected platform=google_meet has_url=false\n",
      "detected google_meet:Meet - abc-defg-hij (2)",
      "tick", "log [meeting-detector] detected platform=teams has_url=false\n",
      "detected teams:Standup meeting | Microsoft Teams",
      "tick",  // stopped here: no end for a meeting still current
  };
  EXPECT_EQ(items, want);
}

TEST(MeetingDetector, TheUrlIsNotPartOfTheKey) {
  Recorder rec;
  auto items = run_script({with("zoom", "Zoom Meeting", "https://zoom.us/j/123456789"), with("zoom", "Zoom Meeting")},
                          rec);
  EXPECT_EQ(std::count(items.begin(), items.end(), "detected zoom:Zoom Meeting"), 1);
}

// A pause that holds each loop until the test lets it go, as a long sleep would.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int entered = 0, released = 0;
  void pause() {
    std::unique_lock l(m);
    int me = ++entered;
    cv.notify_all();
    cv.wait(l, [&] { return released >= me; });
  }
  void wait_entered(int n) {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return entered >= n; }));
  }
  void release(int n) {
    std::lock_guard l(m);
    released = n;
    cv.notify_all();
  }
};

TEST(MeetingDetector, StopThenStartWithinThePauseLeavesOneLoop) {
  Recorder rec;
  Gate gate;
  std::atomic<int> scans{0};
  meeting::DetectorHooks hooks;
  hooks.scan = [&] {
    ++scans;
    return with("zoom", "Zoom Meeting");
  };
  hooks.log = rec.log();
  hooks.pause = [&](const std::function<bool()>&) { gate.pause(); };
  meeting::Detector detector(hooks);

  ASSERT_TRUE(detector.start(rec.sink()));
  gate.wait_entered(1);  // first loop polled and pauses
  detector.stop();
  EXPECT_FALSE(detector.running());
  ASSERT_TRUE(detector.start(rec.sink()));
  EXPECT_TRUE(detector.running());
  gate.wait_entered(2);  // the new loop polled at once, with fresh state
  EXPECT_EQ(scans, 2);

  gate.release(1);  // the old loop wakes to find itself superseded
  wait_until([&] { return detector.live_loops() == 1; });
  EXPECT_EQ(scans, 2);

  gate.release(2);  // the new loop polls on
  gate.wait_entered(3);
  EXPECT_EQ(scans, 3);
  EXPECT_EQ(detector.live_loops(), 1);

  detector.stop();
  gate.release(100);
  wait_until([&] { return detector.live_loops() == 0; });
  std::vector<std::string> want = {
      "log [meeting-detector] polling started\n",
      "tick", "log [meeting-detector] detected platform=zoom has_url=false\n", "detected zoom:Zoom Meeting",
      "log [meeting-detector] polling started\n",
      "tick", "log [meeting-detector] detected platform=zoom has_url=false\n", "detected zoom:Zoom Meeting",
      "tick",
  };
  EXPECT_EQ(rec.items(), want);
}

TEST(MeetingDetector, ALoopSupersededDuringItsScanReportsNothingMore) {
  Recorder rec;
  std::mutex m;
  std::condition_variable cv;
  int scans = 0;
  bool first_released = false;
  meeting::DetectorHooks hooks;
  hooks.scan = [&] {
    std::unique_lock l(m);
    int me = ++scans;
    cv.notify_all();
    if (me > 1) return with("zoom", "New loop's meeting");
    cv.wait(l, [&] { return first_released; });  // the first scan is slow
    return with("teams", "Old loop's meeting");
  };
  hooks.log = rec.log();
  hooks.pause = [&](const std::function<bool()>& cancelled) {
    wait_until([&] { return cancelled(); }, 10s);
  };
  meeting::Detector detector(hooks);

  ASSERT_TRUE(detector.start(rec.sink()));
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return scans == 1; }));
  }
  detector.stop();
  ASSERT_TRUE(detector.start(rec.sink()));
  wait_until([&] {
    auto items = rec.items();
    return std::count(items.begin(), items.end(), "detected zoom:New loop's meeting") == 1;
  });
  {
    std::lock_guard l(m);
    first_released = true;
  }
  cv.notify_all();
  wait_until([&] { return detector.live_loops() == 1; });  // the old loop is gone
  detector.stop();
  wait_until([&] { return detector.live_loops() == 0; });
  std::vector<std::string> want = {
      "log [meeting-detector] polling started\n",
      "log [meeting-detector] polling started\n",
      "tick",
      "log [meeting-detector] detected platform=zoom has_url=false\n",
      "detected zoom:New loop's meeting",
  };
  EXPECT_EQ(rec.items(), want);
}

TEST(MeetingDetector, StartWhileOnIsNothingAndStopCutsTheRealPauseShort) {
  Recorder rec;
  std::atomic<int> scans{0};
  meeting::DetectorHooks hooks;
  hooks.scan = [&] {
    ++scans;
    return none();
  };
  hooks.log = rec.log();
  meeting::Detector detector(hooks);  // the real 3 s pause
  EXPECT_FALSE(detector.running());
  ASSERT_TRUE(detector.start(rec.sink()));
  ASSERT_TRUE(detector.start(rec.sink()));
  EXPECT_TRUE(detector.running());
  wait_until([&] { return scans == 1; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(detector.live_loops(), 1);
  auto stopped_at = std::chrono::steady_clock::now();
  detector.stop();
  EXPECT_FALSE(detector.running());
  wait_until([&] { return detector.live_loops() == 0; });
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1s);
  EXPECT_EQ(scans, 1);
  auto items = rec.items();
  EXPECT_EQ(std::count(items.begin(), items.end(), "log [meeting-detector] polling started\n"), 1);
}

// Each loop makes its scan (its X connection) once, at its start, and polls
// with it until it leaves; a new loop makes a new one.
TEST(MeetingDetector, EachLoopScansWithItsOwnScannerForItsWholeLife) {
  Recorder rec;
  std::mutex m;
  std::vector<int> polls_by_scanner;  // polls made by scanner i
  meeting::Detector* running = nullptr;
  meeting::DetectorHooks hooks;
  hooks.loop_scan = [&]() -> std::function<DetectionScan()> {
    std::lock_guard l(m);
    size_t me = polls_by_scanner.size();
    polls_by_scanner.push_back(0);
    return [&, me] {
      std::lock_guard l(m);
      if (++polls_by_scanner[me] == 3) running->stop();
      return none();
    };
  };
  hooks.log = rec.log();
  hooks.pause = [](const std::function<bool()>&) {};
  meeting::Detector detector(hooks);
  running = &detector;
  for (int loop = 0; loop < 2; ++loop) {
    ASSERT_TRUE(detector.start(rec.sink()));
    wait_until([&] { return detector.live_loops() == 0; });
  }
  std::lock_guard l(m);
  EXPECT_EQ(polls_by_scanner, (std::vector<int>{3, 3}));
  auto items = rec.items();
  EXPECT_EQ(std::count(items.begin(), items.end(), "tick"), 6);
}

TEST(MeetingDetector, AThreadThatCannotStartLeavesDetectionOff) {
  meeting::DetectorHooks hooks;
  hooks.scan = [] { return none(); };
  hooks.spawn = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  meeting::Detector detector(hooks);
  auto r = detector.start([](const std::string&, const Json&) {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not start the meeting detector: ")) << r.error();
  EXPECT_FALSE(detector.running());
  EXPECT_EQ(detector.live_loops(), 0);
}

}  // namespace
