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

// A verb: `int Run<Name>(int argc, char** argv, const StandardStreams& streams)`, argv[0]
// being the verb's name.

// Prints "veldrin-cli <verb>: <message>" and "see veldrin-cli <verb> --help" to standard error;
// returns kExitUsage.
int UsageError(std::string_view verb, std::string_view message);

// Run first: a closed standard input, output or error is opened on /dev/null, so that no file
// the tool opens takes its number; a closed standard output is reported as lost output.
StandardStreams GuardStandardStreams();

// Flushes standard output. False, after "<who>: standard output: <reason>" on standard error,
// when anything written to it was lost (closed, /dev/full, a write error); the verb then exits
// with kExitFailure.
bool FinishStdout(const StandardStreams& streams, std::string_view who);

// Why `path` cannot be read as a picture file: empty for a regular file (links followed), and
// for a name that does not exist when `allow_missing`; otherwise "no such file", "is a
// directory" or "not a regular file (...)". Looks at the name only; never opens or reads it.
std::string PictureFileProblem(const std::string& path, bool allow_missing);

// Whole-text decimal integer with an optional sign, within int's range.
bool ParseInt(std::string_view text, int& value);

// A frame interval in hundredths of a second as the command line takes it: a whole number from 0
// to kMaxInterval written with digits only (no sign, no spaces).
inline constexpr int kMaxInterval = 65535;
bool ParseInterval(std::string_view text, int& value);

// If arg is "--name VALUE" (VALUE taken from argv[i + 1], i advanced) or "--name=VALUE", sets
// value and returns true. A missing VALUE sets missing = true.
bool TakeOption(std::string_view name, int argc, char** argv, int& i, std::string& value, bool& missing);

}  // namespace veldrin::cli
