#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("usage: veldrin-cli <verb> [options]\n\nverbs: (none yet)");
    return 0;
  }
  std::fputs("usage: veldrin-cli --help\n", stderr);
  return 2;
}
