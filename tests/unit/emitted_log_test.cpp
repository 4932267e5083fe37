// The end-to-end hooks' record of emitted events: in order, and bounded so a
// long run with the meeting detector ticking does not grow it without end.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/test_hooks.h"

namespace {

using app::EmittedLog;

TEST(EmittedLog, KeepsTheLatestEventsInOrderUpToItsCapacity) {
  struct Case {
    std::size_t capacity;
    int recorded;
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {3, 0, {}},
      {3, 2, {0, 1}},
      {3, 3, {0, 1, 2}},
      {3, 7, {4, 5, 6}},
      {1, 4, {3}},
      {0, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", recorded " + std::to_string(c.recorded));
    EmittedLog log(c.capacity);
    for (int i = 0; i < c.recorded; ++i) log.record("meeting-detector-tick", Json{{"n", i}});
    Json all = log.snapshot();
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(all[i]["event"], "meeting-detector-tick");
      EXPECT_EQ(all[i]["payload"]["n"], c.kept[i]);
    }
  }
}

TEST(EmittedLog, RecordsFromManyThreadsStayBoundedAndInEachThreadsOrder) {
  EmittedLog log(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 400; ++i) log.record("test://event", Json{{"t", t}, {"i", i}});
    });
  for (auto& t : threads) t.join();
  Json all = log.snapshot();
  EXPECT_EQ(all.size(), 1000u);
  // Each thread's own events stay in the order it recorded them.
  std::vector<int> last(4, -1);
  for (const auto& e : all) {
    int t = e["payload"]["t"];
    int i = e["payload"]["i"];
    EXPECT_GT(i, last[t]);
    last[t] = i;
  }
}

}  // namespace
