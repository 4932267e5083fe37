// Paste and type over a fake clipboard and keyboard: the order of the
// steps, what each failure reports, and whose text the clipboard holds
// afterwards. The real clipboard and libxdo are exercised in the desktop tests.
#include <gtest/gtest.h>

#include "dictate/mic_test.h"
#include "dictate/paste.h"
#include "dictate/services.h"
#include "dictate_fakes.h"

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// A paste that works carries this text in its error field too, so a test must look at pasted, not
// at an empty error, to tell success from failure.
constexpr const char* kRestoreText = "Foreground restore not implemented on this platform";
// The log of one successful paste. Control must go down before the click and come up after it, and
// the keyboard is closed last.
const Events kPasteKeys = {"down Control_L", "click v", "up Control_L", "close"};

// Kept apart from the gtest fixture so that a loop can build a fresh world for each case. The
// paster is built from clip and keys, and members are initialised in declaration order, so both
// must stay above it.
struct PasteWorld {
  std::shared_ptr<fakes::ClipboardState> clip = std::make_shared<fakes::ClipboardState>();
  std::shared_ptr<fakes::KeyboardState> keys = std::make_shared<fakes::KeyboardState>();
  dictate::paste::Paster paster{fakes::clipboard_opener(clip), fakes::keyboard_opener(keys)};
  dictate::ForegroundSnapshot snapshot;

  dictate::PasteResult paste(std::string text, uint64_t restore_ms) {
    return paster.paste(std::move(text), snapshot, restore_ms);
  }
};

struct DictatePasteTest : ::testing::Test, PasteWorld {};

TEST_F(DictatePasteTest, BlankTextTouchesNothing) {
  clip->set("previous");
  // The last entry is a no-break space and an em space: trimming has to cover Unicode white space,
  // not just the ASCII kind.
  for (const char* blank : {"", "   ", " \n\t\r ", "\u00a0\u2003"}) {
    auto r = paste(blank, 0);
    EXPECT_EQ(dictate::to_json(r).dump(),
              R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"No text to paste"})");
  }
  // The answer comes before either device is opened, so the user's text is neither read nor
  // replaced.
  EXPECT_EQ(clip->opens, 0);
  EXPECT_TRUE(keys->log().empty());
  EXPECT_EQ(clip->get(), "previous");
}

TEST_F(DictatePasteTest, PastesTheTrimmedTextAndRestoresThePreviousTextAfterTheDelay) {
  clip->set("previous");
  auto before = std::chrono::steady_clock::now();
  auto r = paste("  Dictated text.\n", 300);
  auto returned = std::chrono::steady_clock::now();
  EXPECT_TRUE(r.pasted);
  EXPECT_TRUE(r.clipboard_saved);
  EXPECT_FALSE(r.secure_input);
  EXPECT_EQ(r.error, kRestoreText);
  EXPECT_GE(r.latency_ms, 80u) << "the settle wait counts";
  // The two clock readings enclose the whole call, so the reported time cannot exceed their
  // distance. The division drops the fraction: 93.7 ms gives a limit of 93.
  EXPECT_LE(r.latency_ms, static_cast<uint64_t>((returned - before) / 1ms));
  EXPECT_EQ(keys->log(), kPasteKeys);
  EXPECT_EQ(clip->get(), "Dictated text.") << "the dictated text stays until the delay is over";

  ASSERT_TRUE(clip->wait_for("previous"));
  // The delay can begin slightly before the second clock reading is taken, so the limit sits 10 ms
  // under the 300 ms asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - returned, 290ms);
  // The history holds what the paster wrote. The text the test puts there with set() is not in it,
  // so two entries mean one paste and one restore.
  EXPECT_EQ(clip->history(), (Events{"Dictated text.", "previous"}));
}

TEST_F(DictatePasteTest, NothingToSaveMeansNothingToRestore) {
  auto r = paste("hello", 0);
  EXPECT_TRUE(r.pasted);
  EXPECT_FALSE(r.clipboard_saved);
  // A restore with delay 0 would run almost at once. The absence of a write can only be checked
  // after giving it time to happen.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clip->get(), "hello");
  EXPECT_EQ(clip->history(), (Events{"hello"}));
}

