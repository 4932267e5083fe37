// Binary answers waiting for the page: what they may hold at once, how long
// one waits for its fetch, and that the count follows the bytes out.
#include "shell/staged_answers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using shell::StagedAnswers;
using Clock = StagedAnswers::Clock;

constexpr uint64_t kLimit = 1000;

std::vector<uint8_t> bytes_of(size_t n) {
  std::vector<uint8_t> v(n, 7);
  v.shrink_to_fit();
  return v;
}

TEST(StagedAnswers, ReservationsStayWithinTheLimitAndGiveTheirRoomBack) {
  StagedAnswers staged(kLimit, 5s);
  auto a = staged.reserve(600);
  ASSERT_TRUE(a) << a.error();
  auto refused = staged.reserve(401);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "401 bytes more would pass the 1000 bytes that answers waiting for the page may hold at once (600 are held "
            "now)");
  auto b = staged.reserve(400);  // exactly up to the limit
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(staged.held_bytes(), 1000u);

  // Growing past the limit fails and keeps what was held.
  EXPECT_FALSE(b->grow(401));
  EXPECT_EQ(b->bytes(), 400u);
  *b = StagedAnswers::Hold();
  EXPECT_EQ(staged.held_bytes(), 600u);
  EXPECT_TRUE(a->grow(1000));
  EXPECT_EQ(staged.held_bytes(), 1000u);

  // A moved hold gives its room back once, where it ends.
  {
    StagedAnswers::Hold moved = std::move(*a);
    EXPECT_EQ(staged.held_bytes(), 1000u);
    *a = StagedAnswers::Hold();  // the moved-from hold has nothing to give back
    EXPECT_EQ(staged.held_bytes(), 1000u);
  }
  EXPECT_EQ(staged.held_bytes(), 0u);
  EXPECT_FALSE(staged.reserve(kLimit + 1));
  EXPECT_TRUE(staged.reserve(kLimit));
}

TEST(StagedAnswers, AnAnswerIsFetchedOnceAndCountedUntilItsBytesAreGone) {
  StagedAnswers staged(kLimit, 5s);
  const auto t0 = Clock::now();
  std::string token = staged.stage(bytes_of(300), t0);
  EXPECT_EQ(staged.held_bytes(), 300u);
  EXPECT_FALSE(staged.take("not-" + token));
  // Staged bytes leave less room for new reservations.
  EXPECT_FALSE(staged.reserve(701));

  auto answer = staged.take(token);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, bytes_of(300));
  EXPECT_FALSE(staged.take(token)) << "a second fetch";
  EXPECT_EQ(staged.waiting(), 0u);
  EXPECT_EQ(staged.next_expiry(), std::nullopt);
  EXPECT_EQ(staged.held_bytes(), 300u) << "still in memory until the page has them";
  answer.reset();
  EXPECT_EQ(staged.held_bytes(), 0u);

  // Bytes that exist already are staged even past the limit; they then keep
  // every reservation out until they are gone.
  std::string big = staged.stage(bytes_of(1500), t0);
  EXPECT_EQ(staged.held_bytes(), 1500u);
  EXPECT_FALSE(staged.reserve(1));
  staged.take(big);
  EXPECT_TRUE(staged.reserve(kLimit));
}

TEST(StagedAnswers, AnswersNotFetchedInTimeAreDropped) {
  StagedAnswers staged(kLimit, 5s);
  const auto t0 = Clock::now();
  EXPECT_EQ(staged.next_expiry(), std::nullopt) << "nothing to wake for";
  std::string first = staged.stage(bytes_of(100), t0);
  std::string second = staged.stage(bytes_of(200), t0 + 2s);
  EXPECT_EQ(staged.next_expiry(), t0 + 5s);

  // [when, answers dropped then, still waiting after, bytes held while the
  // dropped ones are being freed, next expiry]
  struct Step {
    Clock::duration at;
    size_t dropped;
    size_t waiting;
    uint64_t held;
    std::optional<Clock::duration> next;
  };
  for (const Step& s : std::vector<Step>{
           {5s - 1ms, 0, 2, 300, 5s},
           {5s, 1, 1, 300, 7s},
           {6s, 0, 1, 200, 7s},
           {60s, 1, 0, 200, std::nullopt},
       }) {
    auto dropped = staged.expire(t0 + s.at);
    EXPECT_EQ(dropped.size(), s.dropped) << "at " << s.at.count();
    EXPECT_EQ(staged.waiting(), s.waiting) << "at " << s.at.count();
    auto next = staged.next_expiry();
    EXPECT_EQ(next ? std::optional<Clock::duration>(*next - t0) : std::nullopt, s.next) << "at " << s.at.count();
    EXPECT_EQ(staged.held_bytes(), s.held) << "at " << s.at.count();
  }
  EXPECT_EQ(staged.held_bytes(), 0u);
  EXPECT_FALSE(staged.take(first));
  EXPECT_FALSE(staged.take(second));
}

// A read's reservation goes into the store with its bytes: they are counted
// once, at what the buffer occupies, and the count never passes the limit
// while they move from the read to the store.
TEST(StagedAnswers, ABufferReadUnderAReservationIsCountedOnceAtItsSize) {
  StagedAnswers staged(kLimit, 5s);
  const auto t0 = Clock::now();
  // [reserved, the buffer's bytes, held once staged]
  struct Case {
    uint64_t reserved;
    size_t bytes;
  };
  for (const Case& c : std::vector<Case>{{600, 600}, {600, 450}, {300, 500}}) {
    auto hold = staged.reserve(c.reserved);
    ASSERT_TRUE(hold) << hold.error();
    std::string token = staged.stage(bytes_of(c.bytes), t0, std::move(*hold));
    EXPECT_EQ(staged.held_bytes(), c.bytes) << c.reserved << " reserved";
    EXPECT_TRUE(staged.reserve(kLimit - c.bytes)) << "the rest is free";
    EXPECT_FALSE(staged.reserve(kLimit - c.bytes + 1));
    auto answer = staged.take(token);
    ASSERT_TRUE(answer);
    answer.reset();
    EXPECT_EQ(staged.held_bytes(), 0u);
  }
  // A hold of another store is not this one's: its bytes go back there.
  StagedAnswers other(kLimit, 5s);
  auto foreign = other.reserve(200);
  ASSERT_TRUE(foreign);
  std::string token = staged.stage(bytes_of(100), t0, std::move(*foreign));
  EXPECT_EQ(other.held_bytes(), 0u);
  EXPECT_EQ(staged.held_bytes(), 100u);
  staged.take(token);

  // A hold shrinks to what is left and gives the rest back.
  auto hold = staged.reserve(800);
  ASSERT_TRUE(hold);
  hold->shrink(300);
  EXPECT_EQ(hold->bytes(), 300u);
  EXPECT_EQ(staged.held_bytes(), 300u);
  hold->shrink(500);
  EXPECT_EQ(hold->bytes(), 300u) << "shrinking never adds";
}

}  // namespace
