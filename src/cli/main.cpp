// veldrin-cli: the command-line front end. The first argument names a verb; each verb lives in
// its own file as `int veldrin::cli::Run<Name>(int argc, char** argv, const StandardStreams&)`
// with argv[0] the verb.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "cli/verbs.h"
#include "composer/printable_text.h"

// One line per verb: X(name, Name, one-line summary); Run<Name> runs it. The last line closes the
// list.
#define VELDRIN_CLI_VERBS(X)                                                                           \
  X(check, Check, "read the QR code in every frame of a GIF file")                                     \
  X(compose, Compose, "clear a canvas, draw pictures on it and write the canvas picture as a BMP or PNG file") \
  X(generate, Generate, "make fingerprint QR code GIFs with the window's own handlers")                \
  X(qr, Qr, "write a QR code made from text as a PNG file")                                           \
  X(styles, Styles, "list the user's own animations kept as styles")                                  \
  X(version, Version, "print the version of veldrin-cli and of the libraries that shape its output")  \
  /* end of the verb list */

namespace veldrin::cli {
// Each line of the verb list becomes one declaration here; for example, X(qr, Qr, ...) expands to
// int RunQr(int argc, char** argv, const StandardStreams& streams).
#define VELDRIN_DECLARE_VERB(name, Name, summary) int Run##Name(int argc, char** argv, const StandardStreams& streams);
VELDRIN_CLI_VERBS(VELDRIN_DECLARE_VERB)
#undef VELDRIN_DECLARE_VERB
}  // namespace veldrin::cli

namespace {

struct Verb {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv, const veldrin::cli::StandardStreams& streams);
};

// Built from the same verb list as the declarations, so one added list line both declares its
// Run<Name> and adds it to help and dispatch, in list order.
constexpr Verb kVerbs[] = {
#define VELDRIN_VERB_ENTRY(name, Name, summary) {#name, summary, &veldrin::cli::Run##Name},
    VELDRIN_CLI_VERBS(VELDRIN_VERB_ENTRY)
#undef VELDRIN_VERB_ENTRY
};

void PrintHelp(std::FILE* out) {
  std::fputs("usage: veldrin-cli <verb> [options]\n       veldrin-cli <verb> --help\n       veldrin-cli --version\n\nverbs:\n", out);
  // %-10s pads each name to ten columns: "check" gets five trailing spaces, while a name longer
  // than ten characters pushes its summary further right.
  for (const Verb& v : kVerbs) std::fprintf(out, "  %-10s %s\n", v.name, v.summary);
}

}  // namespace

int main(int argc, char** argv) {
  const veldrin::cli::StandardStreams streams = veldrin::cli::GuardStandardStreams();
  // With no verb, help goes to standard error with the usage code; an explicit --help further down
  // sends it to standard output and succeeds.
  if (argc < 2) {
    PrintHelp(stderr);
    return veldrin::cli::kExitUsage;
  }
  // Here argv[0] for RunVersion is "--version", not "version", and this call sits outside the
  // exception handling below.
  if (std::strcmp(argv[1], "--version") == 0) return veldrin::cli::RunVersion(argc - 1, argv + 1, streams);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    PrintHelp(stdout);
    return veldrin::cli::FinishStdout(streams, "veldrin-cli") ? veldrin::cli::kExitOk : veldrin::cli::kExitFailure;
  }
  // A linear search where the first verb whose name matches exactly is run.
  for (const Verb& v : kVerbs) {
    if (std::strcmp(argv[1], v.name) != 0) continue;
    try {
      // Shifting argc and argv makes the verb its own argv[0], and its exit code is returned
      // unchanged.
      return v.run(argc - 1, argv + 1, streams);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "veldrin-cli %s: out of memory\n", v.name);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "veldrin-cli %s: %s\n", v.name, e.what());
    }
    // Reached only when the verb threw, after its message was printed.
    return veldrin::cli::kExitFailure;
  }
  // The unknown word passes through EscapeControls before it is printed.
  std::fprintf(stderr, "veldrin-cli: unknown verb '%s'\n\n", veldrin::EscapeControls(argv[1]).c_str());
  PrintHelp(stderr);
  return veldrin::cli::kExitUsage;
}
