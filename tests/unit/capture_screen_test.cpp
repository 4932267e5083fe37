// Displays, the region selector's choices, RegionRect decoding and the screen
// recorder's fixed answers, without a display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "capture/displays.h"
#include "capture/region_selector.h"
#include "capture/screen_record.h"
#include "capture/screenshot.h"

namespace {

namespace fs = std::filesystem;
using capture::DisplayInfo;
using capture::Monitor;
using capture::MonitorList;

Json as_json(const std::vector<DisplayInfo>& ds) {
  Json out = Json::array();
  for (const auto& d : ds) out.push_back(capture::to_json(d));
  return out;
}

TEST(Displays, LogicalUnitsNamesAndPrimary) {
  MonitorList list;
  list.monitors = {
      Monitor{"DP-1", 3840, 0, 3840, 2160, 2.0},
      Monitor{std::nullopt, -1280, 0, 1280, 1024, 1.0},
      Monitor{"HDMI-1", 1001, -1001, 1501, 1499, 1.5},
  };
  list.primary_position = std::pair<int64_t, int64_t>(-1280, 0);
  Json want = Json::parse(R"([
    {"index":0,"name":"DP-1","x":1920,"y":0,"width":1920,"height":1080,"scaleFactor":2.0,"isPrimary":false},
    {"index":1,"name":"Display 2","x":-1280,"y":0,"width":1280,"height":1024,"scaleFactor":1.0,"isPrimary":true},
    {"index":2,"name":"HDMI-1","x":667,"y":-667,"width":1000,"height":999,"scaleFactor":1.5,"isPrimary":false}
  ])");
  EXPECT_EQ(as_json(capture::displays_from_monitors(list)), want);
  EXPECT_EQ(capture::to_json(capture::displays_from_monitors(list)[1]).dump(),
            R"({"index":1,"name":"Display 2","x":-1280,"y":0,"width":1280,"height":1024,"scaleFactor":1.0,)"
            R"("isPrimary":true})");
}

TEST(Displays, MirroredMonitorsAreBothPrimaryAndNothingIsPrimaryWithoutOne) {
  MonitorList list;
  list.monitors = {Monitor{"A", 0, 0, 1920, 1080, 1.0}, Monitor{"B", 0, 0, 1280, 720, 1.0},
                   Monitor{"C", 1920, 0, 1920, 1080, 1.0}};
  list.primary_position = std::pair<int64_t, int64_t>(0, 0);
  auto ds = capture::displays_from_monitors(list);
  EXPECT_TRUE(ds[0].is_primary);
  EXPECT_TRUE(ds[1].is_primary);
  EXPECT_FALSE(ds[2].is_primary);
  list.primary_position.reset();
  for (const auto& d : capture::displays_from_monitors(list)) EXPECT_FALSE(d.is_primary);
  EXPECT_TRUE(capture::displays_from_monitors(MonitorList{}).empty());
}

TEST(Displays, OutOfRangeAndNotANumberSaturate) {
  MonitorList list;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  list.monitors = {Monitor{"huge", int64_t(1) << 40, -(int64_t(1) << 40), int64_t(1) << 40, -5, 1.0},
                   Monitor{"nan", 10, 10, 10, 10, nan}, Monitor{"zero", 0, 10, 0, 10, 0.0}};
  auto ds = capture::displays_from_monitors(list);
  EXPECT_EQ(ds[0].x, INT32_MAX);
  EXPECT_EQ(ds[0].y, INT32_MIN);
  EXPECT_EQ(ds[0].width, UINT32_MAX);
  EXPECT_EQ(ds[0].height, 0u);
  EXPECT_EQ(ds[1].x, 0);
  EXPECT_EQ(ds[1].width, 0u);
  EXPECT_EQ(ds[2].x, 0);  // 0/0
  EXPECT_EQ(ds[2].y, INT32_MAX);
}

std::vector<DisplayInfo> two_displays(bool primary_second) {
  MonitorList list;
  list.monitors = {Monitor{"A", 0, 0, 1920, 1080, 1.0}, Monitor{"B", -1280, 0, 1280, 1024, 1.0}};
  if (primary_second) list.primary_position = std::pair<int64_t, int64_t>(-1280, 0);
  return capture::displays_from_monitors(list);
}

TEST(RegionSelector, ChoosingTheDisplay) {
  int relists = 0;
  auto relist_to = [&](capture::DisplayList answer) {
    return [&relists, answer] {
      ++relists;
      return answer;
    };
  };
  auto with_primary = two_displays(true);
  auto none_primary = two_displays(false);

  EXPECT_EQ(capture::choose_display(with_primary, 1, relist_to(with_primary))->name, "B");
  EXPECT_EQ(capture::choose_display(with_primary, std::nullopt, relist_to(with_primary))->name, "B");
  EXPECT_EQ(relists, 0);
  // An index that matches nothing, or no primary: the first display of a new list.
  EXPECT_EQ(capture::choose_display(with_primary, 7, relist_to(with_primary))->name, "A");
  EXPECT_EQ(capture::choose_display(none_primary, std::nullopt, relist_to(none_primary))->name, "A");
  EXPECT_EQ(relists, 2);

  auto none = capture::choose_display(std::vector<DisplayInfo>{}, std::nullopt, relist_to(std::vector<DisplayInfo>{}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No displays available");
  auto relist_fails = capture::choose_display(none_primary, std::nullopt, relist_to(fail("gone")));
  ASSERT_FALSE(relist_fails);
  EXPECT_EQ(relist_fails.error(), "No displays available");
  auto first_fails = capture::choose_display(fail("Failed to enumerate monitors: x"), 0, relist_to(with_primary));
  ASSERT_FALSE(first_fails);
  EXPECT_EQ(first_fails.error(), "Failed to enumerate monitors: x");
}

TEST(RegionSelector, WindowOverTheDisplay) {
  DisplayInfo d = two_displays(true)[1];
  shell::WindowConfig c = capture::region_selector_config(d);
  EXPECT_EQ(c.label, "region-selector");
  EXPECT_EQ(c.url, "index.html");
  EXPECT_EQ(c.title, "Select region");
  EXPECT_EQ(c.x, -1280);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 1024);
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.resizable);
  EXPECT_FALSE(c.visible);
  EXPECT_TRUE(c.transparent);
  EXPECT_TRUE(c.always_on_top);
  EXPECT_TRUE(c.skip_taskbar);
  EXPECT_TRUE(c.focus);
  EXPECT_FALSE(c.center);
  EXPECT_EQ(c.init_scripts,
            std::vector<std::string>{"window.location.hash = '#region-selector?dx=-1280&dy=0&dw=1280&dh=1024';"});
}

