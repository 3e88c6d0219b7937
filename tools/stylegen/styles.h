// The three fingerprint animation styles.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

namespace stylegen {

struct Fonts {
  QString regular;  // family names registered from the pinned font files
  QString bold;
};

struct StyleInfo {
  int number;
  int width, height;  // every frame's size; the first frame's size becomes the canvas size
  int frames;
  QRect qr;           // where the program stretches the QR code picture
};

// The QR rectangle grown by this margin (clipped to the frame) stays plain white on every frame.
inline constexpr int kQrMargin = 8;

const std::vector<StyleInfo>& style_infos();

// Renders every frame of `style` (1..3) as RGB32 images, in animation order.
std::vector<QImage> render_style(int style, const Fonts& fonts);

}  // namespace stylegen