TEST_F(DictatePasteTest, WhatTheUserCopiesDuringTheDelayIsKept) {
  clip->set("previous");
  ASSERT_TRUE(paste("dictated", 400).pasted);
  clip->set("copied by the user");
  // Twice the 400 ms delay, so the moment of the restore has passed. With only the dictated text
  // in the history, the restore gave way without writing anything.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(clip->get(), "copied by the user");
  EXPECT_EQ(clip->history(), (Events{"dictated"}));
}

TEST_F(DictatePasteTest, OverlappingPastesGiveTheUsersOriginalTextBack) {
  clip->set("original");
  // The first paste's restore is still waiting when the second one starts,
  // whichever delay ends first.
  ASSERT_TRUE(paste("first", 300).pasted);
  // At this point the clipboard holds "first", which is the paster's own text. Saving it as the
  // user's would bring "first" back at the end instead of "original".
  ASSERT_TRUE(paste("second", 600).pasted);
  ASSERT_TRUE(clip->wait_for("original"));
  // Leaves time for a second restore to run. Two pastes must end in a single restoring write,
  // hence three history entries and not four.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clip->get(), "original");
  EXPECT_EQ(clip->history(), (Events{"first", "second", "original"}));

  // Starts a new round with new user text, so "original", saved in the round before, must not come
  // back.
  clip->set("mine");
  ASSERT_TRUE(paste("third", 400).pasted);
  // The reverse order of delays: this restore is due at once, while the one of "third" is still
  // waiting out its 400 ms. The 600 ms sleep below outlasts it.
  ASSERT_TRUE(paste("fourth", 0).pasted);
  ASSERT_TRUE(clip->wait_for("mine"));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(clip->get(), "mine") << "the first restore, now stale, writes nothing";
}

TEST_F(DictatePasteTest, KeyboardFailuresRestoreAtOnceAndReleaseTheModifier) {
  struct Case {
    const char* fail_on;
    std::optional<std::string> open_error;
    std::string error;
    Events events;
  } cases[] = {
      {"", "keyboard synthesis failed to initialise: cannot open X display \":9\"",
       "Failed to synthesize paste: keyboard synthesis failed to initialise: cannot open X display \":9\"", {}},
      {"down Control_L", std::nullopt, "Failed to synthesize paste: modifier press: could not down Control_L",
       {"down Control_L", "close"}},
      {"click v", std::nullopt, "Failed to synthesize paste: v click: could not click v",
       {"down Control_L", "click v", "close"}},
      {"up Control_L", std::nullopt, "Failed to synthesize paste: modifier release: could not up Control_L",
       {"down Control_L", "click v", "up Control_L", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    PasteWorld f;
    f.clip->set("previous");
    // Once the paste has read it, the clipboard stops answering reads (its
    // owner busy): the saved text must go back all the same.
    f.clip->fail_reads_from = 1;
    f.keys->fail_on = c.fail_on;
    f.keys->open_error = c.open_error;
    auto r = f.paste("dictated", 5000);
    EXPECT_FALSE(r.pasted);
    EXPECT_TRUE(r.clipboard_saved);
    EXPECT_EQ(r.latency_ms, 0u);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(f.keys->log(), c.events) << "the sequence stops at the failure; the close releases what is held";
    EXPECT_EQ(f.clip->get(), "previous") << "written back before the answer";
    EXPECT_EQ(f.clip->history(), (Events{"dictated", "previous"}));
  }
}

TEST_F(DictatePasteTest, ClipboardFailures) {
  // clipboard_saved tells the two failures apart: it is false when the clipboard could not be
  // opened, and true when the old text was read but the new one could not be written.
  clip->open_error = "no X display is open";
  auto r = paste("dictated", 0);
  EXPECT_EQ(dictate::to_json(r).dump(),
            R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"Failed to access clipboard: no X display is open"})");

  // The same paster goes on to read the clipboard in the next call, so a failed opening must not
  // be remembered.
  clip->open_error.reset();
  clip->set("previous");
  clip->write_error = "the X server did not give us the clipboard";
  r = paste("dictated", 0);
  EXPECT_EQ(dictate::to_json(r).dump(),
            R"({"pasted":false,"secure_input":false,"clipboard_saved":true,"latency_ms":0,"error":"Failed to write clipboard: the X server did not give us the clipboard"})");
  EXPECT_EQ(clip->get(), "previous");
  EXPECT_TRUE(keys->log().empty());
}

TEST_F(DictatePasteTest, TheCommandUsesItsDefaultDelayAndReportsAFaultInsideTheRecord) {
  clip->set("previous");
  auto r = dictate::paste::paste_command(paster, "dictated", snapshot, std::nullopt);
  ASSERT_TRUE(r.pasted);
  // Long enough to tell the default from a delay of 0, which would have restored by now, and well
  // short of 500 ms.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clip->get(), "dictated") << "500 ms unless told otherwise";
  ASSERT_TRUE(clip->wait_for("previous", 1000ms));

  // An exception from the clipboard must not leave the command. It comes back as the error of an
  // ordinary record, behind the "paste task panicked" prefix.
  clip->throw_on_read = true;
  r = dictate::paste::paste_command(paster, "dictated", snapshot, 0);
  EXPECT_EQ(dictate::to_json(r).dump(),
            R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"paste task panicked: clipboard reader blew up"})");
}

