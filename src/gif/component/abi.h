// The binary interface between the program and the GIF animation component (gif89a.fne).
// Shared by both sides; nothing here depends on either side's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The calling conventions the routines are declared with: the notify routine's is "stdcall",
// the commands' and GetNewInf's "cdecl". Both are the one C convention of the POSIX systems this
// builds on, so the names only mark which is which.
#define VELDRIN_STDCALL
#define VELDRIN_CDECL
#define VELDRIN_EXPORT __attribute__((visibility("default")))

namespace veldrin::gifabi {

// One argument or result: value low half, value high half (together a native address on a
// 64-bit build), type word. Arrays of them are packed.
#pragma pack(push, 1)
struct ArgRecord {
  std::uint32_t low;
  std::uint32_t high;
  std::uint32_t type;
};
#pragma pack(pop)
static_assert(sizeof(ArgRecord) == 12);

// Type words.
inline constexpr std::uint32_t kTypeAnimationInfo = 0x00020001;
inline constexpr std::uint32_t kTypeFrameInfo = 0x00020002;
inline constexpr std::uint32_t kTypeGifMaker = 0x00020003;
inline constexpr std::uint32_t kTypeText = 0x80000004;
inline constexpr std::uint32_t kTypeByteSet = 0x80000005;
inline constexpr std::uint32_t kTypeOmitted = 0;
// Result of Save and AddFrame: a boolean in the result record's low half (type word below).
// Save: 1 when the file was written, 0 when it was not (an existing file is then untouched).
// AddFrame: 1 when the frame was taken, 0 when it was refused (not a readable BMP, or an
// animation size out of range); a refused frame leaves the animation as it was.
// PrepareA, PrepareB, Begin and every other command leave the result record zero.
inline constexpr std::uint32_t kTypeBool = 0x80000002;

// Command numbers of the five operations.
inline constexpr int kCmdBegin = 0;
inline constexpr int kCmdPrepareB = 1;
inline constexpr int kCmdPrepareA = 2;
inline constexpr int kCmdAddFrame = 3;
inline constexpr int kCmdSave = 4;
inline constexpr int kProgramCommandCount = 18;

// Notification codes.
inline constexpr std::int32_t kNotifyStartup = 1;
inline constexpr std::int32_t kNotifyShutdown = 6;

// The records: sizes, and the byte offsets of the fields the program writes or releases.
// Every other byte is zero from the start and stays so.
inline constexpr std::size_t kGifMakerSize = 4;  // one 32-bit cell, 0 at first; the component's own
inline constexpr std::size_t kAnimationInfoSize = 36;
inline constexpr std::size_t kAnimationInfoWidthOffset = 0;    // 16-bit, written before each Begin
inline constexpr std::size_t kAnimationInfoHeightOffset = 4;   // 16-bit, written before each Begin
inline constexpr std::size_t kAnimationInfoSettingOffset = 8;  // 32-bit, kAnimationInfoSetting
inline constexpr std::uint32_t kAnimationInfoSetting = 1;      // at first and before each Begin
inline constexpr std::size_t kAnimationInfoTextRef = 20;       // 32-bit text address, released at exit
inline constexpr std::size_t kFrameInfoSize = 44;
inline constexpr std::size_t kFrameInfoDelayOffset = 0;        // 16-bit, written before each AddFrame
inline constexpr std::uint32_t kFrameInfoInitialDelay = 60;    // stored as 32 bits at first
inline constexpr std::size_t kFrameInfoTextRef = 32;           // 32-bit text address, released at exit

// The byte set's memory form: 32-bit dimension count (always 1), 32-bit length, the bytes.
inline constexpr std::size_t kByteSetDimensionsOffset = 0;
inline constexpr std::size_t kByteSetLengthOffset = 4;
inline constexpr std::size_t kByteSetDataOffset = 8;
inline constexpr std::uint32_t kByteSetDimensions = 1;

// Information record returned by GetNewInf: the command table address at byte offset 108 and
// the notify routine at byte offset 120 (native addresses, read with memcpy).
inline constexpr std::size_t kInfoCommandTableOffset = 108;
inline constexpr std::size_t kInfoNotifyOffset = 120;
inline constexpr std::size_t kInfoRecordSize = 128;

using CommandRoutine = void(VELDRIN_CDECL*)(ArgRecord* result, std::int32_t count, ArgRecord* args);
using NotifyRoutine = std::int32_t(VELDRIN_STDCALL*)(std::int32_t code, std::intptr_t p1, std::intptr_t p2);
using GetNewInfRoutine = const void*(VELDRIN_CDECL*)();

inline void* ArgPointer(const ArgRecord& a) {
  std::uint64_t v = (std::uint64_t(a.high) << 32) | a.low;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v));
}
inline ArgRecord MakePointerArg(const void* p, std::uint32_t type) {
  std::uint64_t v = reinterpret_cast<std::uintptr_t>(p);
  return ArgRecord{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), type};
}

}  // namespace veldrin::gifabi
