#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <bit>
#include <cstdint>
#include <vector>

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

namespace {

// The first `limit` bytes, cut back to the start of a UTF-8 sequence.
std::string_view head(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string json_quoted(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(head(text, limit)) + "… (" + std::to_string(text.size()) + " bytes)";
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      constexpr size_t kQuoted = 64;
      if (s.size() <= kQuoted) return "string " + json_quoted(s);
      return "string " + json_quoted(std::string(head(s, kQuoted)) + "…") + " (" + std::to_string(s.size()) + " bytes)";
    }
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

// Builds the value from the parser's events with an explicit stack of the
// open arrays and objects.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit BoundedBuilder(size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return scalar(Json(v)); }
  bool string(string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(binary_t& v) { return scalar(Json::binary(std::move(v))); }
  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    dedupe(*open_.back().value);
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // Well-formed JSON whose text is not Unicode (a "\ud800" escape with no
    // pair, bytes that are not UTF-8) is told apart: "invalid JSON" would
    // send the caller looking for a syntax slip.
    const std::string_view what = ex.what();
    const std::string at = " at byte " + std::to_string(position);
    if (what.find("invalid string: surrogate") != std::string_view::npos)
      error_ = "the text is not valid Unicode" + at + ": a lone surrogate escape";
    else if (what.find("invalid string: ill-formed UTF-8") != std::string_view::npos)
      error_ = "the text is not valid Unicode" + at + ": bytes that are not UTF-8";
    else
      error_ = "invalid JSON" + at;
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    Json* value;
  };
  using Fields = Json::object_t::Container;

  bool open(Json container) {
    if (open_.size() >= max_depth_) {
      error_ = "nested deeper than " + std::to_string(max_depth_) + " levels";
      return false;
    }
    Json* slot = put(std::move(container));
    open_.push_back(Open{slot});
    return true;
  }

  // Places a value in the innermost open container (or as the root) and
  // answers where it now lives. The containers on the stack do not move
  // while a child is being filled: only their last element grows. Keys are
  // appended as they come; repeated ones are merged when the object closes.
  Json* put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* top = open_.back().value;
    if (top->is_array()) {
      auto& items = top->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& fields = static_cast<Fields&>(top->get_ref<Json::object_t&>());
    fields.emplace_back(std::move(key_), std::move(value));
    return &fields.back().second;
  }

  // A repeated key keeps its first place and takes its last value, as the
  // page's JSON.parse does; found in one pass over the closed object with a
  // flat hash table of field numbers (one allocation, whatever the count).
  static void dedupe(Json& object) {
    auto& fields = static_cast<Fields&>(object.get_ref<Json::object_t&>());
    const size_t n = fields.size();
    if (n < 2) return;
    constexpr uint32_t kEmpty = UINT32_MAX;
    const size_t mask = std::bit_ceil(2 * n) - 1;
    std::vector<uint32_t> slots(mask + 1, kEmpty);
    std::vector<uint32_t> first_of;  // field -> the field that first had its key; filled once a repeat is seen
    for (size_t i = 0; i < n; ++i) {
      const std::string& key = fields[i].first;
      size_t at = std::hash<std::string_view>{}(key) & mask;
      while (slots[at] != kEmpty && fields[slots[at]].first != key) at = (at + 1) & mask;
      if (slots[at] == kEmpty) {
        slots[at] = static_cast<uint32_t>(i);
        if (!first_of.empty()) first_of.push_back(static_cast<uint32_t>(i));
        continue;
      }
      if (first_of.empty()) {
        first_of.resize(i);
        for (uint32_t j = 0; j < i; ++j) first_of[j] = j;
      }
      first_of.push_back(slots[at]);
    }
    if (first_of.empty()) return;
    // Later values move onto the first place of their key; then the repeats go.
    for (size_t i = 0; i < n; ++i)
      if (first_of[i] != i) fields[first_of[i]].second = std::move(fields[i].second);
    Fields merged;
    merged.reserve(n);
    for (size_t i = 0; i < n; ++i)
      if (first_of[i] == i) merged.emplace_back(fields[i].first, std::move(fields[i].second));
    fields.swap(merged);
  }

  bool scalar(Json value) {
    put(std::move(value));
    return true;
  }

  size_t max_depth_;
  Json root_;
  std::vector<Open> open_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<Json> parse_bounded(std::string_view text, size_t max_depth) {
  BoundedBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;  // the builder ran out of memory
  }
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return std::move(builder.root());
}

}  // namespace json
