// Paste, type and the dictation shortcut against a real X server: a GTK
// entry in another process receives the keys and the clipboard, and the
// key state of the server shows that nothing stays held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "common/json.h"
#include "dictate/commands.h"
#include "dictate/keyboard.h"
#include "dictate/paste.h"
#include "shell/main_thread.h"

// Xlib last: its macros (Status above all) must not reach our headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The entry window's process: one JSON request line in, one reply line out.
class EntryWindow {
 public:
  EntryWindow() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(DICTATE_ENTRY_WINDOW), nullptr};
    if (posix_spawn(&pid_, DICTATE_ENTRY_WINDOW, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~EntryWindow() {
    close(to_);
    close(from_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // Waits until the window has the keyboard focus.
  bool wait_focused(std::chrono::milliseconds limit = 10s) {
    auto end = Clock::now() + limit;
    while (!focused_) {
      auto line = read_line(end);
      if (!line) return false;
      note_event(Json::parse(*line, nullptr, false));
    }
    return true;
  }

  Json request(const Json& req) {
    std::string line = req.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    auto end = Clock::now() + 5s;
    while (auto got = read_line(end)) {
      Json j = Json::parse(*got, nullptr, false);
      if (!note_event(j)) return j;
    }
    return nullptr;
  }

  std::string entry() { return request({{"op", "entry"}}).value("entry", "<no answer>"); }
  std::string view() { return request({{"op", "view"}}).value("view", "<no answer>"); }
  Json clipboard() { return request({{"op", "clipboard"}})["clipboard"]; }
  Json keys() { return request({{"op", "keys"}})["keys"]; }
  void set_clipboard(const std::string& text) { request({{"op", "set_clipboard"}, {"text", text}}); }
  void clear() { request({{"op", "clear"}}); }

  // Polls `probe` until it answers `want`.
  template <class F>
  bool eventually(F probe, const Json& want, std::chrono::milliseconds limit = 5s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (Json(probe()) == want) return true;
      std::this_thread::sleep_for(20ms);
    }
    return Json(probe()) == want;
  }

 private:
  bool note_event(const Json& j) {
    if (!j.is_object() || !j.contains("event")) return false;
    if (j["event"] == "focused") focused_ = true;
    return true;
  }

  std::optional<std::string> read_line(Clock::time_point end) {
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  bool focused_ = false;
};

// The keys the X server has down right now, by keysym name.
std::vector<std::string> keys_held() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {"<no display>"};
  char map[32];
  XQueryKeymap(d, map);
  std::vector<std::string> held;
  for (int code = 0; code < 256; ++code) {
    if (!(map[code / 8] & (1 << (code % 8)))) continue;
    KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
    const char* name = XKeysymToString(sym);
    held.push_back(name ? name : std::to_string(code));
  }
  XCloseDisplay(d);
  return held;
}

class DictateDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = new EntryWindow();
    ASSERT_TRUE(window_->wait_focused()) << "the entry window never got the focus";
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    window_->request({{"op", "focus"}});
    window_->clear();
  }
  void TearDown() override { EXPECT_EQ(keys_held(), std::vector<std::string>{}) << "a key stayed held"; }

  EntryWindow& win() { return *window_; }
  static inline EntryWindow* window_ = nullptr;
  dictate::ForegroundSnapshot snapshot{1, std::nullopt, std::nullopt, std::nullopt, 0};
};

