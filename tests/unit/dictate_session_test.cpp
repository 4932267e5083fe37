// The dictation session and the stop-and-paste pipeline from a seeded
// session, with fake capture, engine and paste; and every command's answer
// when a lock it needs was left poisoned.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dictate/paste.h"
#include "dictate/services.h"
#include "dictate_fakes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A constant level well away from zero, so the samples do not count as silence, which would never
// reach the model.
std::vector<float> speech(size_t n) { return std::vector<float>(n, 0.2f); }

// Fakes for everything the session commands draw on, and what they saw.
struct World {
  // The engine inside the store shares this script, so a test can change the transcript or arm a
  // failure after the store is built. It must be declared before the store, whose initialiser uses
  // it.
  std::shared_ptr<fakes::EngineScript> script = std::make_shared<fakes::EngineScript>();
  dictate::whisper::ModelStore store{std::make_shared<fakes::FakeEngine>(script)};
  // The process id separates test processes running at the same time, the counter separates worlds
  // within one process. Both are needed, as a looping test holds the fixture's world and a second
  // one together.
  fs::path model = fs::temp_directory_path() / ("tf-dictate-model-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(next_id()) + ".bin");
  dictate::DictateSession session;
  dictate::Services services;

  // What the fakes saw.
  std::vector<std::string> calls;
  // Handed out as a copy on each drain, so repeated stops in one test get the same 32000 samples
  // until the test assigns something else.
  Result<std::vector<float>> drained = speech(32000);
  Status cancelled;
  struct PasteCall {
    std::string text;
    dictate::ForegroundSnapshot snapshot;
    uint64_t restore_ms;
  };
  // Holds completed pastes only. A paste that throws is entered in calls but not here.
  std::vector<PasteCall> pastes;
  bool paste_throws = false;

  static int next_id() {
    static std::atomic<int> id{0};
    return ++id;
  }

  // The services capture this and read the members when they are called, not when they are set up.
  // Tests can therefore change drained, cancelled or paste_throws later, but a World must not be
  // copied or moved.
  World() {
    // A real file has to exist at the path, since stopping answers with an error when the model
    // file is not found.
    std::ofstream(model) << "model";
    services.model = &store;
    services.model_path = [this]() -> Result<fs::path> { return model; };
    services.drain_capture = [this] {
      calls.push_back("drain");
      return drained;
    };
    services.cancel_capture = [this] {
      calls.push_back("cancel");
      return cancelled;
    };
    services.start_capture = [this]() -> Status {
      calls.push_back("start");
      return {};
    };
    services.paste = [this](std::string text, const dictate::ForegroundSnapshot& s, uint64_t ms) {
      calls.push_back("paste");
      if (paste_throws) throw std::runtime_error("clipboard thread could not start");
      pastes.push_back({text, s, ms});
      dictate::PasteResult r;
      r.pasted = true;
      r.clipboard_saved = true;
      // A fixed latency, so that tests can compare the whole JSON record as text.
      r.latency_ms = 93;
      r.error = "Foreground restore not implemented on this platform";
      return r;
    };
    services.hide_hud = [this] { calls.push_back("hide"); };
    // Returns at once, so commands that wait between steps do not slow the tests down.
    services.wait = [](std::chrono::milliseconds) {};
  }
  // Removing a file that is already gone is not an error for fs::remove, so the test that deletes
  // the model itself can still end normally.
  ~World() { fs::remove(model); }

  // Puts the session in the state a started dictation leaves, without starting a capture. With
  // nullopt only the foreground is set and started_at stays as it was. The lock is released on
  // return, so a command can take it next.
  void seed(std::optional<std::chrono::steady_clock::duration> ago = 1500ms) {
    auto inner = session.inner.lock();
    dictate::ForegroundSnapshot s;
    s.pid = 4242;
    s.title = "Editor";
    s.captured_at_ms = 99;
    (*inner)->foreground = s;
    if (ago) (*inner)->started_at = std::chrono::steady_clock::now() - *ago;
  }
  bool session_empty() {
    auto inner = session.inner.lock();
    // Both fields have to be cleared; one left behind would be carried into the next dictation.
    return !(*inner)->foreground && !(*inner)->started_at;
  }
};

struct DictateSessionTest : ::testing::Test, World {};

TEST_F(DictateSessionTest, FreshSessionHasNothingToStop) {
  EXPECT_FALSE(dictate::session_active(session));
  auto r = dictate::stop_and_paste(session, services, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No active dictation session");
  EXPECT_TRUE(calls.empty()) << "no drain, no HUD";
  // Unlike stop, cancel and live stop succeed without a session, and they still do their work:
  // cancel reaches the capture and both hide the HUD.
  EXPECT_TRUE(dictate::cancel_session(session, services));
  EXPECT_TRUE(dictate::live_stop_session(session, services));
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "hide", "hide"}));
}

