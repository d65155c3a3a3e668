// updater-cli's machine-readable output: one flat JSON object per line, its members in the order
// they were added (nlohmann::ordered_json). Numbers with a fraction are written with three
// decimals ("rate":1234.500; not finite: 0.000); strings as UTF-8, a byte that is no UTF-8 as
// U+FFFD.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

class CJsonLine {
 public:
  // A string, number or true/false value (a later value of the same key replaces the earlier).
  template <typename T>
  CJsonLine& Add(const char* szKey, const T& value) {
    m_object[szKey] = value;
    return *this;
  }
  // The other line's members after these.
  CJsonLine& Append(const CJsonLine& other);
  // The object, ending in "\n".
  std::string Text() const;

 private:
  nlohmann::ordered_json m_object = nlohmann::ordered_json::object();
};
