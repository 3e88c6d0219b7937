// The little JSON the worker and the core exchange: the core writes one object per call, and
// reads only the page's answers to questions, a flat object of true and false.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "composer/printable_text.h"

namespace veldrin::browser {

// `text` as a JSON string (composer/printable_text.h).
using veldrin::JsonString;

// Builds one JSON object, member by member.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  JsonObject& Add(std::string_view key, const std::string& text) { return Add(key, std::string_view(text)); }
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& Add(std::string_view key, int value);
  JsonObject& Add(std::string_view key, double value);
  // A count or an address, written in full.
  JsonObject& AddCount(std::string_view key, std::uint64_t value);
  // `json` is already JSON (an object, an array).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string str() const { return body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_ = "{";
};

// Reads {"Name": true, "Other": false}: the members whose values are true or false. nullopt
// when the text is not such an object (an empty text is the empty object).
std::optional<std::map<std::string, bool>> ReadFlags(std::string_view json);

}  // namespace veldrin::browser
