#pragma once
// Decoding a command's arguments from the page's JSON object, by key, with
// the texts the page sees when an argument cannot be built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// The keys whose text names a file. The kernel reads a path only up to a
// NUL, so a path holding one would name another file: it is refused here,
// where arguments are read, before any body runs.
inline bool is_path_key(std::string_view key) { return key == "filePath"; }
inline constexpr std::string_view kNulInPath = "a path cannot hold a NUL character";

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
    if (auto ok = path_check(key, *v); !ok) return fail(ok.error());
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
    if (auto ok = path_check(key, *v); !ok) return fail(ok.error());
    return std::optional<T>(std::move(*v));
  }

  std::string invalid(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
  }

 private:
  template <class T>
  Status path_check(std::string_view key, const T& value) const {
    if constexpr (std::is_same_v<T, std::string>)
      if (is_path_key(key) && value.find('\0') != std::string::npos) return fail(invalid(key, std::string(kNulInPath)));
    return {};
  }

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
