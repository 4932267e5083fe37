// The recorders while their audio hangs: the PipeWire daemon stopped
// (SIGSTOP) under the system-audio capture, and a microphone that hangs as
// it opens (an ALSA device reading a FIFO nobody writes). Their starts and
// stops must wait without holding a worker, and a stop must answer what is
// true: the start's error, or a file that stays with its real length.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/commands.h"
#include "capture/mic_recorder.h"
#include "capture/system_audio.h"
#include "data_dir_files.h"
#include "shell/runtime.h"
#include "wav_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::files_in_data_dir;

constexpr const char* kMicLate = "The microphone did not start within 5 seconds";
constexpr const char* kSystemLate = "The PipeWire capture did not start within 5 seconds";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// This desktop's processes named `name` (its marker is in their environment).
std::vector<pid_t> desktop_pids(const std::string& name) {
  std::vector<pid_t> out;
  const std::string marker = std::string("TF_DESKTOP_ROOT=") + std::getenv("TF_DESKTOP_ROOT");
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::ifstream comm(e.path() / "comm");
    std::string c;
    if (!std::getline(comm, c) || c != name) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      if (all.compare(at, end - at, marker) == 0) out.push_back(std::stoi(pid));
      at = end + 1;
    }
  }
  return out;
}

// Stops the PipeWire daemon for as long as it lives.
class HungDaemon {
 public:
  HungDaemon() : pids_(desktop_pids("pipewire")) {
    EXPECT_FALSE(pids_.empty()) << "the PipeWire daemon runs";
    for (pid_t p : pids_) kill(p, SIGSTOP);
  }
  void resume() {
    for (pid_t p : pids_) kill(p, SIGCONT);
    pids_.clear();
  }
  ~HungDaemon() { resume(); }

 private:
  std::vector<pid_t> pids_;
};

// Whether every thread of the worker pool is free: as many tasks as it has
// threads must all be running at the same time.
bool every_worker_is_free() {
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    unsigned arrived = 0, left = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  for (unsigned i = 0; i < threads; ++i)
    boost::asio::post(shell::runtime::workers(), [meeting, threads] {
      std::unique_lock l(meeting->m);
      ++meeting->arrived;
      meeting->cv.notify_all();
      meeting->cv.wait_for(l, 2s, [&] { return meeting->arrived == threads; });
      ++meeting->left;
      meeting->cv.notify_all();
    });
  std::unique_lock l(meeting->m);
  meeting->cv.wait_for(l, 5s, [&] { return meeting->left == meeting->arrived && meeting->arrived > 0; });
  bool all = meeting->arrived == threads;
  // The ones still waiting give up within 2 s; let them, so the next check starts clean.
  meeting->cv.wait_for(l, 3s, [&] { return meeting->left == threads; });
  return all;
}

// An outcome that arrives later, on whichever thread gives it.
template <class T>
struct Pending {
  std::shared_ptr<std::promise<Result<T>>> promise = std::make_shared<std::promise<Result<T>>>();
  std::shared_future<Result<T>> outcome = promise->get_future().share();
  capture::Then<T> then() {
    return [p = promise](Result<T> r) { p->set_value(std::move(r)); };
  }
  bool answered() const { return outcome.wait_for(0s) == std::future_status::ready; }
  Result<T> get(std::chrono::seconds limit = 15s) const {
    if (outcome.wait_for(limit) != std::future_status::ready) return fail("no answer");
    return outcome.get();
  }
};

class HungAudio : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before anything opens ALSA: a capture device that hangs as it opens.
    fs::path root = std::getenv("TF_DESKTOP_ROOT");
    fifo_ = root / "hung-mic.fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    std::ofstream(fs::path(std::getenv("HOME")) / ".asoundrc")
        << "pcm.tf_hung_mic { type file slave.pcm null file \"/dev/null\" infile \"" << fifo_.string()
        << "\" format raw }\n";
    setenv("ALSA_DEFAULT_INPUT", "tf_hung_mic", 1);
  }
  static inline fs::path fifo_;
};

TEST_F(HungAudio, StartsAndStopsWaitWithoutAWorkerAndStopsAnswerTheStartsError) {
  HungDaemon daemon;
  auto t0 = Clock::now();
  auto mic = capture::mic::begin_start();
  ASSERT_TRUE(mic) << mic.error();
  auto system = capture::system_audio::begin_start();
  ASSERT_TRUE(system) << system.error();
  Pending<std::string> mic_start, system_start;
  (*mic)(mic_start.then());
  (*system)(system_start.then());
  Pending<capture::RecordingStatus> mic_stop;
  Pending<capture::SystemAudioStatus> system_stop;
  capture::stop_audio_recording(mic_stop.then());
  capture::stop_system_audio_recording(system_stop.then());
  EXPECT_LT(seconds_since(t0), 0.5) << "starting and stopping returned at once";

  // Four waits for a device, and not one worker taken by them.
  EXPECT_TRUE(every_worker_is_free());
  EXPECT_FALSE(mic_start.answered());
  EXPECT_FALSE(system_start.answered());
  EXPECT_FALSE(mic_stop.answered()) << "a stop does not answer before its start's outcome";
  EXPECT_FALSE(system_stop.answered()) << "a stop does not answer before its start's outcome";

  // The starts give up at their limit, and each stop answers that error.
  EXPECT_EQ(mic_start.get().error(), kMicLate);
  EXPECT_EQ(system_start.get().error(), kSystemLate);
  EXPECT_EQ(mic_stop.get().error(), kMicLate);
  EXPECT_EQ(system_stop.get().error(), kSystemLate);
  EXPECT_GT(seconds_since(t0), 4.5);
  EXPECT_LT(seconds_since(t0), 8.0);
  EXPECT_FALSE(capture::get_recording_status()->is_recording);
  EXPECT_FALSE(capture::get_system_audio_status()->is_recording);
  EXPECT_EQ(capture::get_recording_status()->file_path, std::nullopt);
  EXPECT_EQ(capture::get_system_audio_status()->file_path, std::nullopt);

  // Once both answer at last, nothing is left of the recordings that never ran.
  daemon.resume();
  int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  auto until = Clock::now() + 10s;
  while (files_in_data_dir() > 0 && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(files_in_data_dir(), 0u);
}

TEST_F(HungAudio, AStopDuringAStartThatComesUpStopsItAndItsFileStays) {
  std::string path;
  {
    HungDaemon daemon;
    auto system = capture::system_audio::begin_start();
    ASSERT_TRUE(system) << system.error();
    Pending<std::string> start;
    (*system)(start.then());
    Pending<capture::SystemAudioStatus> stop;
    capture::stop_system_audio_recording(stop.then());
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(stop.answered());
    EXPECT_FALSE(capture::get_system_audio_status()->is_recording) << "the stop has taken the recorder";
    daemon.resume();  // within the start's limit: the stream comes up

    auto started = start.get();
    ASSERT_TRUE(started) << started.error();
    path = *started;
    auto stopped = stop.get();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(stopped->is_recording);
    EXPECT_EQ(stopped->file_path, path);
    // Its length: from the launch, so at least what the file holds, and
    // including the second it hung.
    ASSERT_TRUE(fs::exists(path));
    auto w = testing_support::read_wav(path);
    EXPECT_GE(stopped->duration_seconds + 0.05, w.seconds());
    EXPECT_GT(stopped->duration_seconds, 0.9);
    EXPECT_LT(stopped->duration_seconds, 5.0);
  }
  // The file stays after the stop has answered.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(capture::get_system_audio_status()->file_path, path);
}

}  // namespace
