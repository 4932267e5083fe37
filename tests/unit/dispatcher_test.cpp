#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "app/args.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/run.h"
#include "common/paths.h"
#include "config/app_context.h"
#include "dictate/session.h"
#include "shell/runtime.h"

namespace {

struct Answer {
  bool ok = false;
  Json value;
  std::thread::id thread;
};

// Dispatches one call without an application and waits for its answer.
std::optional<Answer> call(const std::string& command, Json payload = Json::object(), bool bytes = false) {
  static dictate::DictateSession session;
  auto promise = std::make_shared<std::promise<Answer>>();
  shell::Invoke invoke;
  invoke.command = command;
  invoke.payload = std::move(payload);
  invoke.bytes_payload = bytes;
  invoke.window_label = "main";
  invoke.responder = shell::Responder(
      [promise](bool ok, Json value) { promise->set_value({ok, std::move(value), std::this_thread::get_id()}); });
  if (!app::dispatch_command_with(invoke, session)) return std::nullopt;
  auto future = promise->get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << command << " never answered";
    return std::nullopt;
  }
  return future.get();
}

const std::vector<std::string> kAllCommands = {
    "set_credential", "get_credential", "delete_credential", "dictate_start", "dictate_stop_and_paste",
    "dictate_cancel", "dictate_is_active", "dictate_current_rms", "dictate_current_duration_ms", "dictate_hud_drag",
    "dictate_live_start", "dictate_live_stop", "dictate_live_restart_segment", "dictate_stream_start",
    "dictate_stream_stop", "dictate_type_text", "dictate_paste", "dictate_capture_foreground",
    "dictate_native_toggle", "dictate_test_mic", "dictate_test_transcribe", "dictate_warmup_model",
    "dictate_model_status", "dictate_check_accessibility", "dictate_request_accessibility",
    "dictate_open_accessibility_settings", "dictate_open_microphone_settings", "dictate_is_secure_input_enabled",
    "zeruzazuru_native_available", "zeruzazuru_start_native_speech", "zeruzazuru_stop_native_speech",
    "start_audio_recording", "stop_audio_recording", "toggle_pause_recording", "get_recording_status",
    "start_system_audio_recording", "stop_system_audio_recording", "get_system_audio_status",
    "start_screen_recording", "stop_screen_recording", "get_screen_recording_status",
    "check_screen_recording_permission", "request_screen_recording_permission", "list_displays",
    "list_recordable_windows", "open_region_selector", "close_region_selector", "take_screenshot",
    "delete_local_file", "upload_file_to_presigned_url", "start_meeting_detection", "stop_meeting_detection",
    "get_meeting_detection_status", "test_meeting_detection_once", "agent_run_command", "agent_search_files",
    "agent_capture_screen", "agent_click", "agent_mouse_move", "agent_key_press", "agent_type_text"};

TEST(CommandTable, HasExactlyTheSixtyOneCommandsWithTheirThreads) {
  std::set<std::string> names;
  int main = 0, pool = 0;
  for (const auto& c : app::command_table()) {
    names.insert(std::string(c.name));
    (c.runs == app::Runs::Main ? main : pool)++;
  }
  EXPECT_EQ(names, std::set<std::string>(kAllCommands.begin(), kAllCommands.end()));
  EXPECT_EQ(app::command_table().size(), 61u);
  EXPECT_EQ(main, 53);
  EXPECT_EQ(pool, 8);
  for (const char* worker : {"dictate_type_text", "dictate_stop_and_paste", "dictate_paste", "dictate_test_transcribe",
                             "dictate_warmup_model", "upload_file_to_presigned_url", "stop_system_audio_recording",
                             "open_region_selector"})
    EXPECT_NE(app::find_command(worker)->runs, app::Runs::Main) << worker;
}

TEST(CommandTable, NamesMatchExactly) {
  for (const char* name : {"Dictate_start", "dictate_start ", " dictate_start", "dictate", "DICTATE_START", ""})
    EXPECT_FALSE(call(name)) << "'" << name << "'";
}

