#pragma once
// A value behind a mutex that is poisoned when a holder unwinds by an
// exception: after that every user learns that the state may be half-written.
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& g) : owner_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&&) = default;
    ~Lock() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // The lock, or nothing when an earlier holder failed inside.
  std::optional<Lock> lock() {
    Lock l(*this);
    if (poisoned_) return std::nullopt;
    return l;
  }

  bool poisoned() {
    std::lock_guard g(mutex_);
    return poisoned_;
  }

  // For tests of the poisoned answers.
  void poison_for_test() {
    std::lock_guard g(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};
