#include "app/args.h"

#include <cmath>
#include <limits>

namespace app {

namespace {


template <class T>
Result<T> read_integer(const Json& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
    }
    return static_cast<T>(i);
  }
  return fail(type_mismatch(v, expected));
}

}  // namespace

std::string type_mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + json::describe(value) + ", expected " + std::string(expected);
}

template <>
Result<std::string> read_json(const Json& v) {
  if (!v.is_string()) return fail(type_mismatch(v, "a string"));
  return v.get<std::string>();
}

template <>
Result<bool> read_json(const Json& v) {
  if (!v.is_boolean()) return fail(type_mismatch(v, "a boolean"));
  return v.get<bool>();
}

template <>
Result<double> read_json(const Json& v) {
  if (!v.is_number()) return fail(type_mismatch(v, "f64"));
  return v.get<double>();
}

template <>
Result<uint64_t> read_json(const Json& v) {
  return read_integer<uint64_t>(v, "u64");
}

template <>
Result<int64_t> read_json(const Json& v) {
  return read_integer<int64_t>(v, "i64");
}

template <>
Result<int32_t> read_json(const Json& v) {
  return read_integer<int32_t>(v, "i32");
}

template <>
Result<std::vector<std::string>> read_json(const Json& v) {
  if (!v.is_array()) return fail(type_mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto s = read_json<std::string>(item);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace app