TEST_F(DictateSessionTest, StopTranscribesAndPastesIntoTheSnapshotsApplication) {
  seed(1500ms);
  EXPECT_TRUE(dictate::session_active(session));
  script->transcript = "  Ship the fix today. ";
  auto r = dictate::stop_and_paste(session, services, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(session_empty());
  EXPECT_EQ(calls, (std::vector<std::string>{"drain", "paste", "hide"}));
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, "Ship the fix today.");
  EXPECT_EQ(pastes[0].snapshot.pid, 4242);
  // No delay was given, so the default of 500 ms reaches the paste.
  EXPECT_EQ(pastes[0].restore_ms, 500u);
  EXPECT_EQ(script->last_samples, 32000u) << "every drained sample reaches the model";

  Json j = dictate::to_json(*r);
  EXPECT_EQ(j["transcribe"]["text"], "Ship the fix today.");
  EXPECT_EQ(j["transcribe"]["samples"], 32000);
  // The start was seeded 1500 ms back, so the duration cannot be less. It is read from a running
  // clock, which is why only a generous upper limit is checked and not an exact value.
  EXPECT_GE(j["transcribe"]["audio_duration_ms"].get<uint64_t>(), 1500u);
  EXPECT_LT(j["transcribe"]["audio_duration_ms"].get<uint64_t>(), 10000u);
  EXPECT_LT(j["transcribe"]["inference_ms"].get<uint64_t>(), 10000u);
  EXPECT_EQ(j["paste"].dump(),
            R"({"pasted":true,"secure_input":false,"clipboard_saved":true,"latency_ms":93,"error":"Foreground restore not implemented on this platform"})");
  EXPECT_FALSE(dictate::session_active(session));
}

TEST_F(DictateSessionTest, RestoreDelayIsPassedThrough) {
  seed();
  // An explicit 0 is a real delay and must not be taken for "not given", which would turn it into
  // 500.
  ASSERT_TRUE(dictate::stop_and_paste(session, services, 0));
  // Each stop takes the session, so the second one needs a new seed.
  seed();
  ASSERT_TRUE(dictate::stop_and_paste(session, services, 2500));
  ASSERT_EQ(pastes.size(), 2u);
  EXPECT_EQ(pastes[0].restore_ms, 0u);
  EXPECT_EQ(pastes[1].restore_ms, 2500u);
}

TEST_F(DictateSessionTest, NoAudioAnswersEmptyTextWithoutTouchingTheModel) {
  // A foreground without a start time is enough for stop to go ahead; the duration is then
  // reported as 0.
  seed(std::nullopt);
  drained = std::vector<float>{};
  auto r = dictate::stop_and_paste(session, services, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dictate::to_json(*r).dump(),
            R"({"transcribe":{"text":"","audio_duration_ms":0,"inference_ms":0,"samples":0},)"
            R"("paste":{"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":null}})");
  EXPECT_EQ(calls, (std::vector<std::string>{"drain", "hide"}));
  // The store is still unloaded, so an empty recording does not pay for loading the model.
  EXPECT_FALSE(store.loaded());
}

