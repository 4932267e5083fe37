#pragma once
// Every command body answers a value or one human-readable error string.
#include <expected>
#include <string>

template <class T>
using Result = std::expected<T, std::string>;

// A body that answers nothing on success.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}
