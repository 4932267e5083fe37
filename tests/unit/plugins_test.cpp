// The shell plug-ins' decisions that need no desktop: the first-start deep
// link, the URL open scope, the file-system scope, desktop entries, the
// permission table and window placement.
#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

#include "config/app_context.h"
#include "shell/desktop_entry.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/positioner.h"
#include "shell/plugins/shell_open.h"

namespace {

namespace fs = std::filesystem;
using shell::plugins::DeepLinkPlugin;
using shell::plugins::FsPlugin;
using shell::plugins::FsScope;
using shell::plugins::OpenScope;

TEST(DeepLink, AFirstStartLinkIsTheOnlyArgumentAndAConfiguredScheme) {
  const std::vector<std::string> schemes{"tallyfern"};
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::optional<std::string> link;
  };
  for (const Case& c : std::vector<Case>{
           {{"app", "tallyfern://auth?token=abc"}, "tallyfern://auth?token=abc"},
           {{"app", "TALLYFERN://auth?token=abc"}, "tallyfern://auth?token=abc"},  // the parser lower-cases
           {{"app", "tallyfern://auth?token=a b"}, "tallyfern://auth?token=a%20b"},
           {{"app", "tallyfern://auth?token=a%2Bb"}, "tallyfern://auth?token=a%2Bb"},
           {{"app", "tallyfern://auth?token=abc", "--verbose"}, std::nullopt},
           {{"app"}, std::nullopt},
           {{"app", "https://example.com/"}, std::nullopt},
           {{"app", "not a url"}, std::nullopt},
           {{"app", "tallyfern://auth?token=%zz"}, std::nullopt},
       }) {
    EXPECT_EQ(DeepLinkPlugin::start_link(c.args, schemes), c.link) << c.args.back();
  }
  EXPECT_EQ(DeepLinkPlugin::start_link({"app", "tallyfern://auth"}, {}), std::nullopt);
}

TEST(ShellOpen, TheWholeUrlMustMatchTheConfiguredExpression) {
  OpenScope scope(config::shell_open_expression());
  ASSERT_TRUE(scope.valid());
  for (const char* ok : {"https://app.tallyfern.ai/login?source=desktop", "http://127.0.0.1:47800/x",
                         "mailto:someone@example.com", "tel:+15551234567",
                         "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"})
    EXPECT_TRUE(scope.allows(ok)) << ok;
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "tallyfern://auth?token=abc",
                              "xhttps://example.com", " https://example.com", "https://", "https:///etc/passwd",
                              "HTTPS://example.com", "https://example.com\nfile:///etc/passwd",
                              "https://example.com\n", "smb://server/share", "", "https://ex\xff.com"})
    EXPECT_FALSE(scope.allows(refused)) << refused;
  EXPECT_FALSE(scope.allows(std::string_view("https://example.com\0/x", 22)));
}

// A scratch tree: app data and temp roots, and a directory outside both.
class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tf-fs-scope.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    fs::create_directories(root / "appdata" / "sub");
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "outside");
    write(root / "appdata" / "sub" / "rec.wav", std::string("RIFF\0\x01\x02", 7));
    write(root / "tmp" / "inside.txt", "inside");
    write(root / "outside" / "secret.txt", "secret");
    fs::create_symlink(root / "outside" / "secret.txt", root / "tmp" / "link-out");
    fs::create_symlink(root / "outside", root / "tmp" / "dir-out");
    fs::create_symlink(root / "tmp" / "inside.txt", root / "tmp" / "link-in");
    fs::create_symlink(root / "tmp", root / "tmp-alias");
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
  FsScope scope(const fs::path& temp) const { return FsScope({"$APPDATA/**", "$TEMP/**"}, root / "appdata", temp); }
  static std::string text(const Result<std::vector<uint8_t>>& r) { return std::string(r->begin(), r->end()); }

  fs::path root;
};

TEST_F(FsScopeTest, ReadsInsideTheScope) {
  FsScope s = scope(root / "tmp");
  auto wav = FsPlugin::read_in_scope(s, root / "appdata" / "sub" / "rec.wav");
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(text(wav), std::string("RIFF\0\x01\x02", 7));
  auto inside = FsPlugin::read_in_scope(s, root / "tmp" / "inside.txt");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(text(inside), "inside");
  // A link that stays inside is fine, and so is a root reached through a link.
  EXPECT_TRUE(FsPlugin::read_in_scope(s, root / "tmp" / "link-in"));
  EXPECT_TRUE(FsPlugin::read_in_scope(scope(root / "tmp-alias"), root / "tmp" / "inside.txt"));
  EXPECT_TRUE(FsPlugin::read_in_scope(scope(root / "tmp-alias"), root / "tmp-alias" / "inside.txt"));
  EXPECT_TRUE(s.check(root / "tmp" / "new" / "deeper", false));
}

