#pragma once
// Delivers exactly one answer to a page's invoke, from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "shell/staged_answers.h"

namespace shell {

class Responder {
 public:
  // `sink(ok, value)`: value is the JSON answer, or a JSON string on failure.
  using Sink = std::function<void(bool ok, Json value)>;
  // A binary answer with the room it was read under, which stays counted
  // until the bytes are handed on.
  using BytesSink = std::function<void(std::vector<uint8_t> bytes, StagedAnswers::Hold counted)>;

  Responder() = default;
  explicit Responder(Sink sink, BytesSink bytes_sink = {});

  void resolve(Json value) const;
  // Without a bytes sink, the bytes go to the sink as a JSON binary value.
  void resolve_bytes(std::vector<uint8_t> bytes, StagedAnswers::Hold counted) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace shell
