// veldrin-cli generate: the three composer handlers without a display.
#pragma once

namespace veldrin::cli {

// argv[0] is "generate". Returns the process exit code: 0 when every GIF was saved, 1 when the
// handlers refused or a save failed, 2 for bad arguments.
int RunGenerate(int argc, char** argv);

}  // namespace veldrin::cli
