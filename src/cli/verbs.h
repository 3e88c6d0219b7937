// What the verbs of veldrin-cli share: exit codes, argument parsing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veldrin::cli {

// Exit codes of every verb.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the work could not be done (e.g. the output not written)
inline constexpr int kExitUsage = 2;    // bad arguments

// A verb: `int run_<name>(int argc, char** argv)`, argv[0] being the verb's name.

// Prints "veldrin-cli <verb>: <message>" and the verb's usage text to standard error; returns
// kExitUsage.
int usage_error(std::string_view verb, std::string_view usage, std::string_view message);

// Whole-text decimal integer with an optional sign, within int's range.
bool parse_int(std::string_view text, int& value);

// If arg is "--name VALUE" (VALUE taken from argv[i + 1], i advanced) or "--name=VALUE", sets
// value and returns true. A missing VALUE sets missing = true.
bool take_option(std::string_view name, int argc, char** argv, int& i, std::string& value, bool& missing);

}  // namespace veldrin::cli
