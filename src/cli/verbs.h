// What the verbs of veldrin-cli share: exit codes, argument parsing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veldrin::files {
class ScratchFolder;
}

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

// Why `name`, given to -o, cannot name the file to write: empty when it can; "is a folder" for
// an existing folder (links followed) and for a name that can only be a folder's (ending in '/',
// or "." or ".." as its last part). Looks at the name only.
std::string OutputNameProblem(const std::string& name);

// What -o does with a file already at its name, as cp does: a regular file (links followed) is
// replaced, unless this user may not write it (write-protected: refused, the file stays as it
// was). Root may write any file and so replaces a write-protected one too, as cp does for root.
enum class ExistingOutput { None, Replaced, WriteProtected };
ExistingOutput LookAtOutput(const std::string& path);
// "<who>: NAME: write-protected (...); not replaced" on standard error; returns kExitFailure.
int RefuseWriteProtected(std::string_view who, const std::string& shown);
// "<who>: replaced existing NAME" on standard error: what -o did to the file that was there.
void SayReplaced(std::string_view who, const std::string& shown);

// Copies what the descriptor `fd` gives (standard input, a pipe) until its end into the new file
// `name` of `scratch`: its path, or empty with the reason in *why ("larger than 300 MB", "could
// not be kept: ..."), nothing left behind. More than `limit` bytes is refused.
std::string StreamToScratch(int fd, files::ScratchFolder& scratch, const std::string& name, std::size_t limit,
                            std::string* why);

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
