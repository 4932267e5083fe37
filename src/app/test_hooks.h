#pragma once
// Test builds only: hooks the end-to-end tests use to reach what no page
// command exposes (an event sent from a pool thread, the events the app has
// emitted, the tray icon's state).
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "shell/plugin.h"

namespace app {

// The events emitted lately, oldest first. It keeps the latest `capacity`
// only: a detector ticking for hours must not grow it without end.
class EmittedLog {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  explicit EmittedLog(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  void record(const std::string& event, const Json& payload);
  Json snapshot() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Json> events_;
};

class TestHooksPlugin final : public shell::Plugin {
 public:
  TestHooksPlugin();
  ~TestHooksPlugin() override;
  std::string_view name() const override { return "test"; }
  Status init(shell::Application& app) override;
  bool handle(shell::Application& app, std::string_view command, shell::Invoke& call) override;


 private:
  std::shared_ptr<EmittedLog> log_;
};

}  // namespace app
