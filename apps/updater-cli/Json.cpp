#include "apps/updater-cli/Json.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

CJsonLine& CJsonLine::Append(const CJsonLine& other) {
  for (const auto& [key, value] : other.m_object.items()) m_object[key] = value;
  return *this;
}

std::string CJsonLine::Text() const {
  std::string text = "{";
  for (const auto& [key, value] : m_object.items()) {
    if (text.size() > 1) text += ',';
    text += Dump(key) + ':';
    if (value.is_number_float()) {
      const double fValue = value.get<double>();
      char number[32];
      std::snprintf(number, sizeof number, "%.3f", std::isfinite(fValue) ? fValue : 0.0);
      text += number;
    } else {
      text += Dump(value);
    }
  }
  return text + "}\n";
}
