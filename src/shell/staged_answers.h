#pragma once
// Binary answers (a file's bytes) wait here until the page bridge fetches
// them once from the app's scheme. What waits is bounded twice: in bytes,
// counted from before a read allocates its buffer until the bytes have left
// the app, and in time, since a page that never fetches an answer must not
// keep the app holding it. No GTK or WebKit in here: the owner runs the
// timer and says what time it is.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace shell {

// The most that may be held at once: one read of the largest size a read may
// answer (1 GiB) with room beside it for the page's ordinary reads, but never
// a second large one.
inline constexpr uint64_t kMaxStagedBytes = (uint64_t{1} << 30) + (uint64_t{256} << 20);
// How long an answer waits for its fetch. The page bridge fetches as soon as
// the reply arrives, within a second even on a loaded machine; one that has
// not come by then never will.
inline constexpr std::chrono::seconds kStagedAnswerLifetime{5};

class StagedAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes counted against the limit until it is destroyed (or grown); from
  // any thread.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

    uint64_t bytes() const { return bytes_; }
    // Counts `total` bytes in place of the present ones, or says why not.
    Status grow(uint64_t total);
    // Counts `total` bytes, fewer than now: the rest goes back at once.
    void shrink(uint64_t total);

   private:
    friend class StagedAnswers;
    struct Budget;
    Hold(std::shared_ptr<Budget> budget, uint64_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    void release();

    std::shared_ptr<Budget> budget_;
    uint64_t bytes_ = 0;
  };

  // An answer leaving the store: its bytes stay counted while `hold` lives
  // (declared first, so it outlives the bytes).
  struct Released {
    Hold hold;
    std::vector<uint8_t> bytes;
  };

  StagedAnswers(uint64_t max_bytes, Clock::duration lifetime);

  // Room for `bytes` more, asked before they are allocated; any thread.
  Result<Hold> reserve(uint64_t bytes);

  // Keeps `bytes` for one fetch until `now` + the lifetime; answers the token
  // that fetches them. `counted`, the reservation the bytes were read under,
  // comes along and is set to what the buffer occupies, so each byte is
  // counted once. The bytes exist already, so what no reservation covered is
  // counted even past the limit (later reservations then fail).
  std::string stage(std::vector<uint8_t> bytes, Clock::time_point now, Hold counted);
  std::string stage(std::vector<uint8_t> bytes, Clock::time_point now);
  // The answer of `token`, once.
  std::optional<Released> take(std::string_view token);
  // The answers whose time ran out by `now`.
  std::vector<Released> expire(Clock::time_point now);
  // When the next answer's time runs out; none while nothing waits.
  std::optional<Clock::time_point> next_expiry() const;

  size_t waiting() const;
  uint64_t held_bytes() const;
  uint64_t max_bytes() const;

 private:
  struct Entry {
    Hold hold;
    std::vector<uint8_t> bytes;
    Clock::time_point expires;
  };

  std::shared_ptr<Hold::Budget> budget_;
  Clock::duration lifetime_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace shell
