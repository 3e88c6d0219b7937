// veldrin-cli version (also veldrin-cli --version): the program's version and the versions of the
// libraries whose work ends up in its output files and verdicts.
#include "cli/verbs.h"

#include <cstdio>
#include <string>

#include "pictures/pictures.h"
#include "qr/qr_reader.h"

namespace veldrin::cli {
namespace {

constexpr const char* kUsage =
    "usage: veldrin-cli version\n"
    "       veldrin-cli --version\n"
    "\n"
    "Prints veldrin-cli's version, then one line per library that shapes what it writes and reads:\n"
    "ZXing-C++ and zbar (reading and making QR codes), giflib (reading saved GIFs back), libpng,\n"
    "libjpeg and libwebp (reading pictures, writing PNG files).\n";

}  // namespace

int RunVersion(int argc, char** argv, const StandardStreams& streams) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return FinishStdout(streams, "veldrin-cli version") ? kExitOk : kExitFailure;
    }
    return UsageError("version", "unexpected argument '" + arg + "'");
  }
  std::printf("veldrin-cli %s\n", VELDRIN_VERSION);
  for (const auto& [name, version] : qr::LibraryVersions()) std::printf("%s %s\n", name.c_str(), version.c_str());
  for (const auto& [name, version] : pictures::LibraryVersions())
    std::printf("%s %s\n", name.c_str(), version.c_str());
  return FinishStdout(streams, "veldrin-cli version") ? kExitOk : kExitFailure;
}

}  // namespace veldrin::cli
