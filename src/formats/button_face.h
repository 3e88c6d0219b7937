// The desktop's button-face colour (0x00RRGGBB): the canvas background, the window's face and
// what the GIF component shows where no frame has drawn. The same value on every desktop, so
// that the output does not depend on the theme.
#pragma once

#include <cstdint>

namespace veldrin {

inline constexpr std::uint32_t kButtonFace = 0xF0F0F0;

}  // namespace veldrin