TEST_F(DictateSessionTest, EmptyTranscriptPastesNothing) {
  // Three ways for the engine to say nothing: a marker, a lone " you " and no text. All three have
  // to end as an empty transcript, or the marker or the stray word would be pasted into the user's
  // document.
  for (const char* said : {"[BLANK_AUDIO]", " you ", ""}) {
    calls.clear();
    seed();
    script->transcript = said;
    auto r = dictate::stop_and_paste(session, services, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->transcribe.text, "");
    // The count describes the audio that was drained, not the text, so it stays at 32000 when the
    // transcript is dropped.
    EXPECT_EQ(r->transcribe.samples, 32000u);
    EXPECT_EQ(dictate::to_json(r->paste).dump(),
              R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":null})");
    EXPECT_EQ(calls, (std::vector<std::string>{"drain", "hide"}));
  }
  // Silence never reaches the model, and pastes nothing either.
  calls.clear();
  seed();
  drained = std::vector<float>(32000, 0.0f);
  // The loop above has already used the engine, so the test compares with the count at this point
  // instead of with 0.
  int before = script->transcriptions;
  auto r = dictate::stop_and_paste(session, services, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(script->transcriptions, before);
  EXPECT_EQ(calls, (std::vector<std::string>{"drain", "hide"}));
}

TEST_F(DictateSessionTest, FailuresAfterTheSessionIsTakenLeaveItEmptyAndTheHudAlone) {
  struct Case {
    const char* name;
    // Runs after seeding and before the stop, so each row spoils one thing in an otherwise working
    // world.
    std::function<void(World&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"drain fails", [](World& f) { f.drained = fail("poisoned lock: another task failed inside"); },
       "poisoned lock: another task failed inside"},
      {"path unresolvable",
       [](World& f) {
         f.services.model_path = []() -> Result<fs::path> { return fail("Failed to resolve whisper model resource: x"); };
       },
       "Failed to resolve whisper model resource: x"},
      {"model missing", [](World& f) { fs::remove(f.model); },
       "Whisper model file not found at {model}. Did the bundle ship correctly?"},
      {"load fails", [](World& f) { f.script->load_error = "speech engine not included in this build"; },
       "Failed to load whisper model: speech engine not included in this build"},
      {"load throws", [](World& f) { f.script->throw_on_load = true; },
       "Model load task panicked: loader blew up"},
      {"inference fails",
       [](World& f) { f.script->transcribe_error = "Whisper inference failed: Failed to run the decoder."; },
       "Whisper inference failed: Failed to run the decoder."},
      {"inference throws", [](World& f) { f.script->throw_on_transcribe = true; },
       "Inference task panicked: decoder blew up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World f;
    f.seed();
    c.arrange(f);
    auto r = dictate::stop_and_paste(f.session, f.services, std::nullopt);
    ASSERT_FALSE(r);
    std::string want = c.error;
    // The model path differs for each world and is known only at run time, so the table holds a
    // placeholder. The 7 is the length of "{model}"; rows without it are compared unchanged.
    if (auto at = want.find("{model}"); at != std::string::npos) want.replace(at, 7, f.model.string());
    EXPECT_EQ(r.error(), want);
    // The session is taken before the step that fails and is not put back, so a second stop cannot
    // retry it.
    EXPECT_TRUE(f.session_empty());
    // Counted, not compared as a full list, because the rows fail at different steps and all that
    // matters here is that neither the HUD nor the paste was reached.
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "hide"), 0);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "paste"), 0);
  }
}

TEST_F(DictateSessionTest, PasteThatThrowsStillAnswersTheTranscript) {
  seed();
  paste_throws = true;
  auto r = dictate::stop_and_paste(session, services, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // The words are already transcribed when the paste fails. The stop therefore succeeds, and the
  // failure is told only in the paste record, so the dictation is not lost.
  EXPECT_EQ(r->transcribe.text, "hello world");
  EXPECT_EQ(dictate::to_json(r->paste).dump(),
            R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"paste task panicked: clipboard thread could not start"})");
  EXPECT_EQ(calls.back(), "hide");
}

TEST_F(DictateSessionTest, SecondStopFindsTheSessionTaken) {
  seed();
  ASSERT_TRUE(dictate::stop_and_paste(session, services, std::nullopt));
  // A repeated stop gets an error, not the empty success of a recording without audio, so the
  // caller can tell the two apart.
  auto again = dictate::stop_and_paste(session, services, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No active dictation session");
}

TEST_F(DictateSessionTest, CancelAndLiveStopClearTheSession) {
  seed();
  ASSERT_TRUE(dictate::cancel_session(session, services));
  EXPECT_TRUE(session_empty());
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "hide"}));

  calls.clear();
  seed();
  ASSERT_TRUE(dictate::live_stop_session(session, services));
  EXPECT_TRUE(session_empty());
  EXPECT_EQ(calls, (std::vector<std::string>{"hide"})) << "live stop leaves the capture alone";

  calls.clear();
  seed();
  // Cancel deals with the capture first. When that fails it returns at once, with the session
  // still active and the HUD still showing, so the user can try again.
  cancelled = fail("Audio device vanished");
  auto r = dictate::cancel_session(session, services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Audio device vanished");
  EXPECT_TRUE(dictate::session_active(session)) << "a failed cancel leaves the session";
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel"}));
}