TEST(CommandTable, FixedAnswers) {
  struct Case {
    const char* command;
    bool ok;
    Json value;
  } cases[] = {
      {"check_screen_recording_permission", true, true},
      {"request_screen_recording_permission", true, true},
      {"list_recordable_windows", true, Json::array()},
      {"dictate_is_secure_input_enabled", true, false},
      {"zeruzazuru_native_available", true, false},
      {"dictate_open_microphone_settings", true, nullptr},
      {"dictate_live_restart_segment", true, nullptr},
      {"zeruzazuru_stop_native_speech", true, nullptr},
      {"zeruzazuru_start_native_speech", false, "Native speech recognition is not yet implemented on this platform."},
      {"dictate_check_accessibility", true, true},
      {"dictate_request_accessibility", true, true},
      {"dictate_open_accessibility_settings", true, nullptr},
  };
  for (const auto& c : cases) {
    // Keys a command does not name are ignored, and so is a bytes payload
    // when it reads nothing from the payload.
    for (bool bytes : {false, true}) {
      auto a = call(c.command, Json{{"unrelated", 1}}, bytes);
      ASSERT_TRUE(a) << c.command;
      EXPECT_EQ(a->ok, c.ok) << c.command;
      EXPECT_EQ(a->value, c.value) << c.command;
      EXPECT_EQ(a->value.dump(), c.value.dump()) << c.command << ": an empty array is not null";
    }
  }
}

TEST(CommandTable, ArgumentErrorsNameKeyAndCommand) {
  struct Case {
    const char* command;
    Json payload;
    const char* error;
  } cases[] = {
      {"dictate_test_transcribe", Json::object(),
       "invalid args `durationSecs` for command `dictate_test_transcribe`: command dictate_test_transcribe missing "
       "required key durationSecs"},
      {"dictate_test_transcribe", {{"durationSecs", 3.5}},
       "invalid args `durationSecs` for command `dictate_test_transcribe`: invalid type: floating point `3.5`, "
       "expected u64"},
      {"dictate_test_transcribe", {{"durationSecs", -1}},
       "invalid args `durationSecs` for command `dictate_test_transcribe`: invalid value: integer `-1`, expected u64"},
      {"dictate_test_transcribe", {{"durationSecs", nullptr}},
       "invalid args `durationSecs` for command `dictate_test_transcribe`: invalid type: null, expected u64"},
      {"agent_click", Json::object(),
       "invalid args `x` for command `agent_click`: command agent_click missing required key x"},
      {"agent_click", {{"x", 1}}, "invalid args `y` for command `agent_click`: command agent_click missing required key y"},
      {"agent_click", {{"x", "100"}, {"y", 1}},
       "invalid args `x` for command `agent_click`: invalid type: string \"100\", expected f64"},
      {"agent_click", {{"x", 1}, {"y", 2}, {"double", "yes"}},
       "invalid args `double` for command `agent_click`: invalid type: string \"yes\", expected a boolean"},
      {"set_credential", {{"key", "k"}},
       "invalid args `value` for command `set_credential`: command set_credential missing required key value"},
      {"get_credential", {{"key", 5}}, "invalid args `key` for command `get_credential`: invalid type: integer `5`, expected a string"},
      {"agent_run_command", {{"command", "ls"}, {"args", "-l"}},
       "invalid args `args` for command `agent_run_command`: invalid type: string \"-l\", expected a sequence"},
      {"agent_run_command", {{"command", "ls"}, {"args", {1}}},
       "invalid args `args` for command `agent_run_command`: invalid type: integer `1`, expected a string"},
      {"agent_type_text", Json::object(),
       "invalid args `text` for command `agent_type_text`: command agent_type_text missing required key text"},
      {"upload_file_to_presigned_url", {{"filePath", "/x"}, {"uploadUrl", "https://h/p"}},
       "invalid args `contentType` for command `upload_file_to_presigned_url`: command upload_file_to_presigned_url "
       "missing required key contentType"},
      {"start_screen_recording", {{"mode", "region"}, {"windowId", 1.5}},
       "invalid args `windowId` for command `start_screen_recording`: invalid type: floating point `1.5`, expected "
       "i64"},
      {"agent_search_files", {{"query", "q"}, {"maxResults", -3}},
       "invalid args `maxResults` for command `agent_search_files`: invalid value: integer `-3`, expected u64"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.payload);
    ASSERT_TRUE(a) << c.command;
    EXPECT_FALSE(a->ok) << c.command << " " << c.payload.dump();
    EXPECT_EQ(a->value, c.error) << c.payload.dump();
  }
}

