#pragma once
// A blocking step whose failure by exception is reported, not propagated:
// the error is the failure's description, which callers put after their
// "... task panicked: " prefix.
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace dictate {

template <class F>
auto run_job(F&& step) -> std::expected<std::invoke_result_t<F>, std::string> {
  try {
    return std::forward<F>(step)();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace dictate
