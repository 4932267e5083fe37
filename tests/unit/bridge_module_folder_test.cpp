// Where the bridge module is written: only into folders that nobody but
// this user can have put code in, and nothing is written through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "shell/bridge_module.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody
const std::string kBytes = "\x7f" "ELF the module's bytes";
const std::string kModule = "libtallyfern-bridge.so";

struct Place {
  fs::path root;
  fs::path runtime;
  fs::path app;          // runtime/tallyfern-desktop
  std::string folder;    // bridge-<16 hex>, as the first placement made it
  fs::path outside;      // a folder of another user's, beside the runtime folder
};

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void give_away(const fs::path& path) { ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

// Every entry under `dir` with its owner and mode (links not followed).
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    struct stat st{};
    lstat(it->path().c_str(), &st);
    std::ostringstream mode;
    mode << std::oct << (st.st_mode & 07777);
    out.insert(fs::relative(it->path(), dir).string() + " uid=" + std::to_string(st.st_uid) + " mode=" + mode.str());
  }
  return out;
}

class ModuleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tf-module-folder.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    p.root = pattern;
    p.runtime = p.root / "run";
    p.app = p.runtime / "tallyfern-desktop";
    p.outside = p.root / "outside";
    fs::create_directory(p.runtime);
    chmod(p.runtime.c_str(), 01777);
    // The folder's name comes from the bytes: learn it once.
    auto placed = shell::place_bridge_module(p.runtime, kBytes);
    ASSERT_TRUE(placed) << placed.error();
    p.folder = fs::path(*placed).filename();
    fs::remove_all(p.app);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(p.root, ec);
  }
  Place p;
};

TEST_F(ModuleFolder, WritesTheModuleOnceIntoPrivateFolders) {
  auto placed = shell::place_bridge_module(p.runtime, kBytes);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, (p.app / p.folder).string());
  EXPECT_TRUE(p.folder.starts_with("bridge-") && p.folder.size() == 7 + 16) << p.folder;
  EXPECT_EQ(read(p.app / p.folder / kModule), kBytes);
  std::string uid = std::to_string(geteuid());
  EXPECT_EQ(tree(p.app), (std::set<std::string>{p.folder + " uid=" + uid + " mode=700",
                                               p.folder + "/" + kModule + " uid=" + uid + " mode=600"}));
  // Placed again: the same file, not written anew.
  struct stat first{}, again{};
  stat((p.app / p.folder / kModule).c_str(), &first);
  ASSERT_TRUE(shell::place_bridge_module(p.runtime, kBytes));
  stat((p.app / p.folder / kModule).c_str(), &again);
  EXPECT_EQ(first.st_ino, again.st_ino);
  // Other bytes go into a folder of their own; the older one is removed.
  auto other = shell::place_bridge_module(p.runtime, kBytes + "2");
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(*other, *placed);
  EXPECT_FALSE(fs::exists(*placed));
  EXPECT_EQ(read(fs::path(*other) / kModule), kBytes + "2");
}

// What another user (or a stale run) left, and what placing the module must
// make of it.
struct Case {
  const char* what;
  bool needs_root;  // to make files another user's
  std::function<void(const Place&)> prepare;
  const char* refusal;  // part of the error; nullptr: placed
  std::function<void(const Place&)> check;
};

