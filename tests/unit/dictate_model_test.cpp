// The shipped model's path and status, the set-once loaded model, the gates
// before recognition and the clean-up after it, with a fake engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dictate/resources.h"
#include "dictate/services.h"
#include "dictate/whisper.h"
#include "dictate_fakes.h"

namespace fs = std::filesystem;
using dictate::whisper::ModelStore;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tf-dictate-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path file(const std::string& name, size_t size) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'm');
    return p;
  }

 private:
  fs::path path_;
};

struct DictateModelTest : ::testing::Test {
  std::shared_ptr<fakes::EngineScript> script = std::make_shared<fakes::EngineScript>();
  ModelStore store{std::make_shared<fakes::FakeEngine>(script)};
  TempDir dir;
  fs::path model = dir.file("resources/ggml-base.en.bin", 1234);

  void load() { ASSERT_TRUE(store.load(model)); }
};

std::vector<float> tone(size_t n, float peak) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = (i % 2 ? -peak : peak);
  return s;
}

// ---- loading --------------------------------------------------------------------

TEST_F(DictateModelTest, TranscribingBeforeAnyLoadIsRefused) {
  auto r = store.transcribe(tone(16000, 0.5f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Whisper model not loaded \u2014 call load_model() first");
}

TEST_F(DictateModelTest, FileChecksComeBeforeTheEngine) {
  fs::path missing = dir.path() / "nothing.bin";
  fs::path directory = dir.path() / "resources";
  fs::path not_utf8 = dir.file("bad\xff.bin", 10);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {missing, "Whisper model file not found at " + missing.string() + ". Did the bundle ship correctly?"},
      {directory, "Whisper model file not found at " + directory.string() + ". Did the bundle ship correctly?"},
      {not_utf8, "Model path contains non-UTF8 characters"},
  };
  for (const auto& c : cases) {
    auto r = store.load(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(script->loads, 0);
  EXPECT_FALSE(store.loaded());
}

TEST_F(DictateModelTest, EngineFailureIsReportedAndTheNextLoadTriesAgain) {
  script->load_error = "Failed to create a new whisper context.";
  auto r = store.load(model);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to load whisper model: Failed to create a new whisper context.");
  EXPECT_FALSE(store.loaded());
  script->load_error.reset();
  EXPECT_TRUE(store.load(model));
  EXPECT_EQ(script->loads, 2);
  EXPECT_TRUE(store.loaded());
}

TEST(DictateModelStore, BuildWithoutAnEngineSaysSoAfterTheFileChecks) {
  TempDir dir;
  ModelStore store(dictate::whisper::default_speech_engine());
  auto missing = store.load(dir.path() / "x.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Whisper model file not found at "), std::string::npos);
#ifndef TALLYFERN_HAVE_WHISPER
  auto r = store.load(dir.file("m.bin", 4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to load whisper model: speech engine not included in this build");
#endif
}

TEST_F(DictateModelTest, LoadedOnceAndKeptEvenWhenTheFileGoesAway) {
  auto first = store.load(model);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, model);
  fs::remove(model);
  auto again = store.load(dir.path() / "other.bin");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, model);
  EXPECT_EQ(script->loads, 1);
}

TEST_F(DictateModelTest, OverlappingLoadsBothSucceedAndTheFirstStoredWins) {
  // Both loads are inside the engine before either stores its model.
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  script->during_load = [&] {
    std::unique_lock l(m);
    ++inside;
    cv.notify_all();
    cv.wait(l, [&] { return inside == 2; });
  };
  fs::path other = dir.file("second.bin", 10);
  Result<fs::path> a = fail(""), b = fail("");
  std::thread ta([&] { a = store.load(model); });
  std::thread tb([&] { b = store.load(other); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(script->loads, 2);
  EXPECT_EQ(script->models_alive, 1) << "the losing load's model is released";
  auto kept = store.load(dir.path() / "third.bin");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == model || *kept == other);
}

// ---- gates and clean-up ------------------------------------------------------------

TEST_F(DictateModelTest, SilenceAndLengthGatesAtTheirThresholds) {
  load();
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool runs_model;
  };
  std::vector<float> nan_and_quiet(16000, std::nanf(""));
  nan_and_quiet[5] = 0.0056f;
  std::vector<float> one_loud(1600, 0.0f);
  one_loud[800] = -0.00562f;
  const Case cases[] = {
      {"peak exactly at the threshold", tone(16000, 0.00562f), true},
      {"just under the threshold", tone(16000, 0.0056199f), false},
      {"a single sample at the threshold, negative", one_loud, true},
      {"not-a-number samples are skipped", nan_and_quiet, false},
      {"exactly 0.1 s", tone(1600, 0.5f), true},
      {"one sample short of 0.1 s", tone(1599, 0.5f), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = script->transcriptions;
    auto r = store.transcribe(c.samples);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(script->transcriptions - before, c.runs_model ? 1 : 0);
    EXPECT_EQ(*r, c.runs_model ? "hello world" : "");
  }
}

TEST_F(DictateModelTest, EmptyInputIsEmptyTextWithoutALogLine) {
  load();
  testing::internal::CaptureStderr();
  auto r = store.transcribe({});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(script->transcriptions, 0);
}

TEST_F(DictateModelTest, GateLinesNameTheReason) {
  load();
  testing::internal::CaptureStderr();
  (void)store.transcribe(tone(16000, 0.001f));
  (void)store.transcribe(tone(800, 0.5f));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dictate/whisper] skipping inference \u2014 silent input (max_abs=0.00100)\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[dictate/whisper] skipping inference \u2014 too short (0.05s)\n"), std::string::npos) << err;
}

TEST(DictateCleanTranscript, MarkersBecomeEmptyAndOtherTextIsOnlyTrimmed) {
  const std::pair<const char*, const char*> cases[] = {
      {"[BLANK_AUDIO]", ""},
      {"  [ Silence ]\n", ""},
      {"[SILENCE]", ""},
      {"(Silence)", ""},
      {"[music]", ""},
      {"(MUSIC)", ""},
      {"[ Music ]", ""},
      {"thanks for watching!", ""},
      {"Thank you for watching.", ""},
      {"subscribe!", ""},
      {" You ", ""},
      {".", ""},
      {"\t\u00a0\u3000", ""},
      {"", ""},
      {"Thanks for watching", "Thanks for watching"},
      {"you.", "you."},
      {"[ Silence]", "[ Silence]"},
      {"  Hello, world.\n", "Hello, world."},
      {"\u2003caf\u00e9 \u2028", "caf\u00e9"},
      {"inner  spaces stay", "inner  spaces stay"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dictate::whisper::clean_transcript(in), out) << "input: " << in;
}

TEST_F(DictateModelTest, TranscriptIsCleanedDecodedInEnglishAndNotLogged) {
  load();
  script->transcript = "  secret words [music] ";
  testing::internal::CaptureStderr();
  auto r = store.transcribe(tone(32000, 0.3f));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "secret words [music]");
  EXPECT_EQ(err.find("secret"), std::string::npos) << "the transcript stays out of the log: " << err;
  EXPECT_NE(err.find("2.00s audio \u2192 20 chars in "), std::string::npos) << err;
  EXPECT_EQ(script->last_samples, 32000u);
  EXPECT_EQ(script->last_decoding.language, "en");
  EXPECT_GE(script->last_decoding.threads, 1);
  EXPECT_LE(script->last_decoding.threads, 8);
  const std::string& prompt = script->last_decoding.initial_prompt;
  EXPECT_EQ(prompt.rfind("Transcribe spoken English clearly. Common terms: TypeScript,", 0), 0u);
  EXPECT_NE(prompt.find("PostgreSQL, GTK, npm,"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("WebSocket, \u2318V, Cmd+V, Ctrl+V."));

  script->transcript = " [BLANK_AUDIO] ";
  EXPECT_EQ(store.transcribe(tone(32000, 0.3f)).value_or("x"), "");
}

TEST_F(DictateModelTest, EngineErrorsPassThroughUnchanged) {
  load();
  script->transcribe_error = "Whisper inference failed: Failed to run the encoder.";
  auto r = store.transcribe(tone(16000, 0.3f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Whisper inference failed: Failed to run the encoder.");
}

// ---- the model path -------------------------------------------------------------------

struct EnvVar {
  explicit EnvVar(const char* value) {
    if (value) setenv("TALLYFERN_RESOURCE_DIR", value, 1);
    else unsetenv("TALLYFERN_RESOURCE_DIR");
  }
  ~EnvVar() { unsetenv("TALLYFERN_RESOURCE_DIR"); }
};

TEST(DictateModelPath, ResourceDirectoryIsTheExecutablesUnlessOverridden) {
  {
    EnvVar env(nullptr);
    auto p = dictate::resolve_model_path();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, fs::read_symlink("/proc/self/exe").parent_path() / "resources/ggml-base.en.bin");
  }
  {
    EnvVar env("/opt/tallyfern");
    EXPECT_EQ(dictate::resolve_model_path().value_or(""), fs::path("/opt/tallyfern/resources/ggml-base.en.bin"));
  }
  {
    EnvVar env("relative/dir");
    auto p = dictate::resolve_model_path();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "Failed to resolve whisper model resource: TALLYFERN_RESOURCE_DIR is not an absolute path");
  }
}

// ---- status, warm-up and the test recording ------------------------------------------------

struct DictateModelCommandsTest : DictateModelTest {
  dictate::Services services;
  std::vector<std::string> calls;
  std::vector<std::chrono::milliseconds> waits;
  Result<std::vector<float>> drained = tone(24000, 0.25f);
  Status started;

  DictateModelCommandsTest() {
    services.model = &store;
    services.model_path = [this]() -> Result<fs::path> { return model; };
    services.start_capture = [this] {
      calls.push_back("start");
      return started;
    };
    services.drain_capture = [this] {
      calls.push_back("drain");
      return drained;
    };
    services.cancel_capture = [this]() -> Status {
      calls.push_back("cancel");
      return {};
    };
    services.wait = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    services.hide_hud = [this] { calls.push_back("hide"); };
  }
};

TEST_F(DictateModelCommandsTest, ModelStatusOfAFileADirectoryAndNothing) {
  auto status = [&] { return dictate::to_json(dictate::model_status(services)).dump(); };
  EXPECT_EQ(status(), R"({"available":true,"loaded":false,"path":")" + model.string() + R"(","size_bytes":1234})");

  fs::remove(model);
  EXPECT_EQ(status(), R"({"available":false,"loaded":false,"path":")" + model.string() + R"(","size_bytes":null})");

  fs::create_directory(model);
  EXPECT_EQ(status(), R"({"available":false,"loaded":false,"path":")" + model.string() + R"(","size_bytes":null})");
}

TEST_F(DictateModelCommandsTest, ModelStatusShowsTheLoadAndAnUnresolvablePathAnswersNothing) {
  load();
  EXPECT_TRUE(dictate::model_status(services).loaded);
  services.model_path = []() -> Result<fs::path> { return fail("Failed to resolve whisper model resource: gone"); };
  testing::internal::CaptureStderr();
  auto s = dictate::model_status(services);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dictate::to_json(s).dump(), R"({"available":false,"loaded":false,"path":null,"size_bytes":null})");
  EXPECT_EQ(err, "[dictate] resolve_model_path failed: Failed to resolve whisper model resource: gone\n");
}

TEST_F(DictateModelCommandsTest, WarmupAnswersTheLoadOutcome) {
  fs::path missing = model;
  fs::remove(model);
  auto r = dictate::warmup_model(services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Whisper model file not found at " + missing.string() + ". Did the bundle ship correctly?");

  dir.file("resources/ggml-base.en.bin", 10);
  script->load_error = "speech engine not included in this build";
  r = dictate::warmup_model(services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to load whisper model: speech engine not included in this build");

  script->load_error.reset();
  script->throw_on_load = true;
  r = dictate::warmup_model(services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Warmup task panicked: loader blew up");

  script->throw_on_load = false;
  EXPECT_TRUE(dictate::warmup_model(services));
  EXPECT_TRUE(store.loaded());
}

TEST_F(DictateModelCommandsTest, TestTranscriptionRecordsForTheClampedDuration) {
  const std::pair<uint64_t, int> durations[] = {{0, 1}, {1, 1}, {7, 7}, {30, 30}, {45, 30}};
  for (auto [asked, secs] : durations) {
    waits.clear();
    auto r = dictate::test_transcribe(services, asked);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], std::chrono::seconds(secs)) << "durationSecs " << asked;
    EXPECT_EQ(r->text, "hello world");
    EXPECT_EQ(r->samples, 24000u);
  }
  EXPECT_EQ(script->loads, 1);
}

// The command waits between the two steps on a timer: the first leaves
// the capture running and says for how long, the second measures from the
// capture's start.
TEST_F(DictateModelCommandsTest, TestTranscriptionStartsThenFinishesAroundItsWait) {
  auto recording = dictate::start_test_transcription(services, 45);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->length, std::chrono::seconds(30));
  EXPECT_EQ(calls, (std::vector<std::string>{"start"})) << "nothing drained before the wait";
  EXPECT_TRUE(waits.empty()) << "the first step does not wait";
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  auto r = dictate::finish_test_transcription(services, *recording);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "drain"}));
  EXPECT_GE(r->audio_duration_ms, 120u);
  EXPECT_LT(r->audio_duration_ms, 5000u);
  EXPECT_EQ(r->text, "hello world");
  EXPECT_TRUE(waits.empty());
}

TEST_F(DictateModelCommandsTest, TestTranscriptionFailures) {
  fs::path missing = model;
  fs::remove(model);
  auto r = dictate::test_transcribe(services, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Whisper model file not found at " + missing.string() + ". Did the bundle ship correctly?");
  EXPECT_TRUE(calls.empty()) << "no capture before the model is there";

  dir.file("resources/ggml-base.en.bin", 10);
  started = fail("No input device available");
  r = dictate::test_transcribe(services, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No input device available");
  EXPECT_TRUE(store.loaded()) << "the model was loaded before the capture failed";

  started = {};
  drained = fail("Resampling failed: out of memory");
  r = dictate::test_transcribe(services, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Resampling failed: out of memory");

  drained = tone(16000, 0.3f);
  script->throw_on_transcribe = true;
  r = dictate::test_transcribe(services, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Inference task panicked: decoder blew up");
}

TEST_F(DictateModelCommandsTest, TestTranscriptionLoadThatThrows) {
  script->throw_on_load = true;
  auto r = dictate::test_transcribe(services, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Model load task panicked: loader blew up");
}

}  // namespace
