// An event's sendings and their repeats reach the page on two roads; what
// the page's listeners get must be in the app's order whichever comes first.
#include "shell/repeat_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One arrival in the page: a sending (its number) or a repeat of one.
struct Arrival {
  bool repeat;
  uint64_t id;
};

// What the listeners get, in order: the number of the sending whose payload
// each hand-over carries.
std::vector<uint64_t> handed_over(const std::vector<Arrival>& arrivals) {
  shell::RepeatOrder order;
  std::vector<uint64_t> out;
  for (const Arrival& a : arrivals) {
    if (a.repeat) {
      if (order.repeated(a.id)) out.push_back(a.id);
    } else {
      out.push_back(a.id);
      for (unsigned n = order.sent(a.id); n > 0; n--) out.push_back(a.id);
    }
  }
  return out;
}

constexpr Arrival S(uint64_t id) { return {false, id}; }
constexpr Arrival R(uint64_t id) { return {true, id}; }

TEST(RepeatOrder, HandsOverEachRepeatAfterItsSendingAndNeverAnOlderPayloadAfterANewerOne) {
  struct Case {
    std::string what;
    std::vector<Arrival> arrivals;
    std::vector<uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"in order", {S(1), R(1), R(1), S(2), R(2)}, {1, 1, 1, 2, 2}},
      {"repeats before their sending", {R(1), R(1), S(1), R(1)}, {1, 1, 1, 1}},
      {"a repeat of the next sending before it", {S(1), R(1), R(2), S(2)}, {1, 1, 2, 2}},
      {"repeats of three sendings before any", {R(1), R(1), R(2), R(3), S(1), S(2), R(3), S(3)}, {1, 1, 1, 2, 2, 3, 3, 3}},
      {"a repeat that a newer sending passed", {S(1), S(2), R(1), R(2)}, {1, 2, 2}},
      {"early repeats of a sending that a newer one passed", {R(1), R(1), S(2), R(2)}, {2, 2}},
      {"nothing sent yet", {R(3)}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(handed_over(c.arrivals), c.want) << c.what;
}

}  // namespace
