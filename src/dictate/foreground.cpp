#include "dictate/foreground.h"

#include <limits>

#include "dictate/commands.h"

namespace dictate {

Json to_json(const ForegroundSnapshot& s) {
  return Json{{"pid", s.pid},
              {"bundle_id", s.bundle_id ? Json(*s.bundle_id) : Json()},
              {"title", s.title ? Json(*s.title) : Json()},
              {"hwnd", s.hwnd ? Json(*s.hwnd) : Json()},
              {"captured_at_ms", s.captured_at_ms}};
}

namespace {

constexpr const char* kExpected = "struct ForegroundSnapshot";


std::unexpected<std::string> wrong_type(const Json& v, std::string_view expected) {
  return fail("invalid type: " + json::describe(v) + ", expected " + std::string(expected));
}

std::unexpected<std::string> wrong_value(const Json& v, std::string_view expected) {
  return fail("invalid value: " + json::describe(v) + ", expected " + std::string(expected));
}

template <class T>
Result<T> read_integer(const Json& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return wrong_value(v, expected);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return wrong_value(v, expected);
    } else if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
               i > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      return wrong_value(v, expected);
    }
    return static_cast<T>(i);
  }
  return wrong_type(v, expected);
}

Result<std::optional<std::string>> read_optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return wrong_type(v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

Result<std::optional<int64_t>> read_optional_handle(const Json& v) {
  if (v.is_null()) return std::optional<int64_t>();
  auto i = read_integer<int64_t>(v, "i64");
  if (!i) return fail(i.error());
  return std::optional<int64_t>(*i);
}

// Reads field `index` (in declaration order) into `out`.
Status read_field(size_t index, const Json& v, ForegroundSnapshot& out) {
  switch (index) {
    case 0: {
      auto r = read_integer<int32_t>(v, "i32");
      if (!r) return fail(r.error());
      out.pid = *r;
      return {};
    }
    case 1:
    case 2: {
      auto r = read_optional_text(v);
      if (!r) return fail(r.error());
      (index == 1 ? out.bundle_id : out.title) = std::move(*r);
      return {};
    }
    case 3: {
      auto r = read_optional_handle(v);
      if (!r) return fail(r.error());
      out.hwnd = *r;
      return {};
    }
    default: {
      auto r = read_integer<uint64_t>(v, "u64");
      if (!r) return fail(r.error());
      out.captured_at_ms = *r;
      return {};
    }
  }
}

constexpr std::string_view kFields[] = {"pid", "bundle_id", "title", "hwnd", "captured_at_ms"};

Result<ForegroundSnapshot> from_array(const Json& a) {
  ForegroundSnapshot s;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    if (i >= a.size())
      return fail("invalid length " + std::to_string(a.size()) + ", expected " + kExpected + " with 5 elements");
    if (auto r = read_field(i, a[i], s); !r) return fail(r.error());
  }
  if (a.size() > std::size(kFields))
    return fail("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array");
  return s;
}

Result<ForegroundSnapshot> from_object(const Json& o) {
  ForegroundSnapshot s;
  bool seen[std::size(kFields)] = {};
  for (auto it = o.begin(); it != o.end(); ++it) {
    for (size_t i = 0; i < std::size(kFields); ++i) {
      if (it.key() != kFields[i]) continue;
      if (seen[i]) return fail("duplicate field `" + std::string(kFields[i]) + "`");
      seen[i] = true;
      if (auto r = read_field(i, it.value(), s); !r) return fail(r.error());
    }
  }
  // Only the two required fields can be missing; the optional ones default to absent.
  if (!seen[0]) return fail("missing field `pid`");
  if (!seen[4]) return fail("missing field `captured_at_ms`");
  return s;
}

}  // namespace

Result<ForegroundSnapshot> foreground_snapshot_from_json(const Json& value) {
  if (value.is_array()) return from_array(value);
  if (value.is_object()) return from_object(value);
  return wrong_type(value, kExpected);
}

std::string restore_foreground(const ForegroundSnapshot&) { return kForegroundRestoreUnsupported; }

Result<ForegroundSnapshot> dictate_capture_foreground() { return fail(kForegroundCaptureUnsupported); }

}  // namespace dictate
