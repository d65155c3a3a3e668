// updater-cli's machine-readable output: one flat JSON object per line (string, number and true/
// false values). The writer builds such a line; the reader takes one back (the parent of `--all`
// reads its workers' lines).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CJsonLine {
 public:
  CJsonLine& Add(const char* szKey, const std::string& value);
  CJsonLine& Add(const char* szKey, const char* szValue);
  CJsonLine& Add(const char* szKey, std::int64_t nValue);
  CJsonLine& Add(const char* szKey, int nValue) { return Add(szKey, static_cast<std::int64_t>(nValue)); }
  CJsonLine& Add(const char* szKey, double fValue);
  CJsonLine& Add(const char* szKey, bool bValue);
  CJsonLine& Add(const char* szKey, const struct JsonValue& value);
  // The other line's members after these.
  CJsonLine& Append(const CJsonLine& other);
  // The object, ending in "\n".
  std::string Text() const;

 private:
  void Key(const char* szKey);
  std::string m_text;
};

// A string as a JSON string literal. Valid UTF-8 passes through; other bytes (a device's tag may
// hold any byte) become \u00XX, so the line is always valid UTF-8.
std::string JsonQuote(const std::string& value);

struct JsonValue {
  enum Kind { String, Number, Bool, Null } kind = Null;
  std::string text;  // the string, or the number as written
  double fNumber = 0;
  bool bValue = false;
};
using JsonObject = std::map<std::string, JsonValue>;
// One flat object; nothing when the line is not one.
std::optional<JsonObject> ParseJsonLine(const std::string& line);
