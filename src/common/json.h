#pragma once
// Records are ordered JSON objects: their key order is part of the contract.
#include <nlohmann/json.hpp>
#include <string>

using Json = nlohmann::ordered_json;

namespace json {

// A 32-bit float written in its shortest decimal form (0.1f is 0.1, not
// 0.10000000149011612). Non-finite values become null, as JSON has no NaN.
Json f32(float value);

// How the argument reader names a value it did not expect:
// "null", "boolean `true`", "string \"x\"", "integer `5`", "floating point `3.5`",
// "sequence", "map".
std::string describe(const Json& value);

}  // namespace json
