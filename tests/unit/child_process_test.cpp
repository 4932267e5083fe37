#include <gtest/gtest.h>

#include "common/child_process.h"

namespace {

TEST(ChildProcess, CollectsBothStreamsAndTheExitCode) {
  auto r = child_process::run("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->term_signal);
}

TEST(ChildProcess, ArgumentsAreNotInterpretedByAShell) {
  auto r = child_process::run("echo", {"$HOME", "a;b", "`x`"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$HOME a;b `x`\n");
}

TEST(ChildProcess, ArgumentsWithNulAreRefusedNotCut) {
  auto r = child_process::run("echo", {std::string("a\0b", 3)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nul byte found in provided data");
}

TEST(ChildProcess, StdinIsEmpty) {
  auto r = child_process::run("cat", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(ChildProcess, MissingProgramFailsWithTheSystemText) {
  auto r = child_process::run("no-such-program-xyz", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, TimeLimitAndOutputCap) {
  child_process::Options quick;
  quick.timeout = std::chrono::milliseconds(200);
  auto slow = child_process::run("sleep", {"5"}, quick);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->term_signal, SIGKILL);
  // A child that closes its output first is still bounded by the limit.
  auto start = std::chrono::steady_clock::now();
  auto silent = child_process::run("sh", {"-c", "exec >&- 2>&-; sleep 6"}, quick);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  child_process::Options capped;
  capped.max_output = 1000;
  auto loud = child_process::run("head", {"-c", "100000", "/dev/zero"}, capped);
  ASSERT_TRUE(loud);
  EXPECT_EQ(loud->out.size(), 1000u);
  EXPECT_TRUE(loud->truncated);
}

}  // namespace
