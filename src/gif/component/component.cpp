// gif89a.fne: the information record, the command table, the notify routine and the five
// operations over the animations this component keeps.
//
// The maker cell the program hands over is 4 bytes on every build. The component stores a
// handle there (an index into its own table of animations, plus one), never an address, and
// never writes anything outside the cell and the result record.
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gif/component/abi.h"
#include "gif/encoder/animation.h"

namespace {

using veldrin::gifabi::ArgRecord;
namespace abi = veldrin::gifabi;

std::vector<std::unique_ptr<veldrin::gif::Animation>>& Animations() {
  static std::vector<std::unique_ptr<veldrin::gif::Animation>> table;
  return table;
}

std::uint32_t ReadCell(const ArgRecord& arg) {
  std::uint32_t handle = 0;
  std::memcpy(&handle, abi::ArgPointer(arg), sizeof handle);
  return handle;
}

bool IsMaker(const ArgRecord& arg) {
  return arg.type == abi::kTypeGifMaker && abi::ArgPointer(arg) != nullptr;
}

// The animation whose handle the cell holds; with `create`, a new one when the cell holds
// none (the cell then receives its handle).
veldrin::gif::Animation* Resolve(const ArgRecord& arg, bool create) {
  if (!IsMaker(arg)) return nullptr;
  auto& table = Animations();
  const std::uint32_t handle = ReadCell(arg);
  if (handle >= 1 && handle <= table.size() && table[handle - 1]) return table[handle - 1].get();
  if (!create) return nullptr;
  std::size_t slot = 0;
  while (slot < table.size() && table[slot]) ++slot;
  if (slot == table.size()) table.emplace_back();
  table[slot] = std::make_unique<veldrin::gif::Animation>();
  const std::uint32_t fresh = std::uint32_t(slot + 1);
  std::memcpy(abi::ArgPointer(arg), &fresh, sizeof fresh);
  return table[slot].get();
}

void SetBool(ArgRecord* result, bool value) {
  if (!result) return;
  result->low = value ? 1 : 0;
  result->high = 0;
  result->type = abi::kTypeBool;
}

template <typename T>
T ReadField(const void* record, std::size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(record) + offset, sizeof v);
  return v;
}

// Command 2: starts a new animation on the maker (creating it the first time).
void PrepareABody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  (void)result;
  if (count < 1 || !args) return;
  if (auto* a = Resolve(args[0], true)) a->Begin(0, 0);
}

// Command 1: the same; PrepareA and PrepareB together leave an empty animation.
void PrepareBBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  PrepareABody(result, count, args);
}

// Command 0: the declared size, from the 16-bit fields at offsets 0 and 4.
void BeginBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  (void)result;
  if (count < 2 || !args || args[1].type != abi::kTypeAnimationInfo) return;
  const void* info = abi::ArgPointer(args[1]);
  if (!info) return;
  if (auto* a = Resolve(args[0], true))
    a->Begin(ReadField<std::uint16_t>(info, 0), ReadField<std::uint16_t>(info, 4));
}

// Command 3: one frame; the delay (hundredths of a second) is the 16-bit field at offset 0
// of the frame record. Result: boolean, false when the frame was refused.
void AddFrameBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  SetBool(result, false);
  if (count < 4 || !args || args[1].type != abi::kTypeFrameInfo || args[3].type != abi::kTypeByteSet) return;
  const void* info = abi::ArgPointer(args[1]);
  const auto* set = static_cast<const std::uint8_t*>(abi::ArgPointer(args[3]));
  auto* a = Resolve(args[0], false);
  if (!info || !set || !a) return;
  const std::uint32_t dims = ReadField<std::uint32_t>(set, 0);
  const std::uint32_t length = ReadField<std::uint32_t>(set, 4);
  if (dims != 1) return;
  std::string error;
  SetBool(result, a->AddFrame(std::span<const std::uint8_t>(set + 8, length),
                              ReadField<std::uint16_t>(info, 0), &error));
}

// Command 4: writes the file. Result: boolean, true when the file was written.
void SaveBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  SetBool(result, false);
  if (count < 2 || !args || args[1].type != abi::kTypeText) return;
  const char* name = static_cast<const char*>(abi::ArgPointer(args[1]));
  auto* a = Resolve(args[0], false);
  if (!name || !a || !*name) return;
  std::string error;
  SetBool(result, a->Save(name, &error));
}

// Nothing may leave a command but its result: running out of memory in the middle of a frame
// or a save is a failure result (the file is then not written).
template <void (*Body)(ArgRecord*, std::int32_t, ArgRecord*)>
void VELDRIN_CDECL Guarded(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  try {
    Body(result, count, args);
  } catch (...) {
    if (result && result->type == abi::kTypeBool) result->low = 0;
  }
}

// Every other entry.
void VELDRIN_CDECL Nothing(ArgRecord*, std::int32_t, ArgRecord*) {}

std::int32_t VELDRIN_STDCALL Notify(std::int32_t code, std::intptr_t, std::intptr_t) {
  // Shut-down: release every animation. The program has already freed the cells.
  if (code == abi::kNotifyShutdown) std::vector<std::unique_ptr<veldrin::gif::Animation>>().swap(Animations());
  return 0;
}

constexpr int kCommandCount = 18;
abi::CommandRoutine commands[kCommandCount] = {
    Guarded<BeginBody>, Guarded<PrepareBBody>, Guarded<PrepareABody>, Guarded<AddFrameBody>, Guarded<SaveBody>, Nothing, Nothing, Nothing, Nothing,
    Nothing, Nothing, Nothing, Nothing, Nothing, Nothing, Nothing, Nothing, Nothing,
};

alignas(16) unsigned char info_record[abi::kInfoRecordSize];

}  // namespace

extern "C" VELDRIN_EXPORT const void* VELDRIN_CDECL GetNewInf() {
  std::memset(info_record, 0, sizeof info_record);
  const abi::CommandRoutine* table = commands;
  const abi::NotifyRoutine notify = Notify;
  std::memcpy(info_record + abi::kInfoCommandTableOffset, &table, sizeof table);
  std::memcpy(info_record + abi::kInfoNotifyOffset, &notify, sizeof notify);
  return info_record;
}
