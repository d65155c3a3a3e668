#include "apps/updater-cli/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t nMin;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; nMin = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; nMin = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; nMin = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  std::uint32_t code = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  if (code < nMin || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class CReader {
 public:
  explicit CReader(const std::string& s) : m_s(s) {}

  std::optional<JsonObject> Object() {
    JsonObject object;
    Space();
    if (!Eat('{')) return std::nullopt;
    Space();
    if (Eat('}')) return End(object);
    for (;;) {
      Space();
      std::string key;
      if (!String(key)) return std::nullopt;
      Space();
      if (!Eat(':')) return std::nullopt;
      Space();
      JsonValue value;
      if (!Value(value)) return std::nullopt;
      object[key] = value;
      Space();
      if (Eat('}')) return End(object);
      if (!Eat(',')) return std::nullopt;
    }
  }

 private:
  std::optional<JsonObject> End(JsonObject& object) {
    Space();
    if (m_i != m_s.size()) return std::nullopt;
    return object;
  }
  void Space() {
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
  }
  bool Eat(char c) {
    if (m_i < m_s.size() && m_s[m_i] == c) {
      ++m_i;
      return true;
    }
    return false;
  }
  bool Literal(const char* sz) {
    const std::string word = sz;
    if (m_s.compare(m_i, word.size(), word) != 0) return false;
    m_i += word.size();
    return true;
  }
  bool Hex4(std::uint32_t& code) {
    if (m_i + 4 > m_s.size()) return false;
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = m_s[m_i++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Eat('"')) return false;
    while (m_i < m_s.size()) {
      const char c = m_s[m_i];
      if (c == '"') {
        ++m_i;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        const std::size_t n = Utf8Length(m_s, m_i);
        if (n == 0) return false;
        out.append(m_s, m_i, n);
        m_i += n;
        continue;
      }
      ++m_i;
      if (m_i >= m_s.size()) return false;
      const char e = m_s[m_i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t code;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low;
            if (!Eat('\\') || !Eat('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          AppendUtf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool Value(JsonValue& value) {
    if (m_i >= m_s.size()) return false;
    const char c = m_s[m_i];
    if (c == '"') {
      value.kind = JsonValue::String;
      return String(value.text);
    }
    if (Literal("true")) { value.kind = JsonValue::Bool; value.bValue = true; return true; }
    if (Literal("false")) { value.kind = JsonValue::Bool; value.bValue = false; return true; }
    if (Literal("null")) { value.kind = JsonValue::Null; return true; }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const std::size_t nStart = m_i;
    Eat('-');
    auto digits = [this] {
      std::size_t n = 0;
      while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i, ++n;
      return n;
    };
    if (m_i < m_s.size() && m_s[m_i] == '0') ++m_i;
    else if (digits() == 0) return false;
    if (Eat('.') && digits() == 0) return false;
    if (m_i < m_s.size() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
      ++m_i;
      if (!Eat('+')) Eat('-');
      if (digits() == 0) return false;
    }
    value.kind = JsonValue::Number;
    value.text = m_s.substr(nStart, m_i - nStart);
    value.fNumber = std::strtod(value.text.c_str(), nullptr);
    return true;
  }

  const std::string& m_s;
  std::size_t m_i = 0;
};

}  // namespace

std::string JsonQuote(const std::string& value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    char esc[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n", ++i;
    } else if (c == '\r') {
      out += "\\r", ++i;
    } else if (c == '\t') {
      out += "\\t", ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc, ++i;
    } else if (const std::size_t n = Utf8Length(value, i); n > 0) {
      out.append(value, i, n);
      i += n;
    } else {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);  // a byte that is no UTF-8, as Latin-1
      out += esc, ++i;
    }
  }
  return out + "\"";
}

void CJsonLine::Key(const char* szKey) {
  m_text += m_text.empty() ? "{" : ",";
  m_text += JsonQuote(szKey);
  m_text += ':';
}

CJsonLine& CJsonLine::Add(const char* szKey, const std::string& value) {
  Key(szKey);
  m_text += JsonQuote(value);
  return *this;
}

CJsonLine& CJsonLine::Add(const char* szKey, const char* szValue) { return Add(szKey, std::string(szValue)); }

CJsonLine& CJsonLine::Add(const char* szKey, std::int64_t nValue) {
  Key(szKey);
  m_text += std::to_string(nValue);
  return *this;
}

CJsonLine& CJsonLine::Add(const char* szKey, double fValue) {
  Key(szKey);
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", std::isfinite(fValue) ? fValue : 0.0);
  m_text += number;
  return *this;
}

CJsonLine& CJsonLine::Add(const char* szKey, bool bValue) {
  Key(szKey);
  m_text += bValue ? "true" : "false";
  return *this;
}

CJsonLine& CJsonLine::Add(const char* szKey, const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::String: return Add(szKey, value.text);
    case JsonValue::Bool: return Add(szKey, value.bValue);
    case JsonValue::Number: Key(szKey); m_text += value.text; return *this;
    case JsonValue::Null: Key(szKey); m_text += "null"; return *this;
  }
  return *this;
}

CJsonLine& CJsonLine::Append(const CJsonLine& other) {
  if (other.m_text.empty()) return *this;
  m_text += m_text.empty() ? '{' : ',';
  m_text.append(other.m_text, 1, std::string::npos);
  return *this;
}

std::string CJsonLine::Text() const { return (m_text.empty() ? std::string("{") : m_text) + "}\n"; }

std::optional<JsonObject> ParseJsonLine(const std::string& line) { return CReader(line).Object(); }