// A path with a NUL in it names no file (the kernel would read only up to
// the NUL): every command that takes a path refuses it before its body runs,
// and the file that the cut-short path would name stays untouched.
TEST(CommandTable, APathHoldingANulIsRefusedAndTouchesNothing) {
  char tmpl[] = "/tmp/tf-nul-path.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  auto data = paths::ensure_app_data_dir();
  ASSERT_TRUE(data) << data.error();
  const std::filesystem::path deletable = *data / "deletable.wav", up = *data / "up.wav";
  for (const auto& p : {deletable, up}) std::ofstream(p) << "RIFF";
  const std::string nul("\0", 1);

  struct Case {
    const char* command;
    Json payload;
  } cases[] = {
      {"delete_local_file", {{"filePath", deletable.string() + nul + "x"}}},
      {"delete_local_file", {{"filePath", deletable.string() + nul}}},
      {"upload_file_to_presigned_url",
       {{"filePath", up.string() + nul}, {"uploadUrl", "http://127.0.0.1:9/up"}, {"contentType", "audio/wav"}}},
      {"upload_file_to_presigned_url",
       {{"filePath", nul + up.string()}, {"uploadUrl", "http://127.0.0.1:9/up"}, {"contentType", "audio/wav"}}},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.payload);
    ASSERT_TRUE(a) << c.command;
    EXPECT_FALSE(a->ok) << c.command;
    EXPECT_EQ(a->value, std::string("invalid args `filePath` for command `") + c.command +
                            "`: a path cannot hold a NUL character");
  }
  EXPECT_TRUE(std::filesystem::exists(deletable));
  EXPECT_TRUE(std::filesystem::exists(up));
  // The same file without the NUL is still deleted: the check refuses only the NUL.
  auto plain = call("delete_local_file", {{"filePath", deletable.string()}});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->ok) << plain->value;
  EXPECT_FALSE(std::filesystem::exists(deletable));
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(root);
}

TEST(CommandTable, BytesPayloadFailsAtTheFirstPayloadArgument) {
  auto a = call("dictate_stream_start", Json::object(), true);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value,
            "invalid args `token` for command `dictate_stream_start`: command dictate_stream_start expected a value "
            "for key token but the IPC call used a bytes payload");
}

TEST(CommandTable, PoolCommandsAnswerFromAnotherThread) {
  auto a = call("upload_file_to_presigned_url", Json::object());
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_NE(a->thread, std::this_thread::get_id());
  auto m = call("list_recordable_windows");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->thread, std::this_thread::get_id());
}

// Transfers that never end until the test lets them go.
struct StalledUploads {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  unsigned before = shell::runtime::uploads_running();
  explicit StalledUploads(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      EXPECT_TRUE(shell::runtime::start_upload([f = released] { f.wait(); }));
  }
  ~StalledUploads() {
    release.set_value();
    wait_for_running(before);
  }
  static void wait_for_running(unsigned n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell::runtime::uploads_running() != n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(shell::runtime::uploads_running(), n);
  }
};

// A refusal answers at once even with as many uploads stalled as may run:
// the arguments are checked before a transfer is started.
TEST(CommandTable, ARefusedUploadAnswersAtOnceWhateverTheUploadsRunning) {
  StalledUploads stalled(shell::runtime::kMaxUploads);

  // Nothing here could go anywhere but the discard port of this machine.
  const std::string url = "http://127.0.0.1:9/refused";
  struct Case {
    Json payload;
    std::string error;
  } cases[] = {
      {{{"filePath", "/nonexistent-tf-dir/x.wav"}, {"uploadUrl", url}, {"contentType", "audio/wav"}},
       "file does not exist: /nonexistent-tf-dir/x.wav"},
      {{{"filePath", "/"}, {"uploadUrl", url}, {"contentType", "audio/wav"}},
       "refusing to upload /: it is not a regular file"},
      {{{"filePath", "/proc/version"}, {"uploadUrl", url}, {"contentType", "audio/wav"}},
       "refusing to upload /proc/version: it is not in the app's data directory"},
      {{{"filePath", "/proc/version"}, {"uploadUrl", url}},
       "invalid args `contentType` for command `upload_file_to_presigned_url`: command upload_file_to_presigned_url "
       "missing required key contentType"},
  };
  for (const auto& c : cases) {
    auto a = call("upload_file_to_presigned_url", c.payload);  // fails the test when it never answers
    ASSERT_TRUE(a) << c.payload.dump();
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->value, c.error);
  }
}

