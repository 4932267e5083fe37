#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "common/guarded.h"
#include "common/json.h"
#include "common/paths.h"
#include "common/utf8.h"
#include "shell/config.h"

namespace {

TEST(Json, Float32WritesShortest) {
  EXPECT_EQ(Json(json::f32(0.1f)).dump(), "0.1");
  EXPECT_EQ(Json(json::f32(0.3f)).dump(), "0.3");
  EXPECT_EQ(Json(json::f32(1.0f)).dump(), "1.0");
  EXPECT_EQ(Json(json::f32(1e-7f)).dump(), "1e-07");
  EXPECT_TRUE(json::f32(std::nanf("")).is_null());
}

TEST(Json, OrderedKeysKeepInsertionOrder) {
  Json j;
  j["zeta"] = 1;
  j["alpha"] = 2;
  EXPECT_EQ(j.dump(), R"({"zeta":1,"alpha":2})");
}

TEST(Utf8, InvalidSequencesAreReplaced) {
  EXPECT_EQ(utf8::replace_invalid("ok"), "ok");
  EXPECT_EQ(utf8::replace_invalid("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(utf8::replace_invalid("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8::replace_invalid("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(utf8::replace_invalid("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_FALSE(utf8::valid("\xe2\x82"));
  EXPECT_TRUE(utf8::valid("\xf0\x9f\x8c\xbf"));
}

TEST(Guarded, ExceptionWhileHeldPoisons) {
  Guarded<int> g(1);
  {
    auto l = g.lock();
    ASSERT_TRUE(l);
    **l = 2;
  }
  EXPECT_FALSE(g.poisoned());
  EXPECT_THROW(
      {
        auto l = g.lock();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(g.poisoned());
  EXPECT_FALSE(g.lock());
}

struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (const char* o = std::getenv(name.c_str())) old = o;
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  ~EnvGuard() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(Paths, DataDirFollowsXdgRules) {
  EnvGuard home("HOME", "/home/tester");
  {
    EnvGuard xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(paths::app_data_dir().value(), "/data/org.tallyfern.desktop");
  }
  {
    EnvGuard xdg("XDG_DATA_HOME", "relative/dir");  // ignored: not absolute
    EXPECT_EQ(paths::app_data_dir().value(), "/home/tester/.local/share/org.tallyfern.desktop");
  }
  {
    EnvGuard xdg("XDG_DATA_HOME", nullptr);
    EnvGuard empty_home("HOME", "");  // falls back to the password database
    auto dir = paths::app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->string().ends_with("/.local/share/org.tallyfern.desktop"));
  }
}

TEST(Paths, EnsureCreatesAndReportsOsErrors) {
  char tmpl[] = "/tmp/tf-paths-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string base = tmpl;
  {
    EnvGuard xdg("XDG_DATA_HOME", (base + "/a/b").c_str());
    auto dir = paths::ensure_app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    EXPECT_TRUE(paths::ensure_app_data_dir());  // existing is fine
  }
  {
    std::FILE* f = std::fopen((base + "/file").c_str(), "w");
    std::fclose(f);
    EnvGuard xdg("XDG_DATA_HOME", (base + "/file").c_str());
    auto dir = paths::ensure_app_data_dir();
    ASSERT_FALSE(dir);
    EXPECT_TRUE(std::regex_search(dir.error(), std::regex(R"(\(os error \d+\)$)"))) << dir.error();
  }
  std::filesystem::remove_all(base);
}

TEST(Paths, TimestampedNames) {
  std::string name = paths::timestamped_name("recording_", ".wav");
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(recording_\d{8}_\d{6}\.wav)"))) << name;
  EXPECT_EQ(paths::display(std::filesystem::path("/x/\xff.wav")), "/x/\xEF\xBF\xBD.wav");
}

TEST(Grants, LabelGlobs) {
  EXPECT_TRUE(shell::label_matches("main", "main"));
  EXPECT_FALSE(shell::label_matches("main", "main2"));
  EXPECT_TRUE(shell::label_matches("region-*", "region-selector"));
  EXPECT_TRUE(shell::label_matches("*", "anything"));
  EXPECT_FALSE(shell::label_matches("d?", "dxx"));
}

}  // namespace