TEST_F(FsScopeTest, DotDotLinksAndSystemPathsAreRefused) {
  FsScope s = scope(root / "tmp");
  for (const fs::path& p : {root / "tmp" / ".." / "outside" / "secret.txt", root / "tmp" / "link-out",
                            root / "tmp" / "dir-out" / "secret.txt", fs::path("/etc/passwd"),
                            root / "appdata" / ".." / "appdata" / ".." / "outside" / "secret.txt",
                            fs::path("tmp/inside.txt"), root / "tmp", root / "appdata"}) {
    auto r = FsPlugin::read_in_scope(s, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "path not allowed by the file-system scope: " + p.string());
  }
  EXPECT_FALSE(s.check(root / "tmp" / "new" / ".." / ".." / "outside" / "x", false));
  EXPECT_FALSE(s.check(root / "tmp" / "dir-out" / "new", false));
  // A missing file inside says so; one outside does not reveal whether it exists.
  auto missing = FsPlugin::read_in_scope(s, root / "tmp" / "nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  EXPECT_EQ(FsPlugin::read_in_scope(s, root / "outside" / "nope.txt").error(),
            "path not allowed by the file-system scope: " + (root / "outside" / "nope.txt").string());
}

TEST_F(FsScopeTest, FilesPastTheReadLimitAreRefusedBeforeAnythingIsAllocated) {
  FsScope s = scope(root / "tmp");
  const fs::path sparse = root / "tmp" / "sparse-2tb.bin";
  write(sparse, "");
  fs::resize_file(sparse, uint64_t{2} << 40);  // 2 TiB, no blocks on disk
  for (uint64_t limit : {shell::plugins::kMaxReadFileBytes, shell::plugins::kMaxReadTextFileBytes}) {
    auto r = FsPlugin::read_in_scope(s, sparse, limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot read " + sparse.string() + ": the file has 2199023255552 bytes, more than the " +
                             std::to_string(limit) + " that one read may answer");
  }
  // At the limit a file is read whole; one byte more is refused.
  write(root / "tmp" / "six.txt", "123456");
  EXPECT_EQ(text(FsPlugin::read_in_scope(s, root / "tmp" / "six.txt", 6)), "123456");
  EXPECT_FALSE(FsPlugin::read_in_scope(s, root / "tmp" / "six.txt", 5));
  // A path quoted in an error is cut short.
  const fs::path long_path = root / "tmp" / std::string(240, 'n') / "x.txt";
  auto missing = FsPlugin::read_in_scope(s, long_path);
  ASSERT_FALSE(missing);
  EXPECT_LT(missing.error().size(), 300u) << missing.error();
  EXPECT_NE(missing.error().find("… (" + std::to_string(long_path.string().size()) + " bytes)"), std::string::npos)
      << missing.error();
}