TEST(DictateTypeText, AnswersInsideTheRecord) {
  auto keys = std::make_shared<fakes::KeyboardState>();
  auto open = fakes::keyboard_opener(keys);
  auto json = [](const dictate::TypeTextResult& r) { return dictate::to_json(r).dump(); };

  EXPECT_EQ(json(dictate::paste::type_text_command("", open)),
            R"({"typed":true,"secure_input":false,"skipped_self":false,"error":null})");
  EXPECT_TRUE(keys->log().empty()) << "an empty text opens nothing";

  EXPECT_EQ(json(dictate::paste::type_text_command(" ", open)),
            R"({"typed":true,"secure_input":false,"skipped_self":false,"error":null})");
  // The two spaces are the separator after "type" and the blank itself. Typing does not trim,
  // whereas pasting refuses a blank text.
  EXPECT_EQ(keys->log(), (Events{"type  ", "close"})) << "a blank is typed as it is";

  keys->fail_on = "type oops";
  EXPECT_EQ(json(dictate::paste::type_text_command("oops", open)),
            R"({"typed":false,"secure_input":false,"skipped_self":false,"error":"Failed to type text: could not type oops"})");

  // fail_on is still set, but it names "type oops" and so does not match this text; the exception
  // is what ends the call.
  keys->throw_on_type = true;
  EXPECT_EQ(json(dictate::paste::type_text_command("boom", open)),
            R"({"typed":false,"secure_input":false,"skipped_self":false,"error":"type task panicked: typist blew up"})");

  // The throwing typist is still armed, yet opening fails first. An opening error is passed on as
  // it is, without the "Failed to type text" prefix.
  keys->open_error = "keyboard synthesis failed to initialise: cannot open X display \"\"";
  EXPECT_EQ(json(dictate::paste::type_text_command("hi", open)),
            R"({"typed":false,"secure_input":false,"skipped_self":false,"error":"keyboard synthesis failed to initialise: cannot open X display \"\""})");
}

