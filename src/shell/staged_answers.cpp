#include "shell/staged_answers.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace shell {

struct StagedAnswers::Hold::Budget {
  std::mutex mutex;
  uint64_t max = 0;
  uint64_t used = 0;

  // Counts `more` bytes, or says why they would not fit.
  Status take(uint64_t more) {
    std::lock_guard lock(mutex);
    if (more > max - std::min(used, max))
      return fail(std::to_string(more) + " bytes more would pass the " + std::to_string(max) +
                  " bytes that answers waiting for the page may hold at once (" + std::to_string(used) +
                  " are held now)");
    used += more;
    return {};
  }
  void force(uint64_t more) {
    std::lock_guard lock(mutex);
    used += more;
  }
  void give_back(uint64_t bytes) {
    std::lock_guard lock(mutex);
    used -= std::min(used, bytes);
  }
};

StagedAnswers::Hold::Hold(Hold&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

StagedAnswers::Hold& StagedAnswers::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

StagedAnswers::Hold::~Hold() { release(); }

void StagedAnswers::Hold::release() {
  if (budget_) budget_->give_back(bytes_);
  budget_.reset();
  bytes_ = 0;
}

Status StagedAnswers::Hold::grow(uint64_t total) {
  if (!budget_ || total <= bytes_) return {};
  if (auto ok = budget_->take(total - bytes_); !ok) return ok;
  bytes_ = total;
  return {};
}

void StagedAnswers::Hold::shrink(uint64_t total) {
  if (!budget_ || total >= bytes_) return;
  budget_->give_back(bytes_ - total);
  bytes_ = total;
}

StagedAnswers::StagedAnswers(uint64_t max_bytes, Clock::duration lifetime)
    : budget_(std::make_shared<Hold::Budget>()), lifetime_(lifetime) {
  budget_->max = max_bytes;
}

Result<StagedAnswers::Hold> StagedAnswers::reserve(uint64_t bytes) {
  if (auto ok = budget_->take(bytes); !ok) return fail(ok.error());
  return Hold(budget_, bytes);
}

std::string StagedAnswers::stage(std::vector<uint8_t> bytes, Clock::time_point now, Hold counted) {
  // What the buffer occupies, not only what it answers.
  const uint64_t size = bytes.capacity();
  if (counted.budget_ != budget_) counted = Hold();
  if (size > counted.bytes_) {
    budget_->force(size - counted.bytes_);
    counted.budget_ = budget_;
    counted.bytes_ = size;
  } else {
    counted.shrink(size);
  }
  gchar* token = g_uuid_string_random();
  std::string key = token;
  g_free(token);
  std::lock_guard lock(mutex_);
  entries_[key] = Entry{std::move(counted), std::move(bytes), now + lifetime_};
  return key;
}

std::string StagedAnswers::stage(std::vector<uint8_t> bytes, Clock::time_point now) {
  return stage(std::move(bytes), now, Hold());
}

std::optional<StagedAnswers::Released> StagedAnswers::take(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  Released out{std::move(it->second.hold), std::move(it->second.bytes)};
  entries_.erase(it);
  return out;
}

std::vector<StagedAnswers::Released> StagedAnswers::expire(Clock::time_point now) {
  std::vector<Released> out;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires <= now) {
      out.push_back(Released{std::move(it->second.hold), std::move(it->second.bytes)});
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::optional<StagedAnswers::Clock::time_point> StagedAnswers::next_expiry() const {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> next;
  for (const auto& [_, entry] : entries_)
    if (!next || entry.expires < *next) next = entry.expires;
  return next;
}

size_t StagedAnswers::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

uint64_t StagedAnswers::held_bytes() const {
  std::lock_guard lock(budget_->mutex);
  return budget_->used;
}

uint64_t StagedAnswers::max_bytes() const { return budget_->max; }

}  // namespace shell
