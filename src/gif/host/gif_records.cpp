#include <cstdlib>
#include <cstring>
#include <new>

#include "gif/host/gif_component.h"

namespace veldrin {
namespace {

std::uint8_t* AllocateZeroed(std::size_t size) {
  void* p = std::calloc(1, size);
  if (!p) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

// Releases the text a record refers to at `offset`, when that reference is not 0. The field is
// 32 bits wide, so it can hold an address only on a 32-bit build; on a 64-bit build the component
// never stores one there and there is nothing to release.
void ReleaseTextRef([[maybe_unused]] std::uint8_t* record, [[maybe_unused]] std::size_t offset) {
  if constexpr (sizeof(void*) == 4) {
    void* text = nullptr;
    std::memcpy(&text, record + offset, sizeof text);
    std::free(text);
  }
}

void StoreLow16(std::uint8_t* record, std::size_t offset, std::int32_t value) {
  const std::uint16_t low = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
  std::memcpy(record + offset, &low, 2);
}

std::uint8_t* NewAnimationInfo() {
  std::uint8_t* record = AllocateZeroed(gifabi::kAnimationInfoSize);
  const std::uint32_t setting = gifabi::kAnimationInfoSetting;
  std::memcpy(record + gifabi::kAnimationInfoSettingOffset, &setting, 4);
  return record;
}

std::uint8_t* NewFrameInfo() {
  std::uint8_t* record = AllocateZeroed(gifabi::kFrameInfoSize);
  const std::uint32_t delay = gifabi::kFrameInfoInitialDelay;
  std::memcpy(record + gifabi::kFrameInfoDelayOffset, &delay, 4);
  return record;
}

}  // namespace

// A failed request ends the program (the fatal report), so a partly made set is never used.
GifRecords::GifRecords()
    : gif_maker(reinterpret_cast<std::uint32_t*>(AllocateZeroed(gifabi::kGifMakerSize))),
      animation_info(NewAnimationInfo()),
      frame_info(NewFrameInfo()) {}

GifRecords::~GifRecords() {
  std::free(gif_maker);
  ReleaseTextRef(animation_info, gifabi::kAnimationInfoTextRef);
  std::free(animation_info);
  ReleaseTextRef(frame_info, gifabi::kFrameInfoTextRef);
  std::free(frame_info);
}

void GifRecords::SetDeclaredSize(std::int32_t width, std::int32_t height) {
  StoreLow16(animation_info, gifabi::kAnimationInfoWidthOffset, width);
  StoreLow16(animation_info, gifabi::kAnimationInfoHeightOffset, height);
  const std::uint32_t setting = gifabi::kAnimationInfoSetting;
  std::memcpy(animation_info + gifabi::kAnimationInfoSettingOffset, &setting, 4);
}

void GifRecords::SetFrameDelay(std::int32_t delay) { StoreLow16(frame_info, gifabi::kFrameInfoDelayOffset, delay); }

}  // namespace veldrin