TEST_F(FsScopeTest, TheAdmitSeesTheBufferBeforeItIsAllocatedAndMayRefuseIt) {
  FsScope s = scope(root / "tmp");
  const fs::path sparse = root / "tmp" / "sparse-1gib.bin";
  write(sparse, "");
  fs::resize_file(sparse, shell::plugins::kMaxReadFileBytes);
  std::vector<uint64_t> asked;
  auto refuse = [&](uint64_t bytes) -> Status {
    asked.push_back(bytes);
    return fail("no room");
  };
  auto refused = FsPlugin::read_in_scope(s, sparse, shell::plugins::kMaxReadFileBytes, refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot read " + sparse.string() + ": no room");
  EXPECT_EQ(asked, std::vector<uint64_t>{shell::plugins::kMaxReadFileBytes + 1});

  asked.clear();
  write(root / "tmp" / "six.txt", "123456");
  auto admitted = FsPlugin::read_in_scope(s, root / "tmp" / "six.txt", shell::plugins::kMaxReadFileBytes,
                                          [&](uint64_t bytes) -> Status {
                                            asked.push_back(bytes);
                                            return {};
                                          });
  EXPECT_EQ(text(admitted), "123456");
  EXPECT_EQ(asked, std::vector<uint64_t>{7});
}

// Another process swaps a folder of the path between a real folder inside
// the scope and a link to a folder outside both roots while the commands
// run: each command acts on what it checked, so nothing is made, listed or
// found outside, whichever way each call falls.
TEST_F(FsScopeTest, ASwappedFolderNeverLeadsOutOfTheScope) {
  FsScope s = scope(root / "tmp");
  const fs::path race = root / "tmp" / "race";
  fs::create_directories(race / "c");
  fs::create_directory_symlink(root / "outside", race / "other");
  write(race / "c" / "inside-only", "");
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, (race / "c").c_str(), AT_FDCWD, (race / "other").c_str(), RENAME_EXCHANGE) == 0)
        ++swaps;
    }
  });
  int made = 0, listed = 0, found_inside = 0, refused = 0, listed_outside = 0, found_outside = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    auto mk = FsPlugin::mkdir_in_scope(s, race / "c" / ("new" + n), false);
    auto deep = FsPlugin::mkdir_in_scope(s, race / "c" / ("deep" + n) / "x", true);
    made += mk.has_value() + deep.has_value();
    refused += !mk + !deep;
    if (auto entries = FsPlugin::read_dir_in_scope(s, race / "c")) {
      ++listed;
      for (const auto& e : *entries) listed_outside += e["name"] == "secret.txt";
    }
    auto secret = FsPlugin::exists_in_scope(s, race / "c" / "secret.txt");
    found_outside += secret && *secret;
    auto own = FsPlugin::exists_in_scope(s, race / "c" / "inside-only");
    found_inside += own && *own;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(listed_outside, 0) << "listings of the outside folder";
  EXPECT_EQ(found_outside, 0) << "files of the outside folder found";
  // Only the file that was there: no folder was made outside.
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(root / "outside")) outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"secret.txt"});
  // Both sides of the race were met: some calls worked inside, some were refused.
  EXPECT_GT(swaps.load(), 100u);
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(listed, 0);
  EXPECT_GT(found_inside, 0);
}

TEST_F(FsScopeTest, MkdirReadDirAndExistsInsideTheScope) {
  FsScope s = scope(root / "tmp");
  EXPECT_TRUE(FsPlugin::mkdir_in_scope(s, root / "tmp" / "a", false));
  EXPECT_TRUE(FsPlugin::mkdir_in_scope(s, root / "tmp" / "a", false)) << "an existing folder is fine";
  EXPECT_TRUE(FsPlugin::mkdir_in_scope(s, root / "appdata" / "b" / "c" / "d", true));
  EXPECT_TRUE(fs::is_directory(root / "appdata" / "b" / "c" / "d"));
  auto no_parent = FsPlugin::mkdir_in_scope(s, root / "tmp" / "x" / "y", false);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "cannot create " + (root / "tmp" / "x" / "y").string() + ": No such file or directory (os error 2)");
  auto on_file = FsPlugin::mkdir_in_scope(s, root / "tmp" / "inside.txt", true);
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "cannot create " + (root / "tmp" / "inside.txt").string() + ": File exists (os error 17)");
  // Through a link that stays inside, the folder is made where it leads.
  fs::create_directory_symlink(root / "tmp" / "a", root / "tmp" / "a-link");
  EXPECT_TRUE(FsPlugin::mkdir_in_scope(s, root / "tmp" / "a-link" / "via", false));
  EXPECT_TRUE(fs::is_directory(root / "tmp" / "a" / "via"));
  // Refused: out through "..", through a link, or the root itself.
  for (const fs::path& p : {root / "tmp" / ".." / "outside" / "new", root / "tmp" / "dir-out" / "new",
                            root / "tmp" / "dir-out", root / "tmp"}) {
    auto r = FsPlugin::mkdir_in_scope(s, p, true);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "path not allowed by the file-system scope: " + p.string());
  }
  EXPECT_EQ(fs::directory_iterator(root / "outside")->path().filename(), "secret.txt");

  auto entries = FsPlugin::read_dir_in_scope(s, root / "tmp" / "a");
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->dump(), R"([{"name":"via","isDirectory":true,"isFile":false,"isSymlink":false}])");
  auto top = FsPlugin::read_dir_in_scope(s, root / "appdata" / "sub");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->dump(), R"([{"name":"rec.wav","isDirectory":false,"isFile":true,"isSymlink":false}])");
  EXPECT_FALSE(FsPlugin::read_dir_in_scope(s, root / "tmp" / "dir-out"));

  // [path, exists]
  for (const auto& [p, want] : std::vector<std::pair<fs::path, bool>>{{root / "tmp" / "inside.txt", true},
                                                                     {root / "tmp" / "link-in", true},
                                                                     {root / "tmp" / "a" / "via", true},
                                                                     {root / "tmp" / "nope", false},
                                                                     {root / "tmp" / "nope" / "deeper", false},
                                                                     {root / "tmp" / "inside.txt" / "x", false}}) {
    auto r = FsPlugin::exists_in_scope(s, p);
    ASSERT_TRUE(r) << p << ": " << r.error();
    EXPECT_EQ(*r, want) << p;
  }
  EXPECT_FALSE(FsPlugin::exists_in_scope(s, root / "tmp" / "dir-out" / "secret.txt"));
}

