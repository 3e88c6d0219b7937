// A GIF component for tests: it keeps the component interface and, instead of encoding, writes
// down what the program hands it. Each operation appends one line to the file named by the
// environment variable VELDRIN_RECORDER_LOG, and every frame picture is written beside that file
// as <log>.<k>.bmp (k counts the frames since Begin, from 1). Save writes a small text file
// "frames N" at the given name and reports whether that worked.
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gif/component/abi.h"

namespace {

using veldrin::gifabi::ArgRecord;

int g_frames_since_begin = 0;

const char* LogPath() { return std::getenv("VELDRIN_RECORDER_LOG"); }

void Log(const std::string& line) {
  const char* path = LogPath();
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint16_t Read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

bool ArgIs(const ArgRecord* args, int count, int i, std::uint32_t type) {
  return i < count && args[i].type == type;
}

void SetResult(ArgRecord* result, bool value) {
  if (result) *result = ArgRecord{value ? 1u : 0u, 0, veldrin::gifabi::kTypeBool};
}

void VELDRIN_CDECL Begin(ArgRecord*, std::int32_t count, ArgRecord* args) {
  g_frames_since_begin = 0;
  if (!ArgIs(args, count, 0, veldrin::gifabi::kTypeGifMaker) ||
      !ArgIs(args, count, 1, veldrin::gifabi::kTypeAnimationInfo)) {
    Log("Begin bad-arguments");
    return;
  }
  const auto* info = static_cast<const std::uint8_t*>(veldrin::gifabi::ArgPointer(args[1]));
  // width, height (16-bit), the words they sit in, and the setting at offset 8
  Log("Begin " + std::to_string(Read16(info)) + " " + std::to_string(Read16(info + 4)) + " " +
      Hex(Read32(info)) + " " + Hex(Read32(info + 4)) + " " + std::to_string(Read32(info + 8)));
}

void VELDRIN_CDECL PrepareB(ArgRecord*, std::int32_t count, ArgRecord* args) {
  Log(ArgIs(args, count, 0, veldrin::gifabi::kTypeGifMaker) && count == 1 ? "PrepareB"
                                                                          : "PrepareB bad-arguments");
}

void VELDRIN_CDECL PrepareA(ArgRecord*, std::int32_t count, ArgRecord* args) {
  Log(ArgIs(args, count, 0, veldrin::gifabi::kTypeGifMaker) && count == 1 ? "PrepareA"
                                                                          : "PrepareA bad-arguments");
}

// VELDRIN_RECORDER_REFUSE=K: the K-th frame since Begin is answered false (refused); every
// other frame gets no answer, as the program assumes of a component that says nothing.
void VELDRIN_CDECL AddFrame(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  using namespace veldrin::gifabi;
  if (count != 4 || !ArgIs(args, count, 0, kTypeGifMaker) || !ArgIs(args, count, 1, kTypeFrameInfo) ||
      args[2].type != kTypeOmitted || args[2].low != 0 || args[2].high != 0 ||
      !ArgIs(args, count, 3, kTypeByteSet)) {
    Log("AddFrame bad-arguments");
    return;
  }
  const auto* info = static_cast<const std::uint8_t*>(ArgPointer(args[1]));
  const auto* set = static_cast<const std::uint8_t*>(ArgPointer(args[3]));
  const std::uint32_t dims = Read32(set);
  const std::uint32_t length = Read32(set + 4);
  ++g_frames_since_begin;
  if (const char* path = LogPath(); path && length > 0) {
    const std::string name = std::string(path) + "." + std::to_string(g_frames_since_begin) + ".bmp";
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fwrite(set + 8, 1, length, f);
      std::fclose(f);
    }
  }
  // the whole 32-bit word at offset 0: the program writes only its low 16 bits
  Log("AddFrame " + Hex(Read32(info)) + " " + std::to_string(dims) + " " + std::to_string(length));
  if (const char* refuse = std::getenv("VELDRIN_RECORDER_REFUSE"); refuse && std::atoi(refuse) == g_frames_since_begin)
    SetResult(result, false);
}

// The program hands the component a temporary file that it made beside the file chosen
// ("/proc/self/fd/N/.NAME.XXXXXXXX") and renames over NAME itself once it is written: the log
// names the file chosen, in the folder the descriptor is.
std::string ChosenName(const std::string& name) {
  const std::string proc = "/proc/self/fd/";
  const std::size_t slash = name.find('/', proc.size());
  if (name.rfind(proc, 0) != 0 || slash == std::string::npos) return name;
  char folder[4096];
  const ssize_t n = ::readlink(name.substr(0, slash).c_str(), folder, sizeof folder - 1);
  std::string base = name.substr(slash + 1);
  if (n <= 0 || base.size() < 11 || base[0] != '.' || base[base.size() - 9] != '.') return name;
  return std::string(folder, static_cast<std::size_t>(n)) + "/" + base.substr(1, base.size() - 10);
}

void VELDRIN_CDECL Save(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  using namespace veldrin::gifabi;
  if (count != 2 || !ArgIs(args, count, 0, kTypeGifMaker) || !ArgIs(args, count, 1, kTypeText)) {
    Log("Save bad-arguments");
    SetResult(result, false);
    return;
  }
  const char* name = static_cast<const char*>(ArgPointer(args[1]));
  Log("Save " + ChosenName(name));
  bool ok = false;
  if (FILE* f = std::fopen(name, "wb")) {
    ok = std::fprintf(f, "frames %d\n", g_frames_since_begin) > 0;
    ok = std::fclose(f) == 0 && ok;
  }
  SetResult(result, ok);
}

void VELDRIN_CDECL Unused(ArgRecord*, std::int32_t, ArgRecord*) { Log("unused-command"); }

std::int32_t VELDRIN_STDCALL Notify(std::int32_t code, std::intptr_t, std::intptr_t) {
  Log("Notify " + std::to_string(code));
  return 0;
}

veldrin::gifabi::CommandRoutine g_commands[veldrin::gifabi::kProgramCommandCount] = {
    Begin,  PrepareB, PrepareA, AddFrame, Save,   Unused, Unused, Unused, Unused,
    Unused, Unused,   Unused,   Unused,   Unused, Unused, Unused, Unused, Unused};

alignas(8) std::uint8_t g_info[veldrin::gifabi::kInfoRecordSize];

}  // namespace

extern "C" VELDRIN_EXPORT const void* VELDRIN_CDECL GetNewInf() {
  const void* table = g_commands;
  const void* notify = reinterpret_cast<const void*>(&Notify);
  std::memcpy(g_info + veldrin::gifabi::kInfoCommandTableOffset, &table, sizeof table);
  std::memcpy(g_info + veldrin::gifabi::kInfoNotifyOffset, &notify, sizeof notify);
  return g_info;
}
