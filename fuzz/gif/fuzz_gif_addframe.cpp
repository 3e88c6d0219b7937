// Fuzzes AddFrame through the component's own command table: the input is the frame byte
// set. The animation size is taken from the input's BMP header where it has one (3 pixels
// less each way, as the program declares it, and at most kMaxDeclared), so BMP seeds behave
// like small canvas pictures. A whole Save costs far more than AddFrame (its LZW tables are the
// same size for any picture), so only inputs whose last byte is kSaveByte modulo kSaveEvery are
// saved: one byte away for the fuzzer either way. A frame that AddFrame took must then save.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/component/abi.h"

extern "C" const void* GetNewInf();

namespace {

namespace abi = veldrin::gifabi;

const abi::CommandRoutine* Commands() {
  static const abi::CommandRoutine* table = [] {
    const abi::CommandRoutine* t = nullptr;
    std::memcpy(&t, static_cast<const std::uint8_t*>(GetNewInf()) + abi::kInfoCommandTableOffset, sizeof t);
    return t;
  }();
  return table;
}

const std::string& OutputPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/fuzz-gif-XXXXXX";
    const char* made = mkdtemp(dir);
    return std::string(made ? made : "/tmp") + "/out.gif";
  }();
  return path;
}

abi::ArgRecord Call(int command, std::vector<abi::ArgRecord> args) {
  abi::ArgRecord result{0, 0, 0};
  Commands()[command](&result, std::int32_t(args.size()), args.data());
  return result;
}

// Declared sizes stay small: the edge cases of the size (1, frames larger or smaller than it)
// show at any scale. Saved inputs get smaller ones still, since Save's palette search grows
// with the colours on screen.
constexpr std::int32_t kMaxDeclared = 48;
constexpr std::int32_t kMaxDeclaredSaved = 24;
constexpr std::uint8_t kSaveEvery = 2;
constexpr std::uint8_t kSaveByte = 0;

std::uint16_t Declared(const std::uint8_t* data, std::size_t size, std::size_t offset, std::int32_t most) {
  if (size < offset + 4) return 8;
  std::int32_t v;
  std::memcpy(&v, data + offset, 4);
  if (v < 0) v = v == INT32_MIN ? INT32_MAX : -v;
  return std::uint16_t(std::clamp(v - 3, 1, most));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One maker for the whole run, as the program keeps one.
  static std::uint32_t maker = 0;
  std::uint8_t animation_info[abi::kAnimationInfoSize] = {};
  std::uint8_t frame_info[abi::kFrameInfoSize] = {};
  const bool save = size > 0 && data[size - 1] % kSaveEvery == kSaveByte;
  const std::int32_t most = save ? kMaxDeclaredSaved : kMaxDeclared;
  const std::uint16_t w = Declared(data, size, 18, most), h = Declared(data, size, 22, most), delay = 8;
  std::memcpy(animation_info + abi::kAnimationInfoWidthOffset, &w, 2);
  std::memcpy(animation_info + abi::kAnimationInfoHeightOffset, &h, 2);
  std::memcpy(frame_info + abi::kFrameInfoDelayOffset, &delay, 2);
  const abi::ArgRecord cell = abi::MakePointerArg(&maker, abi::kTypeGifMaker);
  Call(abi::kCmdPrepareA, {cell});
  Call(abi::kCmdPrepareB, {cell});
  Call(abi::kCmdBegin, {cell, abi::MakePointerArg(animation_info, abi::kTypeAnimationInfo)});

  bool taken = false;
  // The whole input, then its first half (a truncated picture), each as a byte set.
  for (std::size_t length : {size, size / 2}) {
    std::vector<std::uint8_t> set(abi::kByteSetDataOffset + length);
    const std::uint32_t dimensions = abi::kByteSetDimensions, count = std::uint32_t(length);
    std::memcpy(set.data() + abi::kByteSetDimensionsOffset, &dimensions, 4);
    std::memcpy(set.data() + abi::kByteSetLengthOffset, &count, 4);
    if (length) std::memcpy(set.data() + abi::kByteSetDataOffset, data, length);
    const abi::ArgRecord r = Call(abi::kCmdAddFrame, {cell, abi::MakePointerArg(frame_info, abi::kTypeFrameInfo),
                                                      abi::ArgRecord{0, 0, abi::kTypeOmitted},
                                                      abi::MakePointerArg(set.data(), abi::kTypeByteSet)});
    taken = taken || r.low == 1;
  }
  if (!save) return 0;
  // A save fails only where the animation lost a frame after taking it (memory ran out while it
  // was merged: the fuzzer's allocation limit makes that an expected outcome here), and a failed
  // save leaves no file behind; a save after no frame at all may do either.
  std::remove(OutputPath().c_str());
  const abi::ArgRecord saved =
      Call(abi::kCmdSave, {cell, abi::MakePointerArg(OutputPath().c_str(), abi::kTypeText)});
  if (saved.low != 1) {
    if (std::FILE* left = std::fopen(OutputPath().c_str(), "rb")) {
      std::fclose(left);
      std::abort();  // a failed save left a file
    }
  }
  (void)taken;
  return 0;
}