TEST_F(ModuleFolder, RefusesOrCleansWhatOthersLeft) {
  auto plant = [](const fs::path& dir, bool other) {
    fs::create_directories(dir);
    write(dir / "libtallyfern-bridge.so", "their code");
    write(dir / "planted.so", "their code");
    if (other) {
      give_away(dir / "libtallyfern-bridge.so");
      give_away(dir / "planted.so");
      give_away(dir);
    }
    chmod(dir.c_str(), 0777);
  };
  const Case cases[] = {
      {"the app's folder is another user's", true,
       [&](const Place& p) {
         plant(p.app / p.folder, true);
         give_away(p.app);
       },
       "it belongs to another user",
       [](const Place& p) { EXPECT_EQ(read(p.app / p.folder / "libtallyfern-bridge.so"), "their code"); }},
      {"the app's folder is a link", false,
       [&](const Place& p) {
         plant(p.outside, false);
         fs::create_directory_symlink(p.outside, p.app);
       },
       "it is a symbolic link",
       [](const Place& p) {
         EXPECT_EQ(read(p.outside / "libtallyfern-bridge.so"), "their code");
         EXPECT_FALSE(fs::exists(p.outside / p.folder));
       }},
      {"a file in the app folder's place", false, [](const Place& p) { write(p.app, "x"); }, "cannot create",
       [](const Place& p) { EXPECT_EQ(read(p.app), "x"); }},
      {"a runtime folder others may write to, not sticky", false,
       [](const Place& p) { chmod(p.runtime.c_str(), 0777); }, "others may replace what is in the runtime folder",
       [](const Place& p) { EXPECT_FALSE(fs::exists(p.app)); }},
      {"a runtime folder of another user's", true, [](const Place& p) { give_away(p.runtime); },
       "belongs to another user", [](const Place& p) { EXPECT_FALSE(fs::exists(p.app)); }},
      {"the module's folder is another user's, holding their module", true,
       [&](const Place& p) {
         fs::create_directory(p.app);
         chmod(p.app.c_str(), 0700);
         plant(p.app / p.folder, true);
       },
       nullptr, nullptr},
      {"the module's folder is a link to another user's", true,
       [&](const Place& p) {
         fs::create_directory(p.app);
         chmod(p.app.c_str(), 0700);
         plant(p.outside, true);
         fs::create_directory_symlink(p.outside, p.app / p.folder);
       },
       nullptr,
       [](const Place& p) {
         EXPECT_EQ(read(p.outside / "libtallyfern-bridge.so"), "their code");
         EXPECT_EQ(read(p.outside / "planted.so"), "their code");
       }},
      {"extra files beside the module, a group-writable app folder", false,
       [&](const Place& p) {
         plant(p.app / p.folder, false);
         fs::create_directory(p.app / p.folder / "sub.so");
         write(p.app / p.folder / "sub.so" / "deeper.so", "x");
         chmod(p.app.c_str(), 0770);
       },
       nullptr, nullptr},
      {"a module writable by others, with the right bytes", false,
       [&](const Place& p) {
         fs::create_directories(p.app / p.folder);
         chmod(p.app.c_str(), 0700);
         chmod((p.app / p.folder).c_str(), 0700);
         write(p.app / p.folder / "libtallyfern-bridge.so", kBytes);
         chmod((p.app / p.folder / "libtallyfern-bridge.so").c_str(), 0666);
       },
       nullptr, nullptr},
      {"folders of older builds, one a link", false,
       [&](const Place& p) {
         plant(p.app / "bridge-0123456789abcdef", false);
         plant(p.outside, false);
         fs::create_directory_symlink(p.outside, p.app / "bridge-fedcba9876543210");
         write(p.app / "notes.txt", "kept");
         chmod(p.app.c_str(), 0700);
       },
       nullptr,
       [](const Place& p) {
         EXPECT_FALSE(fs::exists(p.app / "bridge-0123456789abcdef"));
         EXPECT_FALSE(fs::exists(fs::symlink_status(p.app / "bridge-fedcba9876543210")));
         EXPECT_EQ(read(p.outside / "planted.so"), "their code");
         EXPECT_EQ(read(p.app / "notes.txt"), "kept");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;  // another user's files need root to make
    std::error_code ec;
    fs::remove_all(p.app, ec);
    fs::remove_all(p.outside, ec);
    chmod(p.runtime.c_str(), 01777);
    lchown(p.runtime.c_str(), geteuid(), getegid());
    c.prepare(p);
    auto placed = shell::place_bridge_module(p.runtime, kBytes);
    if (c.refusal) {
      if (placed) ADD_FAILURE() << "placed in " << *placed;
      else EXPECT_NE(placed.error().find(c.refusal), std::string::npos) << placed.error();
    } else if (!placed) {
      ADD_FAILURE() << placed.error();
    } else {
      // The module alone, this user's, in this user's private folders.
      std::string uid = std::to_string(geteuid());
      struct stat app{};
      EXPECT_EQ(lstat(p.app.c_str(), &app), 0);
      EXPECT_TRUE(S_ISDIR(app.st_mode));
      EXPECT_EQ(app.st_uid, geteuid());
      EXPECT_EQ(app.st_mode & 077, 0u);
      std::set<std::string> module_tree;
      for (const auto& e : tree(p.app))
        if (e.starts_with(p.folder)) module_tree.insert(e);
      EXPECT_EQ(module_tree, (std::set<std::string>{p.folder + " uid=" + uid + " mode=700",
                                                   p.folder + "/" + kModule + " uid=" + uid + " mode=600"}));
      EXPECT_EQ(read(p.app / p.folder / kModule), kBytes);
    }
    if (c.check) c.check(p);
  }
}

}  // namespace
