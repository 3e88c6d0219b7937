#include "browser/json.h"

#include <cstdint>
#include <cstdio>

namespace veldrin::browser {

namespace {

// The length of the well-formed UTF-8 character at s[i], 0 when there is none.
std::size_t CharacterLength(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1Fu;
  else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0Fu;
  else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07u;
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void SkipSpace(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = CharacterLength(text, i);
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

void JsonObject::Key(std::string_view key) {
  if (body_.size() > 1) body_.push_back(',');
  body_ += JsonString(key);
  body_.push_back(':');
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  body_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, int value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, double value) {
  Key(key);
  char number[32];
  std::snprintf(number, sizeof number, "%.6g", value);
  body_ += number;
  return *this;
}

JsonObject& JsonObject::AddCount(std::string_view key, std::uint64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  body_.append(json);
  return *this;
}

std::optional<std::map<std::string, bool>> ReadFlags(std::string_view s) {
  std::map<std::string, bool> flags;
  std::size_t i = 0;
  SkipSpace(s, i);
  if (i == s.size()) return flags;
  if (s[i++] != '{') return std::nullopt;
  SkipSpace(s, i);
  if (i < s.size() && s[i] == '}') {
    ++i;
    SkipSpace(s, i);
    return i == s.size() ? std::optional(flags) : std::nullopt;
  }
  for (;;) {
    // A key: the question identifiers are plain letters, so no escapes are taken.
    if (i >= s.size() || s[i++] != '"') return std::nullopt;
    const std::size_t end = s.find('"', i);
    if (end == std::string_view::npos || s.substr(i, end - i).find('\\') != std::string_view::npos)
      return std::nullopt;
    std::string key(s.substr(i, end - i));
    i = end + 1;
    SkipSpace(s, i);
    if (i >= s.size() || s[i++] != ':') return std::nullopt;
    SkipSpace(s, i);
    if (s.substr(i, 4) == "true") flags[key] = true, i += 4;
    else if (s.substr(i, 5) == "false") flags[key] = false, i += 5;
    else return std::nullopt;
    SkipSpace(s, i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == ',') {
      ++i;
      SkipSpace(s, i);
      continue;
    }
    if (s[i++] != '}') return std::nullopt;
    SkipSpace(s, i);
    return i == s.size() ? std::optional(flags) : std::nullopt;
  }
}

}  // namespace veldrin::browser
