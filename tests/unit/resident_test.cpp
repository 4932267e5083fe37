// The resident app's own logic: the tray tooltip text, the tray click, the
// deep links of a second launch and the hotkey's name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/handlers.h"
#include "app/tray_loop.h"

namespace {

using capture::RecordingStatus;
using capture::ScreenRecordStatus;
using capture::SystemAudioStatus;

const std::string kIdle = "Tally Fern AI";
const std::unexpected<std::string> kPoisoned = fail("poisoned lock: another task failed inside");

ScreenRecordStatus screen(bool on, double secs) { return {on, secs, std::nullopt}; }
RecordingStatus mic(bool on, double secs) { return {on, false, secs, std::nullopt, 0}; }
SystemAudioStatus system_audio(bool on, double secs) { return {on, secs, std::nullopt, 0, "audio"}; }

TEST(TrayTooltip, OneRecordingSourceAndItsTime) {
  struct Case {
    double seconds;
    std::string text;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : std::vector<Case>{
           {9.0, "\u25CF Mic recording \u00B7 00:09"},
           {65.9, "\u25CF Mic recording \u00B7 01:05"},
           {2 * 3600 + 5 * 60 + 7.9, "\u25CF Mic recording \u00B7 125:07"},
           {0.99, "\u25CF Mic recording \u00B7 00:00"},
           {nan, "\u25CF Mic recording \u00B7 00:00"},
           {-5.5, "\u25CF Mic recording \u00B7 00:-5"},
           {-75.0, "\u25CF Mic recording \u00B7 -1:-15"},
           {inf, "\u25CF Mic recording \u00B7 153722867280912930:07"},
           {1e300, "\u25CF Mic recording \u00B7 153722867280912930:07"},
           {-inf, "\u25CF Mic recording \u00B7 -153722867280912930:-8"},
       }) {
    EXPECT_EQ(app::tooltip_text(screen(false, 0), mic(true, c.seconds), system_audio(false, 0)), c.text)
        << "seconds " << c.seconds;
  }
}

TEST(TrayTooltip, FirstRecordingSourceWinsAndErrorsCountAsIdle) {
  struct Case {
    Result<ScreenRecordStatus> screen;
    Result<RecordingStatus> mic;
    Result<SystemAudioStatus> system;
    std::string text;
  };
  std::vector<Case> cases = {
      {screen(true, 10), mic(true, 20), system_audio(true, 30), "\u25CF Screen recording \u00B7 00:10"},
      {screen(false, 99), mic(true, 20), system_audio(true, 30), "\u25CF Mic recording \u00B7 00:20"},
      {kPoisoned, mic(true, 20), system_audio(true, 30), "\u25CF Mic recording \u00B7 00:20"},
      {kPoisoned, kPoisoned, system_audio(true, 61), "\u25CF System audio recording \u00B7 01:01"},
      {screen(false, 0), mic(false, 5), system_audio(false, 7), kIdle},
      {kPoisoned, kPoisoned, kPoisoned, kIdle},
      {fail("get_screen_recording_status is not built yet"), mic(false, 0), kPoisoned, kIdle},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(app::tooltip_text(cases[i].screen, cases[i].mic, cases[i].system), cases[i].text) << "case " << i;
}

TEST(TrayTooltip, WholeSecondsTruncateAndSaturate) {
  EXPECT_EQ(app::whole_seconds(9.99), 9);
  EXPECT_EQ(app::whole_seconds(-9.99), -9);
  EXPECT_EQ(app::whole_seconds(9223372036854775808.0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(app::whole_seconds(9223372036854774784.0), 9223372036854774784LL);
  EXPECT_EQ(app::whole_seconds(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(app::whole_seconds(-std::nan("")), 0);
}

TEST(TrayClick, OnlyALeftReleaseTogglesTheWindow) {
  using E = shell::TrayEvent;
  using A = app::ClickAction;
  const E left_up{E::Kind::Click, E::Button::Left, E::ButtonState::Up};
  EXPECT_EQ(app::tray_click_action(left_up, true, true), A::Hide);
  EXPECT_EQ(app::tray_click_action(left_up, false, false), A::Show);
  EXPECT_EQ(app::tray_click_action(left_up, true, false), A::Show);  // behind other windows
  EXPECT_EQ(app::tray_click_action(left_up, false, true), A::Show);
  EXPECT_EQ(app::tray_click_action(left_up, true, std::nullopt), A::Show);
  for (E other : {E{E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                  E{E::Kind::Click, E::Button::Right, E::ButtonState::Up},
                  E{E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
                  E{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
                  E{E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
                  E{E::Kind::Move, E::Button::Left, E::ButtonState::Up},
                  E{E::Kind::Leave, E::Button::Left, E::ButtonState::Up}}) {
    EXPECT_EQ(app::tray_click_action(other, true, true), A::None);
    EXPECT_EQ(app::tray_click_action(other, false, false), A::None);
  }
}

TEST(SecondLaunch, DeepLinksAreTheArgumentsWithThePrefixInOrder) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    V links;
  };
  for (const Case& c : std::vector<Case>{
           {{"/usr/bin/tallyfern-desktop"}, {}},
           {{"/usr/bin/tallyfern-desktop", "tallyfern://auth?token=abc"}, {"tallyfern://auth?token=abc"}},
           {{"tallyfern://as-program", "tallyfern://a", "--flag", "tallyfern://b"},
            {"tallyfern://as-program", "tallyfern://a", "tallyfern://b"}},
           {{"app", "tallyfern://"}, {"tallyfern://"}},
           {{"app", "TALLYFERN://auth?token=abc", "Tallyfern://x", " tallyfern://x", "tallyfern:/x", "tallyfern:"}, {}},
           {{"app", "tallyfern://auth?token=a b\xff"}, {"tallyfern://auth?token=a b\xff"}},  // unchanged, unparsed
       }) {
    EXPECT_EQ(app::deep_links_of(c.args), c.links);
  }
}

TEST(Hotkey, TheDictationChordIsNamedAsItIs) {
  EXPECT_EQ(app::dictation_hotkey().label(), "Ctrl+Shift+Space");
}

}  // namespace
