/*
 * Writes each answer as a JSON object built in one string that starts as "{" and is closed only by
 * str(), so members can keep being added until the answer is taken. Each Add writes the comma and
 * key through Key, then the value. ReadFlags reads back only a flat object of true and false
 * values, and rejects anything else whole.
 */
#include "browser/json.h"

#include <cstdint>
#include <cstdio>

namespace veldrin::browser {

namespace {

void SkipSpace(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

}  // namespace

void JsonObject::Key(std::string_view key) {
  // body_ holds only "{" until the first member, so a longer body means a comma is due: after
  // Add("a", 1) it is {"a":1, and the next key starts with ",".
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
  // Six significant digits: 0.1234567 is written 0.123457.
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
  // Empty or all-space text is the empty object.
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
    // The key runs to the next quote; a backslash inside rejects the whole text.
    const std::size_t end = s.find('"', i);
    if (end == std::string_view::npos || s.substr(i, end - i).find('\\') != std::string_view::npos)
      return std::nullopt;
    std::string key(s.substr(i, end - i));
    i = end + 1;
    SkipSpace(s, i);
    if (i >= s.size() || s[i++] != ':') return std::nullopt;
    SkipSpace(s, i);
    // A repeated key keeps its last value.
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
    // Anything after the closing brace rejects the whole text.
    return i == s.size() ? std::optional(flags) : std::nullopt;
  }
}

}  // namespace veldrin::browser