TEST(DictateTypeText, LineBreaksAreReturnAndControlCharactersAreLeftOut) {
  struct Case {
    std::string text;
    Events events;
  } cases[] = {
      {"line one\nline two", {"type line one", "click Return", "type line two", "close"}},
      {"a\r\nb\rc\n\nd", {"type a", "click Return", "type b", "click Return", "type c", "click Return",
                           "click Return", "type d", "close"}},
      {"\n", {"click Return", "close"}},
      {"\r\n\r\n", {"click Return", "click Return", "close"}},
      {"end\r", {"type end", "click Return", "close"}},
      {"\ta\tb", {"type \ta\tb", "close"}},
      {"abc\bd\x1b[2J\x7f!", {"type abcd[2J!", "close"}},
      // C1 controls (U+0080 to U+009F) go too; the letters around them and
      // other two-byte characters stay.
      {"x\u0085y\u009b\u00a0\u00e9", {"type xy\u00a0\u00e9", "close"}},
      {"\x01\x02\x1f", {"close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto keys = std::make_shared<fakes::KeyboardState>();
    auto r = dictate::paste::type_text_command(c.text, fakes::keyboard_opener(keys));
    EXPECT_TRUE(r.typed);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(keys->log(), c.events);
  }

  // A NUL anywhere refuses the whole text before any of it is typed.
  auto keys = std::make_shared<fakes::KeyboardState>();
  auto r = dictate::paste::type_text_command(std::string("one\ntwo\0", 8), fakes::keyboard_opener(keys));
  EXPECT_FALSE(r.typed);
  EXPECT_EQ(r.error, "Failed to type text: the text contains a NUL character");
  EXPECT_EQ(keys->log(), (Events{"close"}));

  // The Return key failing ends the typing there.
  keys = std::make_shared<fakes::KeyboardState>();
  keys->fail_on = "click Return";
  r = dictate::paste::type_text_command("a\nb", fakes::keyboard_opener(keys));
  EXPECT_FALSE(r.typed);
  EXPECT_EQ(r.error, "Failed to type text: could not click Return");
  EXPECT_EQ(keys->log(), (Events{"type a", "click Return", "close"}));
}

TEST(DictateNativeToggle, PressesSuperSAndStopsAtTheFirstFailure) {
  auto keys = std::make_shared<fakes::KeyboardState>();
  auto r = dictate::press_dictation_shortcut(fakes::keyboard_opener(keys));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(keys->log(), (Events{"down Super_L", "click s", "up Super_L", "close"}));

  // The log is shared by each keyboard opened on this state, so it has to be emptied before the
  // next sequence is compared.
  keys->events.clear();
  keys->fail_on = "click s";
  r = dictate::press_dictation_shortcut(fakes::keyboard_opener(keys));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not click s");
  // No "up Super_L" follows the failed click; closing the keyboard is the last thing that happens.
  EXPECT_EQ(keys->log(), (Events{"down Super_L", "click s", "close"}));

  keys->open_error = "keyboard synthesis failed to initialise: cannot open X display \"\"";
  r = dictate::press_dictation_shortcut(fakes::keyboard_opener(keys));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "keyboard synthesis failed to initialise: cannot open X display \"\"");
}

// ---- the microphone test -------------------------------------------------------------

class FakeMic final : public dictate::MicStream {
 public:
  // Silent starts without error and then calls neither callback, so only a time limit can end the
  // wait. WontStart fails in start() itself, before any thread exists.
  enum class Behaviour { Delivers, Fails, Silent, WontStart };
  explicit FakeMic(Behaviour b) : b_(b) {}
  // Destroying a std::thread that is still joinable ends the program. After WontStart there is no
  // thread, hence the check.
  ~FakeMic() override {
    if (thread_.joinable()) thread_.join();
  }
  Status start(std::function<void()> on_block, std::function<void(const std::string&)> on_error) override {
    if (b_ == Behaviour::WontStart) return fail("Device or resource busy");
    // The callbacks are captured by copy because the parameters of start() are gone once it
    // returns, while the thread calls them about 10 ms later.
    thread_ = std::thread([this, on_block, on_error] {
      std::this_thread::sleep_for(10ms);
      if (b_ == Behaviour::Delivers) on_block();
      if (b_ == Behaviour::Fails) on_error("No such device");
    });
    return {};
  }

 private:
  Behaviour b_;
  std::thread thread_;
};

TEST(DictateMicTest, OnlyAStreamThatDeliversPasses) {
  using B = FakeMic::Behaviour;
  auto opener = [](B b) {
    return [b]() -> Result<std::unique_ptr<dictate::MicStream>> { return std::make_unique<FakeMic>(b); };
  };
  EXPECT_TRUE(dictate::test_microphone(opener(B::Delivers)));

  testing::internal::CaptureStderr();
  auto failed = dictate::test_microphone(opener(B::Fails));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dictate/test_mic] stream error: No such device\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to play test stream: No such device");

  auto started = std::chrono::steady_clock::now();
  // The 290 ms check below shows that the 50 ms duration does not end the wait for a silent
  // stream; the 300 ms one must run out first.
  auto silent = dictate::test_microphone(opener(B::Silent), 50ms, 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Failed to play test stream: the microphone delivered no audio");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);

  auto busy = dictate::test_microphone(opener(B::WontStart));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Failed to play test stream: Device or resource busy");

  // An error from the opener comes back word for word, while one from start() gets the "Failed to
  // play test stream" prefix.
  auto none = dictate::test_microphone([]() -> Result<std::unique_ptr<dictate::MicStream>> {
    return fail("No input device available");
  });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No input device available");
}

}  // namespace
