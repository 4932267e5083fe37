#include "shell/responder.h"

#include <atomic>

namespace shell {

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  void send(bool ok, Json value) {
    if (answered.exchange(true)) return;
    sink(ok, std::move(value));
  }
  // A call must never stay pending forever, even if a body forgets it.
  ~State() {
    if (!answered && sink) sink(false, "command ended without an answer");
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(Json value) const {
  if (state_) state_->send(true, std::move(value));
}

void Responder::reject(std::string error) const {
  if (state_) state_->send(false, Json(std::move(error)));
}

bool Responder::answered() const { return state_ && state_->answered; }

}  // namespace shell
