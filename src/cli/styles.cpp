// veldrin-cli styles: the user's own animations kept as styles (what the window lists after
// 样式三 as "自定义：<name>"), one line each.
#include "cli/verbs.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "composer/own_styles.h"
#include "composer/printable_text.h"

namespace veldrin::cli {
namespace {

// The help text, printed only for --help or -h; any other argument is a usage error.
constexpr const char* kUsage =
    "usage: veldrin-cli styles\n"
    "\n"
    "Lists the user's own animations kept as styles, in the order they were kept, one per line:\n"
    "its folder name, its name, its size, its frames and the code's square (X,Y,SIDE), separated\n"
    "by tabs. Either name can be given to veldrin-cli generate --style-file. The styles are kept in\n"
    "$XDG_DATA_HOME/veldrin/styles (else ~/.local/share/veldrin/styles). A damaged style is named\n"
    "on standard error and left out. A styles folder that is a link, another user's or writable by\n"
    "others is not used: nothing is listed, the reason is given and the exit status is 1.\n";

}  // namespace

// Only the first argument is looked at, so "--help extra" still prints the help. A refused styles
// folder prints nothing on standard output. Otherwise every loaded style is listed first and every
// damaged one is reported after, and the exit status then depends only on flushing standard
// output.
int RunStyles(int argc, char** argv, const StandardStreams& streams) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return FinishStdout(streams, "veldrin-cli styles") ? kExitOk : kExitFailure;
    }
    return UsageError("styles", "unexpected argument '" + arg + "'");
  }
  // An empty root means no folder could be named from the environment, so nothing is loaded.
  const std::string root = OwnStylesFolder();
  if (root.empty()) {
    std::fprintf(stderr, "veldrin-cli styles: neither XDG_DATA_HOME nor HOME names a folder\n");
    return kExitFailure;
  }
  std::vector<std::string> skipped;
  std::string refused;
  const std::vector<OwnStyle> styles = LoadOwnStyles(root, &skipped, &refused);
  // A refusal wins over whatever was loaded, so a refused folder never yields a partial list.
  if (!refused.empty()) {
    std::fprintf(stderr, "veldrin-cli styles: %s\n", EscapeControlsInMessage(refused).c_str());
    return kExitFailure;
  }
  for (const OwnStyle& style : styles) {
    // For a folder written as "<root>/abc/", parent_path gives "<root>/abc" and filename "abc".
    // Without the trailing '/' this would yield the root's own name.
    const std::string id = std::filesystem::path(style.folder).parent_path().filename().string();
    // Names pass through EscapeControls so that a tab or newline in them cannot split a line. Only
    // the square's width is printed as SIDE, because Keep accepts only squares whose width equals
    // their height.
    std::printf("%s\t%s\t%dx%d\t%zu frames\t%d,%d,%d\n", EscapeControls(id).c_str(),
                EscapeControls(style.name).c_str(), style.width, style.height, style.frames.size(), style.square.left,
                style.square.top, style.square.width);
  }
  for (const std::string& s : skipped)
    std::fprintf(stderr, "veldrin-cli styles: skipped, damaged: %s\n", EscapeControls(s).c_str());
  return FinishStdout(streams, "veldrin-cli styles") ? kExitOk : kExitFailure;
}

}  // namespace veldrin::cli
