#include "shell/responder.h"

#include <atomic>

namespace shell {

struct Responder::State {
  Sink sink;
  BytesSink bytes_sink;
  std::atomic<bool> answered{false};

  void send(bool ok, Json value) {
    if (answered.exchange(true)) return;
    sink(ok, std::move(value));
  }
  void send_bytes(std::vector<uint8_t> bytes, StagedAnswers::Hold counted) {
    if (answered.exchange(true)) return;
    if (bytes_sink) bytes_sink(std::move(bytes), std::move(counted));
    else sink(true, Json::binary(std::move(bytes)));
  }
  // A call must never stay pending forever, even if a body forgets it.
  ~State() {
    if (!answered && sink) sink(false, "command ended without an answer");
  }
};

Responder::Responder(Sink sink, BytesSink bytes_sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->bytes_sink = std::move(bytes_sink);
}

void Responder::resolve(Json value) const {
  if (state_) state_->send(true, std::move(value));
}

void Responder::resolve_bytes(std::vector<uint8_t> bytes, StagedAnswers::Hold counted) const {
  if (state_) state_->send_bytes(std::move(bytes), std::move(counted));
}

void Responder::reject(std::string error) const {
  if (state_) state_->send(false, Json(std::move(error)));
}

bool Responder::answered() const { return state_ && state_->answered; }

}  // namespace shell