// One row per command and lock: what the page gets once that lock was left
// poisoned by a thread that failed while holding it.
TEST_F(DictateSessionTest, EveryPoisonedLockAndItsAnswer) {
  // Brings the different answer types down to one string, so a single table can hold them. A plain
  // bool and a paste record have their own branches because neither is a result with an error() to
  // ask for; the rest becomes "ok" or "error: " and the message.
  auto reply = [](const auto& r) -> std::string {
    using R = std::decay_t<decltype(r)>;
    if constexpr (std::is_same_v<R, bool>) return r ? "true" : "false";
    else if constexpr (std::is_same_v<R, dictate::PasteResult>) return dictate::to_json(r).dump();
    else if (!r) return "error: " + r.error();
    else return "ok";
  };
  const std::string poisoned = "error: poisoned lock: another task failed inside";
  struct Row {
    const char* command;
    const char* lock;
    std::function<std::string(World&)> run;
    std::string answer;
  };
  // The lambdas capture reply by reference, so it has to outlive the table. Each one gets a fresh
  // world from the loop below.
  const Row rows[] = {
      {"dictate_stop_and_paste", "session",
       [&](World& f) {
         f.session.inner.poison_for_test();
         return reply(dictate::stop_and_paste(f.session, f.services, std::nullopt));
       },
       poisoned},
      {"dictate_cancel", "session",
       [&](World& f) {
         f.session.inner.poison_for_test();
         return reply(dictate::cancel_session(f.session, f.services));
       },
       poisoned},
      {"dictate_live_stop", "session",
       [&](World& f) {
         f.session.inner.poison_for_test();
         return reply(dictate::live_stop_session(f.session, f.services));
       },
       poisoned},
      {"dictate_is_active", "session",
       [&](World& f) {
         f.session.inner.poison_for_test();
         // This command answers with a plain bool and has no room for an error, so a poisoned lock
         // reads as no active session.
         return reply(dictate::session_active(f.session));
       },
       "false"},
      {"dictate_cancel", "capture",
       [&](World& f) {
         // The capture is a fake without a lock of its own. The error that a poisoned one would
         // give is planted in its answer instead.
         f.cancelled = fail(kPoisonedLock);
         return reply(dictate::cancel_session(f.session, f.services));
       },
       poisoned},
      {"dictate_stop_and_paste", "capture",
       [&](World& f) {
         // Without a seeded session the stop would answer "No active dictation session" and never
         // get as far as the drain.
         f.seed();
         f.drained = fail(kPoisonedLock);
         return reply(dictate::stop_and_paste(f.session, f.services, std::nullopt));
       },
       poisoned},
      {"dictate_test_transcribe", "capture",
       [&](World& f) {
         f.services.start_capture = []() -> Status { return fail(kPoisonedLock); };
         return reply(dictate::test_transcribe(f.services, 1));
       },
       poisoned},
      {"dictate_stop_and_paste", "model context",
       [&](World& f) {
         f.seed();
         // Loaded while the lock is still good, then poisoned. EXPECT_TRUE is used because
         // ASSERT_TRUE cannot stand in a function that returns a value.
         EXPECT_TRUE(f.store.load(f.model));
         f.store.poison_for_test();
         return reply(dictate::stop_and_paste(f.session, f.services, std::nullopt));
       },
       "error: Whisper context mutex poisoned: poisoned lock: another task failed inside"},
      {"dictate_test_transcribe", "model context",
       [&](World& f) {
         EXPECT_TRUE(f.store.load(f.model));
         f.store.poison_for_test();
         return reply(dictate::test_transcribe(f.services, 1));
       },
       "error: Whisper context mutex poisoned: poisoned lock: another task failed inside"},
      {"dictate_paste", "clipboard",
       [&](World&) {
         // This row needs no session, so it ignores the world and poisons a paster of its own. The
         // failure stays inside the paste record, without the "error: " that the other commands
         // get.
         auto clip = std::make_shared<fakes::ClipboardState>();
         auto keys = std::make_shared<fakes::KeyboardState>();
         dictate::paste::Paster paster(fakes::clipboard_opener(clip), fakes::keyboard_opener(keys));
         paster.poison_for_test();
         return reply(dictate::paste::paste_command(paster, "hello", {}, std::nullopt));
       },
       R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"Failed to access clipboard: poisoned lock: another task failed inside"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " with a poisoned " + row.lock + " lock");
    World f;
    // A mismatch is noted and the loop goes on, so one run lists all rows that differ; the trace
    // names the command and the lock.
    EXPECT_EQ(row.run(f), row.answer);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "hide"), 0) << "the HUD is left as it was";
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "paste"), 0);
  }
}

}  // namespace
