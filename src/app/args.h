#pragma once
// Decoding a command's arguments from the page's JSON object, by key, with
// the texts the page sees when an argument cannot be built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace app {

// Reads one JSON value as T, or the reader's description of the mismatch.
template <class T>
Result<T> read_json(const Json& value);

template <> Result<std::string> read_json(const Json& value);
template <> Result<bool> read_json(const Json& value);
template <> Result<double> read_json(const Json& value);
template <> Result<uint64_t> read_json(const Json& value);
template <> Result<int64_t> read_json(const Json& value);
template <> Result<int32_t> read_json(const Json& value);
template <> Result<std::vector<std::string>> read_json(const Json& value);

// usize is unsigned 64-bit on this platform; kept apart for readability.
using usize = uint64_t;

class Args {
 public:
  Args(std::string_view command, const Json& payload, bool bytes_payload)
      : command_(command), payload_(payload), bytes_(bytes_payload) {}

  template <class T>
  Result<T> required(std::string_view key) const {
    if (bytes_) return fail(invalid(key, bytes_reason(key)));
    if (!payload_.is_object() || !payload_.contains(key))
      return fail(invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    auto v = read_json<T>(payload_[std::string(key)]);
    if (!v) return fail(invalid(key, v.error()));
    return v;
  }

  // Absent or null is none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    if (bytes_) return fail(invalid(key, bytes_reason(key)));
    if (!payload_.is_object() || !payload_.contains(key) || payload_[std::string(key)].is_null())
      return std::optional<T>();
    auto v = read_json<T>(payload_[std::string(key)]);
    if (!v) return fail(invalid(key, v.error()));
    return std::optional<T>(std::move(*v));
  }

  std::string invalid(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
  }

 private:
  std::string bytes_reason(std::string_view key) const {
    return "command " + std::string(command_) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
  }

  std::string_view command_;
  const Json& payload_;
  bool bytes_;
};

// "invalid type: string \"x\", expected u64"
std::string type_mismatch(const Json& value, std::string_view expected);

}  // namespace app
