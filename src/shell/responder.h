#pragma once
// Delivers exactly one answer to a page's invoke, from any thread.
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"

namespace shell {

class Responder {
 public:
  // `sink(ok, value)`: value is the JSON answer, or a JSON string on failure.
  using Sink = std::function<void(bool ok, Json value)>;

  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(Json value) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace shell
