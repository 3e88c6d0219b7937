// One colour table for all frames of a style, so the frames are small palette PNGs and the GIF
// encoder later meets at most 256 colours.
#pragma once

#include <QImage>
#include <QRgb>
#include <vector>

namespace stylegen {

// Converts RGB32 frames to Indexed8 frames sharing one table of at most 256 colours. When the
// frames hold no more than 256 colours the conversion is exact; otherwise the most frequent colours
// are kept exactly and the rest are reduced by median cut. `exact` colours always stay exact.
std::vector<QImage> to_shared_palette(const std::vector<QImage>& frames, const std::vector<QRgb>& exact);

}  // namespace stylegen
