// Makes the same texts with the program's writer (ZXing-C++) and with libqrencode, times both,
// and writes every code as a PNG file (4 pixels per module, drawn by the same code) so that
// compare_writers.sh can read them back with zbarimg and ZXingReader.
//   bench_qr_writer OUT-DIR
// Prints one line per code: writer, level, version, microseconds per code, file, text.
// libqrencode (libqrencode.so.4) is loaded with dlopen when it is installed; its rows are left
// out otherwise. Its interface is declared here (QRcode_encodeString and QRcode_free, stable
// since libqrencode 3).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "qr/qr_writer.h"

namespace {

struct QRcode {
  int version;
  int width;
  unsigned char* data;
};
using EncodeString = QRcode* (*)(const char*, int version, int level, int hint, int casesensitive);
using Free = void (*)(QRcode*);
constexpr int kQrMode8 = 2;  // QR_MODE_8: bytes as given

const char* kTexts[] = {
    "https://veldrin.example/",
    "https://example.org/新年",
    "新年",
    "新年快乐，万事如意！这是一段较长的中文文字，用来测试二维码的编码。",
    "https://example.org/a/rather/long/path/to/a/page?x=1234&y=abcdefghijklmnopqrstuvwxyz",
};
constexpr int kRuns = 200;

template <typename F>
double MicrosecondsPerRun(F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRuns;
}

void Write(const std::string& dir, const std::string& name, veldrin::qr::Symbol symbol, const char* writer,
           const char* level, double us, const char* text) {
  const int side = (symbol.modules + 8) * 4;
  const int version = symbol.version();
  const veldrin::qr::CodeResult drawn = veldrin::qr::DrawCode(std::move(symbol), side, side);
  const std::string path = dir + "/" + name;
  std::string error;
  if (!drawn.picture || !veldrin::files::WriteFileAtomically(path, veldrin::qr::EncodePng(*drawn.picture), &error)) {
    std::fprintf(stderr, "%s: not written %s\n", path.c_str(), error.c_str());
    return;
  }
  std::printf("%s\t%s\t%d\t%.1f\t%s\t%s\n", writer, level, version, us, path.c_str(), text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_qr_writer OUT-DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  void* library = dlopen("libqrencode.so.4", RTLD_NOW);
  auto encode = library ? reinterpret_cast<EncodeString>(dlsym(library, "QRcode_encodeString")) : nullptr;
  auto release = library ? reinterpret_cast<Free>(dlsym(library, "QRcode_free")) : nullptr;
  if (!encode || !release) std::fprintf(stderr, "libqrencode.so.4 not found: its rows are left out\n");

  const veldrin::qr::EcLevel levels[] = {veldrin::qr::EcLevel::L, veldrin::qr::EcLevel::H};
  int n = 0;
  for (const char* text : kTexts) {
    for (veldrin::qr::EcLevel level : levels) {
      const char* name = veldrin::qr::EcLevelName(level);
      ++n;
      veldrin::qr::CodeError error;
      const double ours = MicrosecondsPerRun([&] { (void)veldrin::qr::Encode(text, level, &error); });
      if (auto symbol = veldrin::qr::Encode(text, level, &error))
        Write(dir, "zxing-" + std::to_string(n) + ".png", std::move(*symbol), "zxing", name, ours, text);
      if (!encode) continue;
      const int qrlevel = level == veldrin::qr::EcLevel::L ? 0 : 3;
      const double theirs = MicrosecondsPerRun([&] { release(encode(text, 0, qrlevel, kQrMode8, 1)); });
      QRcode* code = encode(text, 0, qrlevel, kQrMode8, 1);
      if (!code) continue;
      veldrin::qr::Symbol symbol;
      symbol.modules = code->width;
      symbol.dark.resize(static_cast<std::size_t>(code->width) * code->width);
      for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
      release(code);
      Write(dir, "qrencode-" + std::to_string(n) + ".png", std::move(symbol), "qrencode", name, theirs, text);
    }
  }
  if (library) dlclose(library);
  return 0;
}