TEST_F(DictateDesktop, TypesAsciiAndNonAsciiTextExactly) {
  // The last text has more distinct characters outside the layout than the
  // server has spare keycodes (19 on Xvfb), so they are bound in turns.
  for (std::string text : {"Hello, World! (1+2=3) ~_^",
                           "Gr\u00fc\u00dfe, na\u00efve caf\u00e9 \u2014 \u2713 \u65e5\u672c \u03b1\u03b2\u03b3\u03b4\u03b5"
                           "\u03b6\u03b7\u03b8\u03b9\u03ba\u03bb\u03bc\u03bd\u03be\u03bf\u03c0\u03c1\u03c3\u03c4\u03c5\u03c6"
                           "\u03c7\u03c8\u03c9 \u00e9t\u00e9"}) {
    win().clear();
    auto r = dictate::dictate_type_text(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(dictate::to_json(*r).dump(), R"({"typed":true,"secure_input":false,"skipped_self":false,"error":null})");
    EXPECT_TRUE(win().eventually([&] { return win().entry(); }, text)) << "entry holds: " << win().entry();
  }
}

TEST_F(DictateDesktop, LineBreaksArriveAsOneBreakEachAndControlCharactersAreNotPressed) {
  // The text view keeps every break; the one-line entry has none to keep.
  // Neither sees a BackSpace, an Escape or a Delete of the typed text.
  struct Case {
    std::string text, view, entry;
  } cases[] = {
      {"line one\nline two", "line one\nline two", "line oneline two"},
      {"a\r\nb\rc\n\nd\r\n", "a\nb\nc\n\nd\n", "abcd"},
      {"abc\bd\x1b!\x7f?\x01 z \u0085\u009b\u00e9", "abcd!? z \u00e9", "abcd!? z \u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool in_view : {true, false}) {
      win().request({{"op", "focus"}, {"target", in_view ? "view" : "entry"}});
      win().clear();
      auto r = dictate::dictate_type_text(c.text);
      ASSERT_TRUE(r);
      EXPECT_EQ(dictate::to_json(*r).dump(), R"({"typed":true,"secure_input":false,"skipped_self":false,"error":null})");
      if (in_view) {
        EXPECT_TRUE(win().eventually([&] { return win().view(); }, c.view)) << "view holds: " << Json(win().view());
        EXPECT_EQ(win().entry(), "");
      } else {
        EXPECT_TRUE(win().eventually([&] { return win().entry(); }, c.entry)) << "entry holds: " << Json(win().entry());
        EXPECT_EQ(win().view(), "");
      }
    }
  }
}

TEST_F(DictateDesktop, TextWithANulIsRefusedWholeNotCut) {
  auto r = dictate::dictate_type_text(std::string("abc\0def", 7));
  ASSERT_TRUE(r);
  EXPECT_EQ(dictate::to_json(*r).dump(),
            R"({"typed":false,"secure_input":false,"skipped_self":false,"error":"Failed to type text: the text contains a NUL character"})");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(win().entry(), "");
}

TEST_F(DictateDesktop, PastePutsTheTrimmedTextInAndGivesTheClipboardBack) {
  win().set_clipboard("what the user had copied");
  auto r = dictate::dictate_paste("  \tDictated into the entry.\n ", snapshot, 1500);
  auto returned = Clock::now();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->pasted) << r->error.value_or("");
  EXPECT_TRUE(r->clipboard_saved);
  EXPECT_EQ(r->error, "Foreground restore not implemented on this platform");
  EXPECT_GE(r->latency_ms, 80u);
  EXPECT_EQ(win().clipboard(), "Dictated into the entry.");
  EXPECT_TRUE(win().eventually([&] { return win().entry(); }, "Dictated into the entry."))
      << "entry holds: " << win().entry();
  EXPECT_TRUE(win().eventually([&] { return win().clipboard(); }, "what the user had copied"));
  EXPECT_GE(Clock::now() - returned, 1450ms) << "not before the delay";
}

TEST_F(DictateDesktop, BlankTextIsNotPasted) {
  win().set_clipboard("keep me");
  auto r = dictate::dictate_paste(" \n\t ", snapshot, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(dictate::to_json(*r).dump(),
            R"({"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"No text to paste"})");
  EXPECT_EQ(win().clipboard(), "keep me");
  EXPECT_EQ(win().entry(), "");
}

TEST_F(DictateDesktop, CopyDuringTheDelayIsKept) {
  win().set_clipboard("before");
  auto r = dictate::dictate_paste("dictated", snapshot, 1000);
  ASSERT_TRUE(r && r->pasted);
  win().set_clipboard("copied meanwhile");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(win().clipboard(), "copied meanwhile");
}

TEST_F(DictateDesktop, AWriteThatTimedOutNeverReplacesTheClipboardLater) {
  win().set_clipboard("before");
  auto cb = dictate::clipboard::open_desktop();
  ASSERT_TRUE(cb) << cb.error();
  // The main loop is busy for longer than a clipboard step may take.
  shell::post_to_main([] { std::this_thread::sleep_for(3500ms); });
  auto written = (*cb)->write_text("too late");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "the main loop did not answer in time");
  shell::run_on_main_and_wait([] {});  // the busy spell and whatever was queued behind it are over
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(win().clipboard(), "before");
}

TEST_F(DictateDesktop, WithoutAKeyboardTheClipboardIsBackBeforeTheAnswer) {
  win().set_clipboard("before");
  dictate::paste::Paster paster(dictate::clipboard::open_desktop,
                                [] { return dictate::keyboard::open_x11(":4097"); });
  auto r = paster.paste("dictated", snapshot, 5000);
  EXPECT_FALSE(r.pasted);
  EXPECT_TRUE(r.clipboard_saved);
  EXPECT_EQ(r.error,
            "Failed to synthesize paste: keyboard synthesis failed to initialise: cannot open X display \":4097\"");
  EXPECT_EQ(win().clipboard(), "before");
  EXPECT_EQ(win().entry(), "");
}

TEST_F(DictateDesktop, NativeToggleSendsSuperS) {
  auto r = dictate::dictate_native_toggle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  Json want = Json::array({"press Super_L", "press s", "release s", "release Super_L"});
  EXPECT_TRUE(win().eventually([&] { return win().keys(); }, want)) << win().keys().dump();
}

TEST_F(DictateDesktop, ClosingTheKeyboardReleasesWhatItHolds) {
  {
    auto keys = dictate::keyboard::open_x11();
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_TRUE((*keys)->key_down("Control_L"));
    ASSERT_TRUE((*keys)->key_down("Shift_L"));
    EXPECT_EQ(keys_held().size(), 2u);
  }
  EXPECT_EQ(keys_held(), std::vector<std::string>{});
  Json want = Json::array({"press Control_L", "press Shift_L", "release Shift_L", "release Control_L"});
  EXPECT_TRUE(win().eventually([&] { return win().keys(); }, want)) << win().keys().dump();
}

}  // namespace

// GTK runs on this main thread, as in the app; the tests run beside it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  shell::mark_main_thread();
  int status = 1;
  std::thread tests([&] {
    status = RUN_ALL_TESTS();
    shell::post_to_main([] { gtk_main_quit(); });
  });
  gtk_main();
  tests.join();
  return status;
}
