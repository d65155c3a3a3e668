// The tests' reader of updater-cli's JSON lines (nlohmann-json): one flat object per line, each
// value with its kind, its text (a string, or a number as written again) and its number.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct JsonValue {
  enum Kind { String, Number, Bool, Null } kind = Null;
  std::string text;
  double fNumber = 0;
  bool bValue = false;
};
using JsonObject = std::map<std::string, JsonValue>;

// One flat object; nothing when the line is not one.
inline std::optional<JsonObject> ParseJsonLine(const std::string& line) {
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  JsonObject result;
  for (const auto& [key, value] : object.items()) {
    JsonValue& v = result[key];
    if (value.is_string()) {
      v.kind = JsonValue::String;
      v.text = value.get<std::string>();
    } else if (value.is_number()) {
      v.kind = JsonValue::Number;
      v.text = value.dump();
      v.fNumber = value.get<double>();
    } else if (value.is_boolean()) {
      v.kind = JsonValue::Bool;
      v.bValue = value.get<bool>();
    } else if (!value.is_null()) {
      return std::nullopt;  // not flat
    }
  }
  return result;
}