// Typing has a lane of its own: one text at a time, answered in the order
// asked, on one thread that is no other pool's. (Empty texts, so nothing is
// typed anywhere.)
TEST(CommandTable, TypingGoesOneTextAtATimeInOrderOnItsOwnLane) {
  static dictate::DictateSession session;
  constexpr int kCalls = 40;
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i) {
    shell::Invoke invoke;
    invoke.command = "dictate_type_text";
    invoke.payload = {{"text", ""}};
    invoke.window_label = "main";
    invoke.responder = shell::Responder([&, i](bool ok, Json value) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(value["typed"], true);
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
      if (order.size() == kCalls) all.set_value();
    });
    ASSERT_TRUE(app::dispatch_command_with(invoke, session));
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::vector<int> want(kCalls);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(order, want);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Each upload starts when it is asked, whatever the others do; past the
// bound one is refused at once, and a place that frees up is taken again.
TEST(Runtime, UploadsStartAtOnceUpToTheBoundAndAreRefusedPastIt) {
  ASSERT_EQ(shell::runtime::uploads_running(), 0u);
  {
    StalledUploads stalled(shell::runtime::kMaxUploads - 1);
    auto ran = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(shell::runtime::start_upload([ran] { ran->set_value(); }));
    EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "an upload waited behind stalled ones";
    StalledUploads::wait_for_running(shell::runtime::kMaxUploads - 1);

    StalledUploads last(1);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto refused = shell::runtime::start_upload([started] { *started = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "too many uploads at once: 64 are running; try again when one has finished");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(*started) << "a refused upload never runs later";
  }
  auto ran = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(shell::runtime::start_upload([ran] { ran->set_value(); }));
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

// A timer's wait holds no thread: far more timers than workers all end
// after their own delay, not one batch of workers after another.
TEST(Runtime, TimersHoldNoThreadWhileTheyWait) {
  constexpr int kTimers = 200;
  std::atomic<int> fired{0};
  std::promise<void> all;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> at(kTimers);
  for (int i = 0; i < kTimers; ++i)
    shell::runtime::after(std::chrono::milliseconds(300), [&, i] {
      at[i] = std::chrono::steady_clock::now() - start;
      if (++fired == kTimers) all.set_value();
    });
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (auto t : at) {
    EXPECT_GE(t, std::chrono::milliseconds(300));
    EXPECT_LT(t, std::chrono::milliseconds(1500));
  }
}

TEST(Args, OptionalAbsentOrNullIsNone) {
  Json payload{{"n", nullptr}, {"s", 4}};
  app::Args args("cmd", payload, false);
  EXPECT_EQ(args.optional<uint64_t>("missing").value(), std::nullopt);
  EXPECT_EQ(args.optional<uint64_t>("n").value(), std::nullopt);
  EXPECT_EQ(args.optional<uint64_t>("s").value(), 4u);
  EXPECT_EQ(args.required<double>("s").value(), 4.0) << "whole numbers are read as floats";
  EXPECT_FALSE(args.optional<std::string>("s"));
}

TEST(Args, IntegerRanges) {
  EXPECT_FALSE(app::read_json<int32_t>(Json(int64_t{1} << 31)));
  EXPECT_EQ(app::read_json<int32_t>(Json(-(int64_t{1} << 31))).value(), INT32_MIN);
  EXPECT_EQ(app::read_json<uint64_t>(Json(UINT64_MAX)).value(), UINT64_MAX);
  EXPECT_FALSE(app::read_json<int64_t>(Json(UINT64_MAX)));
  EXPECT_EQ(app::read_json<uint64_t>(Json(1e20)).error(), "invalid type: floating point `1e+20`, expected u64");
}

TEST(RunEvents, EveryExitRequestIsRefused) {
  for (std::optional<int> code : {std::optional<int>(), std::optional<int>(0), std::optional<int>(1),
                                  std::optional<int>(INT_MAX)}) {
    bool prevented = false;
    shell::RunEvent event{shell::RunEvent::Kind::ExitRequested, code, &prevented};
    app::answer_run_event(event);
    EXPECT_TRUE(prevented);
  }
}

TEST(Grants, PluginCommandsByWindow) {
  auto grants = config::command_grants();
  size_t keys = 0;
  for (const auto& [key, list] : grants.allowed) keys += key.starts_with("plugin:test|") ? 0 : 1;
  EXPECT_EQ(keys, 132u);
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:event|emit", "region-selector", true, true},
      {"plugin:event|listen", "dictate-hud", true, true},
      {"plugin:shell|open", "region-selector", true, false},
      {"plugin:shell|open", "main", true, true},
      {"plugin:shell|open", "main", false, false},
      {"plugin:window|minimize", "main", true, false},
      {"plugin:global-shortcut|register", "main", true, false},
      {"plugin:fs|read_file", "main", true, true},
      {"plugin:fs|write_file", "main", true, false},
      {"plugin:process|exit", "main", true, false},
      {"plugin:updater|check", "some-other-window", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(grants.allows(c.key, c.window, c.local), c.allowed) << c.key << " " << c.window;
}

}  // namespace
