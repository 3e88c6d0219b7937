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

// The standard streams as the tool found them at start.
struct StandardStreams {
  // Standard output was closed: whatever is written to it is lost.
  bool stdout_closed = false;
};

// A verb: `int run_<name>(int argc, char** argv, const StandardStreams& streams)`, argv[0]
// being the verb's name.

// Prints "veldrin-cli <verb>: <message>" and the verb's usage text to standard error; returns
// kExitUsage.
int usage_error(std::string_view verb, std::string_view usage, std::string_view message);

// Run first: a closed standard input, output or error is opened on /dev/null, so that no file
// the tool opens takes its number; a closed standard output is reported as lost output.
StandardStreams guard_standard_streams();

// Flushes standard output. False, after "<who>: standard output: <reason>" on standard error,
// when anything written to it was lost (closed, /dev/full, a write error); the verb then exits
// with kExitFailure.
bool finish_stdout(const StandardStreams& streams, std::string_view who);

// Why `path` cannot be read as a picture file: empty for a regular file (links followed), and
// for a name that does not exist when `allow_missing`; otherwise "no such file", "is a
// directory" or "not a regular file (...)". Looks at the name only; never opens or reads it.
std::string picture_file_problem(const std::string& path, bool allow_missing);

// Whole-text decimal integer with an optional sign, within int's range.
bool parse_int(std::string_view text, int& value);

// If arg is "--name VALUE" (VALUE taken from argv[i + 1], i advanced) or "--name=VALUE", sets
// value and returns true. A missing VALUE sets missing = true.
bool take_option(std::string_view name, int argc, char** argv, int& i, std::string& value, bool& missing);

}  // namespace veldrin::cli
