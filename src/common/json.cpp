#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace json {

Json f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  // The shortest decimal that reads back as this float also prints back as
  // itself when held as a double.
  return std::strtod(buf, nullptr);
}

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::binary: return "bytes";
    default: return "value";
  }
}

}  // namespace json
