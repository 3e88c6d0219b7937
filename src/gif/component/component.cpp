// gif89a.fne: the information record, the command table, the notify routine and the five
// operations over the animations this component keeps.
//
// The maker cell the program hands over is 4 bytes on every build. The component stores a
// handle there (an index into its own table of animations, plus one), never an address, and
// never writes anything outside the cell and the result record.
//
// Compatibility notes: where this component does something only because the program drives
// it the way it does. Referred to below by number.
//  1. PrepareA, PrepareB and Begin each start a new, empty animation on the maker. The program
//     calls all three, in that order, for every generation, and only the effect of the whole
//     sequence counts; Begin alone would do.
//  2. The maker cell holds a handle, not an address: the cell is 32 bits on every build while
//     an address here may be 64.
//  3. Begin reads only the 16-bit width and height. The 32-bit setting beside them is always 1
//     and means nothing here; the two text references are never set, so the program's release
//     of them at exit finds 0.
//  4. AddFrame ignores its third argument: the program always passes it omitted (type 0).
//  5. The frame delay is taken as the GIF's hundredths of a second, unchanged: the program
//     passes the interval box's number as it stands.
//  6. The command table has the 18 entries the program copies; only the first five do work.
//  7. Frame pictures arrive 3 pixels wider and higher than the declared size; the encoder
//     uses their top-left part (gif/encoder/animation.h).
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

// The animations the maker cells' handles name (note 2). The interface hands the component no
// context of its own, so this table lives for the whole time the library is loaded; code 6
// empties it.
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

// Command 2: starts a new animation on the maker, creating it the first time (note 1).
void PrepareABody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  (void)result;
  if (count < 1 || !args) return;
  if (auto* a = Resolve(args[0], true)) a->Begin(0, 0);
}

// Command 1: the same as PrepareA (note 1).
void PrepareBBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  PrepareABody(result, count, args);
}

// Command 0: a new animation of the declared size, from the record's 16-bit width and height
// (notes 1 and 3).
void BeginBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  (void)result;
  if (count < 2 || !args || args[1].type != abi::kTypeAnimationInfo) return;
  const void* info = abi::ArgPointer(args[1]);
  if (!info) return;
  if (auto* a = Resolve(args[0], true))
    a->Begin(ReadField<std::uint16_t>(info, abi::kAnimationInfoWidthOffset),
             ReadField<std::uint16_t>(info, abi::kAnimationInfoHeightOffset));
}

// Command 3: one frame; the delay is the frame record's 16-bit delay field (note 5), the third
// argument is not looked at (note 4). Result: boolean, false when the frame was refused.
void AddFrameBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  SetBool(result, false);
  if (count < 4 || !args || args[1].type != abi::kTypeFrameInfo || args[3].type != abi::kTypeByteSet) return;
  const void* info = abi::ArgPointer(args[1]);
  const auto* set = static_cast<const std::uint8_t*>(abi::ArgPointer(args[3]));
  auto* a = Resolve(args[0], false);
  if (!info || !set || !a) return;
  const std::uint32_t dims = ReadField<std::uint32_t>(set, abi::kByteSetDimensionsOffset);
  const std::uint32_t length = ReadField<std::uint32_t>(set, abi::kByteSetLengthOffset);
  if (dims != abi::kByteSetDimensions) return;
  SetBool(result, a->AddFrame(std::span<const std::uint8_t>(set + abi::kByteSetDataOffset, length),
                              ReadField<std::uint16_t>(info, abi::kFrameInfoDelayOffset)));
}

// Command 4: writes the file. Result: boolean, true when the file was written.
void SaveBody(ArgRecord* result, std::int32_t count, ArgRecord* args) {
  SetBool(result, false);
  if (count < 2 || !args || args[1].type != abi::kTypeText) return;
  const char* name = static_cast<const char*>(abi::ArgPointer(args[1]));
  auto* a = Resolve(args[0], false);
  if (!name || !a || !*name) return;
  SetBool(result, a->Save(name));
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

// Every other entry (note 6).
void VELDRIN_CDECL Nothing(ArgRecord*, std::int32_t, ArgRecord*) {}

std::int32_t VELDRIN_STDCALL Notify(std::int32_t code, std::intptr_t, std::intptr_t) {
  // Shut-down: release every animation. The program has already freed the cells.
  if (code == abi::kNotifyShutdown) std::vector<std::unique_ptr<veldrin::gif::Animation>>().swap(Animations());
  return 0;
}

abi::CommandRoutine commands[abi::kProgramCommandCount] = {
    Guarded<BeginBody>, Guarded<PrepareBBody>, Guarded<PrepareABody>, Guarded<AddFrameBody>, Guarded<SaveBody>, Nothing, Nothing, Nothing, Nothing,
    Nothing, Nothing, Nothing, Nothing, Nothing, Nothing, Nothing, Nothing, Nothing,
};

alignas(16) unsigned char info_record[abi::kInfoRecordSize];

}  // namespace

#ifdef VELDRIN_GIF_LINKED
// The component linked into a program (gif/component/linked.h): the same record under a name of
// its own, so that it never meets the GetNewInf of a gif89a.fne the program loads.
extern "C" const void* VELDRIN_CDECL veldrin_linked_GetNewInf() {
#else
extern "C" VELDRIN_EXPORT const void* VELDRIN_CDECL GetNewInf() {
#endif
  std::memset(info_record, 0, sizeof info_record);
  const abi::CommandRoutine* table = commands;
  const abi::NotifyRoutine notify = Notify;
  std::memcpy(info_record + abi::kInfoCommandTableOffset, &table, sizeof table);
  std::memcpy(info_record + abi::kInfoNotifyOffset, &notify, sizeof notify);
  return info_record;
}