// A NUL in a path names no file: each file command refuses the argument,
// whatever follows the NUL, before anything is looked at.
TEST_F(FsScopeTest, APathHoldingANulIsRefused) {
  const std::string nul("\0", 1);
  for (const char* command : {"exists", "read_file", "read_text_file", "read_dir", "mkdir"}) {
    for (const Json& args : {Json{{"path", (root / "tmp" / "inside.txt").string() + nul + "/etc/passwd"}},
                             Json{{"path", "inside.txt" + nul}, {"options", {{"baseDir", "Temp"}}}},
                             Json{{"path", nul}}}) {
      auto r = FsPlugin::path_argument(args, command);
      ASSERT_FALSE(r) << command;
      EXPECT_EQ(r.error(), std::string("invalid args `path` for command `") + command +
                               "`: a path cannot hold a NUL character");
    }
    EXPECT_TRUE(FsPlugin::path_argument(Json{{"path", (root / "tmp" / "inside.txt").string()}}, command));
  }
}

// A file that grows while it is read (here one whose size says 0) is read
// into ever larger buffers: the admit is told exactly what they occupy,
// both while the bytes move over and after, and the answer's buffer is the
// last size it was told of.
TEST(FsRead, AGrowingFileIsCountedAtWhatItsBuffersOccupy) {
  FsScope proc({"/proc/**"}, {}, {});
  std::vector<uint64_t> told;
  auto data = FsPlugin::read_in_scope(proc, "/proc/self/maps", shell::plugins::kMaxReadTextFileBytes,
                                      [&](uint64_t bytes) -> Status {
                                        told.push_back(bytes);
                                        return {};
                                      });
  ASSERT_TRUE(data) << data.error();
  ASSERT_GT(data->size(), 64u) << "a few growths";
  // 1 byte (the size plus one), then for each growth both buffers, then the new one alone.
  std::vector<uint64_t> want{1};
  for (uint64_t size = 1; want.back() < data->size() + 1; size *= 2) {
    want.push_back(size + 2 * size);
    want.push_back(2 * size);
  }
  EXPECT_EQ(told, want);
  EXPECT_EQ(data->capacity(), told.back()) << "the buffer holds what was counted, no more";

  // A refusal while it grows ends the read with it.
  int calls = 0;
  auto refused = FsPlugin::read_in_scope(proc, "/proc/self/maps", shell::plugins::kMaxReadTextFileBytes,
                                         [&](uint64_t) -> Status { return ++calls < 4 ? Status{} : fail("no room"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot read /proc/self/maps: no room");
}

TEST_F(FsScopeTest, OnlyRecursivePatternsGrantAnything) {
  FsScope s({"$APPDATA", "$HOME/**", "relative/**", "$TEMP/*"}, root / "appdata", root / "tmp");
  EXPECT_FALSE(s.check(root / "appdata" / "sub" / "rec.wav", true));
  EXPECT_FALSE(s.check(root / "tmp" / "inside.txt", true));
}

TEST(DesktopEntry, ExecArgumentsComeBackUnchanged) {
  const std::string path = "/opt/Tally Fern/bin/it's \"$HOME\" `x` \\ ;&|<>*?#()~";
  std::string text = shell::desktop::entry_text({"Tally Fern AI", shell::desktop::exec_arg(path) + " %u", true,
                                                 {"x-scheme-handler/tallyfern"}});
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(keys, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
  gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  ASSERT_EQ(argc, 2);
  EXPECT_EQ(std::string(argv[0]), path);
  EXPECT_EQ(std::string(argv[1]), "%u");
  EXPECT_TRUE(g_key_file_get_boolean(keys, "Desktop Entry", "NoDisplay", nullptr));
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(keys);
  // A percent sign is no field code.
  EXPECT_EQ(shell::desktop::exec_arg("/a%u"), "\"/a%%u\"");
}

TEST(DesktopEntry, DefaultHandlerKeepsTheRestOfTheList) {
  char tmpl[] = "/tmp/tf-mimeapps.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path list = fs::path(tmpl) / "mimeapps.list";
  std::ofstream(list) << "# mine\n[Default Applications]\nx-scheme-handler/https=browser.desktop\n"
                         "[Added Associations]\nx-scheme-handler/tallyfern=old.desktop;\n";
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(shell::desktop::set_default_handler(list, "ours.desktop", {"x-scheme-handler/tallyfern"}));
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, list.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr));
  auto get = [&](const char* group, const char* key) {
    gchar* v = g_key_file_get_value(keys, group, key, nullptr);
    std::string s = v ? v : "";
    g_free(v);
    return s;
  };
  EXPECT_EQ(get("Default Applications", "x-scheme-handler/https"), "browser.desktop");
  EXPECT_EQ(get("Default Applications", "x-scheme-handler/tallyfern"), "ours.desktop");
  EXPECT_EQ(get("Added Associations", "x-scheme-handler/tallyfern"), "ours.desktop;old.desktop;");
  g_key_file_free(keys);
  std::string text;
  std::getline(std::ifstream(list), text);
  EXPECT_EQ(text, "# mine");
  fs::remove_all(tmpl);
}

TEST(Grants, PluginCommandsFollowTheWindowsGrants) {
  shell::GrantTable grants = config::command_grants();
  EXPECT_TRUE(grants.allows("plugin:fs|read_file", "main", true));
  EXPECT_TRUE(grants.allows("plugin:fs|read_file", "dictate-hud", true));
  EXPECT_FALSE(grants.allows("plugin:fs|read_file", "region-selector", true));
  EXPECT_FALSE(grants.allows("plugin:fs|read_file", "main", false));
  EXPECT_TRUE(grants.allows("plugin:event|emit", "region-selector", true));
  EXPECT_FALSE(grants.allows("plugin:global-shortcut|register", "main", true));
  EXPECT_FALSE(grants.allows("plugin:fs|write_file", "main", true));
  EXPECT_FALSE(grants.allows("plugin:window|minimize", "main", true));
  EXPECT_TRUE(grants.allows("plugin:shell|open", "main", true));
  EXPECT_FALSE(grants.allows("plugin:shell|execute", "main", true));
}

TEST(Positioner, PlacesOnTheWorkArea) {
  using P = shell::plugins::PositionerPlugin;
  const P::Box area{0, 24, 1920, 1056};
  EXPECT_EQ(P::place(P::Place::TopLeft, area, 480, 760), std::make_pair(0, 24));
  EXPECT_EQ(P::place(P::Place::TopRight, area, 480, 760), std::make_pair(1440, 24));
  EXPECT_EQ(P::place(P::Place::BottomCenter, area, 480, 760), std::make_pair(720, 320));
  EXPECT_EQ(P::place(P::Place::Center, area, 480, 760), std::make_pair(720, 172));
  EXPECT_EQ(*P::read_place(Json("RightCenter")), P::Place::RightCenter);
  EXPECT_EQ(*P::read_place(Json(8)), P::Place::Center);
  EXPECT_FALSE(P::read_place(Json("TrayCenter")));
  EXPECT_FALSE(P::read_place(Json(9)));
  EXPECT_FALSE(P::read_place(Json("middle")));
  EXPECT_FALSE(P::read_place(Json(-1)));
  EXPECT_EQ(P::read_place(Json("middle")).error(),
            "invalid args `position` for command `move_window`: unknown position \"middle\"");
  // A long value is quoted by its start only.
  auto huge = P::read_place(Json(std::string(900000, 'x')));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "invalid args `position` for command `move_window`: unknown position \"" +
                              std::string(63, 'x') + "… (900002 bytes)");
  auto list = P::read_place(Json::array({std::string(100, 'y')}));
  ASSERT_FALSE(list);
  EXPECT_LT(list.error().size(), 160u);
}

}  // namespace
