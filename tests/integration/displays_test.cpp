// list_displays against the private desktop's Xvfb (one 1920x1080 screen).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "capture/displays.h"
#include "shell/main_thread.h"

namespace {

TEST(DisplaysOnXvfb, OneFullHdDisplayAtTheOrigin) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  shell::mark_main_thread();
  auto monitors = capture::read_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  auto displays = capture::list_displays_now();
  ASSERT_TRUE(displays) << displays.error();
  ASSERT_EQ(displays->size(), 1u);
  const auto& d = displays->front();
  EXPECT_EQ(d.index, 0u);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.width, 1920u);
  EXPECT_EQ(d.height, 1080u);
  EXPECT_EQ(d.scale_factor, 1.0);
  EXPECT_FALSE(d.name.empty());
  // Primary exactly when GDK names a primary monitor at this position.
  EXPECT_EQ(d.is_primary, (monitors->primary_position == std::pair<int64_t, int64_t>(0, 0)));
  std::printf("display 0: %s\n", capture::to_json(d).dump().c_str());
}

}  // namespace
