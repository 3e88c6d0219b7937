#include <cstdio>
#include <cstring>

#include "cli/generate.h"

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("usage: veldrin-cli <verb> [options]\n\nverbs:\n  generate   make a fingerprint QR code GIF");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "generate") == 0) return veldrin::cli::RunGenerate(argc - 1, argv + 1);
  std::fputs("usage: veldrin-cli --help\n", stderr);
  return 2;
}
