#include <charconv>
#include <cstdio>
#include <string>

#include "cli/verbs.h"

namespace veldrin::cli {

int usage_error(std::string_view verb, std::string_view usage, std::string_view message) {
  std::fprintf(stderr, "veldrin-cli %.*s: %.*s\n\n%.*s", static_cast<int>(verb.size()), verb.data(),
               static_cast<int>(message.size()), message.data(), static_cast<int>(usage.size()),
               usage.data());
  return kExitUsage;
}

bool parse_int(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // from_chars takes a minus sign only
  if (first == last || *first == '+') return false;
  int v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return false;
  value = v;
  return true;
}

bool take_option(std::string_view name, int argc, char** argv, int& i, std::string& value, bool& missing) {
  std::string_view arg = argv[i];
  missing = false;
  if (arg == name) {
    if (i + 1 >= argc) {
      missing = true;
      return true;
    }
    value = argv[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace veldrin::cli