TEST(RegionRect, ObjectAndArrayForms) {
  auto obj = capture::region_rect_from_json(Json::parse(R"({"height":4,"extra":"x","width":3,"y":-2,"x":1})"));
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ((std::array{obj->x, obj->y, obj->width, obj->height}), (std::array{1, -2, 3, 4}));
  auto arr = capture::region_rect_from_json(Json::parse("[1,-2,3,2147483647]"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ((std::array{arr->x, arr->y, arr->width, arr->height}), (std::array{1, -2, 3, INT32_MAX}));
}

TEST(RegionRect, DecodingErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "missing field `x`"},
      {R"({"x":1,"y":2,"height":4})", "missing field `width`"},
      {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
      {R"({"y":"a"})", "invalid type: string \"a\", expected i32"},
      {"[1,2,3]", "invalid length 3, expected struct RegionRect with 4 elements"},
      {"[]", "invalid length 0, expected struct RegionRect with 4 elements"},
      {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
      {"[1,2,true]", "invalid type: boolean `true`, expected i32"},
      {"\"1,2,3,4\"", "invalid type: string \"1,2,3,4\", expected struct RegionRect"},
      {"5", "invalid type: integer `5`, expected struct RegionRect"},
      {"true", "invalid type: boolean `true`, expected struct RegionRect"},
      {"[1.5,2,3,4]", "invalid type: floating point `1.5`, expected i32"},
      {"[1.0,2,3,4]", "invalid type: floating point `1.0`, expected i32"},
      {"[2147483648,2,3,4]", "invalid value: integer `2147483648`, expected i32"},
      {"[1,-2147483649,3,4]", "invalid value: integer `-2147483649`, expected i32"},
      {"[1,2,3,null]", "invalid type: null, expected i32"},
      {R"({"x":1,"y":2,"width":3,"height":[4]})", "invalid type: sequence, expected i32"},
  };
  for (const auto& c : cases) {
    auto r = capture::region_rect_from_json(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

// A private data home for the commands that create the data directory.
class ScreenCommands : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tf-screen-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::permissions(root_, fs::perms::owner_all);
    fs::remove_all(root_);
  }
  fs::path data_dir() const { return root_ / "data" / "org.tallyfern.desktop"; }
  fs::path root_;
};

TEST_F(ScreenCommands, StartCreatesTheDataDirectoryAndAnswersUnsupported) {
  ASSERT_FALSE(fs::exists(data_dir()));
  auto start = capture::screen_recorder::start();
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "Screen recording isn't supported on Linux yet");
  EXPECT_TRUE(fs::is_directory(data_dir()));
  EXPECT_TRUE(fs::is_empty(data_dir()));

  auto stop = capture::screen_recorder::stop();
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), "Not recording");
  auto status = capture::screen_recorder::status();
  ASSERT_TRUE(status);
  EXPECT_EQ(capture::to_json(*status).dump(), R"({"is_recording":false,"duration_seconds":0.0,"file_path":null})");
}

TEST_F(ScreenCommands, ScreenshotsAreRefusedWithoutAPath) {
  auto shot = capture::take_screenshot_now();
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "Screenshots aren't supported on Linux yet");
  EXPECT_TRUE(fs::is_directory(data_dir()));
  EXPECT_TRUE(fs::is_empty(data_dir()));
}

TEST_F(ScreenCommands, AnUncreatableDataDirectoryGivesTheSystemText) {
  if (geteuid() == 0) {
    // Permission bits do not stop root; a file in the way does.
    std::ofstream(root_ / "data") << "x";
  } else {
    fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto start = capture::screen_recorder::start();
  auto shot = capture::take_screenshot_now();
  ASSERT_FALSE(start);
  ASSERT_FALSE(shot);
  const std::string want = geteuid() == 0 ? "Not a directory (os error 20)" : "Permission denied (os error 13)";
  EXPECT_EQ(start.error(), want);
  EXPECT_EQ(shot.error(), want);
}

TEST(ScreenRecorder, APoisonedRecordAnswersThePoisonText) {
  // In a child process: the poison would last for every later test here.
  EXPECT_EXIT(
      {
        capture::screen_recorder::state().poison_for_test();
        bool ok = capture::screen_recorder::start().error() == kPoisonedLock &&
                  capture::screen_recorder::stop().error() == kPoisonedLock &&
                  capture::screen_recorder::status().error() == kPoisonedLock;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
