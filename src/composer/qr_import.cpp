#include "composer/qr_import.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "composer/printable_text.h"
#include "qr/code_geometry.h"
#include "qr/frame_check.h"
#include "qr/qr_reader.h"

namespace veldrin {
namespace {

constexpr int kQuietModules = 4;
constexpr double kCoverage = 0.8;      // the code with its quiet zone fills the picture
constexpr std::size_t kToolTipCharacters = 180;  // a longer text is cut in the tooltip
constexpr std::size_t kToolTipLine = 60;         // characters of the text per tooltip line
// The largest part of a reduced copy's picture taken at full size (4 bytes a pixel), for the
// code's square: a square larger than 6144 pixels is measured on the copy and scaled up.
constexpr std::uint64_t kPartPixels = 6144ull * 6144;

// The code's square measured on a reduced copy's picture at full size: the part around the
// corners found on the copy (scale_x, scale_y: full size per pixel of the copy) is decoded again,
// and the square measured there, from the corners scaled up or, failing that, read again in
// the part. nullopt when it cannot be measured.
std::optional<qr::CodeSquare> MeasureAtFullSize(const pictures::Picture& reduced, const qr::Reading& code,
                                                double scale_x, double scale_y) {
  std::array<qr::Point, 4> corners = code.corners;
  for (qr::Point& p : corners) {
    p.x = (p.x + 0.5) * scale_x - 0.5;
    p.y = (p.y + 0.5) * scale_y - 0.5;
  }
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const qr::Point& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const int modules = code.modules() > 0 ? code.modules() : 21;
  // The quiet zone, two modules more, and the copy's own blur.
  const double margin = (kQuietModules + 2) * std::max(x1 - x0, y1 - y0) / modules + 2 * std::max(scale_x, scale_y);
  const int left = static_cast<int>(std::floor(x0 - margin)), top = static_cast<int>(std::floor(y0 - margin));
  const int right = static_cast<int>(std::ceil(x1 + margin)), bottom = static_cast<int>(std::ceil(y1 + margin));
  const std::optional<pictures::Rendered> part =
      pictures::DecodePart(reduced, left, top, right - left, bottom - top, kPartPixels);
  if (!part) return std::nullopt;
  const int part_left = std::max(0, left), part_top = std::max(0, top);
  for (qr::Point& p : corners) p.x -= part_left, p.y -= part_top;
  std::optional<qr::CodeSquare> square =
      qr::MeasureCodeSquare(part->pixels.data(), part->width, part->height, corners, code.modules());
  if (!square) {
    const qr::Reading again = qr::Read(part->pixels.data(), part->width, part->height);
    if (!again.found) return std::nullopt;
    square = qr::MeasureCodeSquare(part->pixels.data(), part->width, part->height, again.corners, again.modules());
    if (!square) return std::nullopt;
  }
  // Back in the picture's coordinates. The part holds the whole square (or ends where the
  // picture does), so the light quiet zone's bounds are the same as on the whole picture.
  square->left += part_left;
  square->top += part_top;
  square->light_left += part_left;
  square->light_top += part_top;
  square->light_right += part_left;
  square->light_bottom += part_top;
  return square;
}

}  // namespace

void ExamineImportedQr(const pictures::Picture* picture, Controls& controls, QrImportInfo* info, bool offer_crop) {
  *info = QrImportInfo{};
  if (!qr::Available()) return;
  if (picture == nullptr) return;
  const std::optional<pictures::Rendered> r = pictures::RenderPicture(*picture, 0xFFFFFF);
  if (!r) return;
  info->checked = true;
  // A picture too large to hold whole is looked at on its reduced copy; the square is measured,
  // and kept, in the picture's own pixels at full size.
  const bool reduced = picture->source_width > 0 && picture->source;
  const int full_width = reduced ? picture->source_width : r->width;
  const int full_height = reduced ? picture->source_height : r->height;
  const double scale_x = static_cast<double>(full_width) / r->width;
  const double scale_y = static_cast<double>(full_height) / r->height;
  info->width = full_width;
  info->height = full_height;
  const qr::Reading code = qr::Read(r->pixels.data(), r->width, r->height);
  if (!code.found) return;
  info->found = true;
  info->text = code.text;
  info->modules = code.modules();

  // The code's square with its quiet zone, measured on the picture's own pixels; the reader's
  // corners only seed it. Where it cannot be measured (a code turned by an odd angle), the square
  // around the corners stands in: the longer side of their bounding box, and a quiet zone as
  // large as a version 1 code's when the version is unknown.
  int left = 0, top = 0, boxed = 0;
  int light_left = 0, light_top = 0, light_right = full_width, light_bottom = full_height;
  std::optional<qr::CodeSquare> measured =
      qr::MeasureCodeSquare(r->pixels.data(), r->width, r->height, code.corners, code.modules());
  if (reduced) {
    // Measured on the copy, scaled up: enough to tell a code that fills the picture. A square
    // that may be cropped is measured again at full size, where it can be.
    if (measured) {
      const auto up = [](int v, double s) { return static_cast<int>(std::lround(v * s)); };
      measured->size = up(measured->size, std::max(scale_x, scale_y));
      measured->module_px *= std::max(scale_x, scale_y);
      measured->left = up(measured->left, scale_x);
      measured->top = up(measured->top, scale_y);
      measured->light_left = up(measured->light_left, scale_x);
      measured->light_top = up(measured->light_top, scale_y);
      measured->light_right = std::min(full_width, up(measured->light_right, scale_x));
      measured->light_bottom = std::min(full_height, up(measured->light_bottom, scale_y));
    }
    const bool fills = measured && measured->size >= kCoverage * full_width && measured->size >= kCoverage * full_height;
    if (!fills) {
      if (std::optional<qr::CodeSquare> exact = MeasureAtFullSize(*picture, code, scale_x, scale_y)) measured = exact;
    }
  }
  if (const std::optional<qr::CodeSquare>& square = measured) {
    info->modules = square->modules;
    info->module_px = square->module_px;
    left = square->left;
    top = square->top;
    boxed = square->size;
    light_left = square->light_left;
    light_top = square->light_top;
    light_right = square->light_right;
    light_bottom = square->light_bottom;
  } else {
    auto b = code.bounds();
    if (reduced) {
      b[0] = static_cast<int>(std::floor(b[0] * scale_x)), b[2] = static_cast<int>(std::ceil(b[2] * scale_x));
      b[1] = static_cast<int>(std::floor(b[1] * scale_y)), b[3] = static_cast<int>(std::ceil(b[3] * scale_y));
    }
    const int side = std::max(b[2] - b[0], b[3] - b[1]);
    info->module_px = static_cast<double>(side) / (info->modules > 0 ? info->modules : 21);
    const int quiet = static_cast<int>(std::lround(kQuietModules * info->module_px));
    boxed = side + 2 * quiet;
    left = (b[0] + b[2]) / 2 - boxed / 2;
    top = (b[1] + b[3]) / 2 - boxed / 2;
  }
  if (boxed >= kCoverage * full_width && boxed >= kCoverage * full_height) return;

  if (!offer_crop) return;
  // The preview shows the copy: the square is drawn in its pixels, and the box leaves it in sight.
  const Controls::CanvasRegion outlined =
      DrawCropPreview(controls.canvas(), *r, static_cast<int>(std::lround(left / scale_x)),
                      static_cast<int>(std::lround(top / scale_y)), static_cast<int>(std::lround(boxed / scale_x)));
  const bool crop = controls.AskQuestionYesByDefaultBeside(Controls::Question::CropToCode, kCropQuestion, outlined);
  controls.canvas().Clear();
  if (!crop) return;
  info->cropped = true;
  info->left = left;
  info->top = top;
  info->width = boxed;
  info->height = boxed;
  info->light_left = light_left;
  info->light_top = light_top;
  info->light_right = light_right;
  info->light_bottom = light_bottom;
}

Controls::CanvasRegion DrawCropPreview(Canvas& canvas, const pictures::Rendered& picture, int left, int top, int size) {
  canvas.Clear();
  const int area_w = canvas.area_width(), area_h = canvas.area_height();
  if (picture.width <= 0 || picture.height <= 0 || area_w <= 0 || area_h <= 0) return {};
  const double scale = std::min({1.0, static_cast<double>(area_w) / picture.width,
                                 static_cast<double>(area_h) / picture.height});
  const int w = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
  std::optional<PreparedPicture> shown = Canvas::PrepareRendered(picture, w, h);
  if (!shown) return {};
  // The square in the shown picture's pixels, kept inside it so that every side is seen.
  const auto at = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
  const int x0 = std::clamp(at(left), 0, w - 1), y0 = std::clamp(at(top), 0, h - 1);
  const int x1 = std::clamp(at(left + size), x0 + 1, w), y1 = std::clamp(at(top + size), y0 + 1, h);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const bool edge = x < x0 + kCropOutlineWidth || x >= x1 - kCropOutlineWidth || y < y0 + kCropOutlineWidth ||
                        y >= y1 - kCropOutlineWidth;
      if (edge) shown->pixels[static_cast<std::size_t>(y) * w + x] = kCropOutline;
    }
  }
  canvas.DrawPrepared(*shown, (area_w - w) / 2, (area_h - h) / 2);
  return {(area_w - w) / 2 + x0, (area_h - h) / 2 + y0, x1 - x0, y1 - y0};
}

std::optional<pictures::Rendered> CroppedQrPicture(const pictures::Picture* picture, const QrImportInfo& info) {
  if (!info.cropped || info.width <= 0 || info.height <= 0) return std::nullopt;
  if (picture == nullptr) return std::nullopt;
  // The picture's pixels where they are the code and its light quiet zone; white elsewhere. Of a
  // reduced copy's picture only that part is decoded again, at full size.
  const bool reduced = picture->source_width > 0 && picture->source;
  int x0 = std::max(std::max(0, info.light_left), info.left), y0 = std::max(std::max(0, info.light_top), info.top);
  int x1 = std::min(info.light_right, info.left + info.width), y1 = std::min(info.light_bottom, info.top + info.height);
  std::optional<pictures::Rendered> whole;
  int whole_left = 0, whole_top = 0;
  if (reduced) {
    whole = pictures::DecodePart(*picture, x0, y0, x1 - x0, y1 - y0, kPartPixels);
    whole_left = std::max(0, x0);
    whole_top = std::max(0, y0);
  } else {
    whole = pictures::RenderPicture(*picture, 0xFFFFFF);
  }
  if (!whole) return std::nullopt;
  pictures::Rendered out;
  out.width = info.width;
  out.height = info.height;
  out.is_icon = whole->is_icon;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0xFFFFFFFFu);
  x0 = std::max(x0, whole_left), y0 = std::max(y0, whole_top);
  x1 = std::min(x1, whole_left + whole->width), y1 = std::min(y1, whole_top + whole->height);
  for (int y = 0; y < out.height; ++y) {
    const int sy = info.top + y;
    if (sy < y0 || sy >= y1) continue;
    for (int x = 0; x < out.width; ++x) {
      const int sx = info.left + x;
      if (sx < x0 || sx >= x1) continue;
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          whole->pixels[static_cast<std::size_t>(sy - whole_top) * whole->width + (sx - whole_left)];
    }
  }
  return out;
}

void DrawQrPicture(Canvas& canvas, const pictures::Picture* qr, const std::optional<pictures::Rendered>& cropped,
                   const QrRect& rect) {
  if (cropped)
    canvas.DrawRendered(*cropped, rect.left, rect.top, rect.width, rect.height);
  else
    canvas.DrawPicture(qr, rect.left, rect.top, rect.width, rect.height);
}

StyleVerdict ReadInStyle(const QrImportInfo& info, const pictures::Picture* frame, const pictures::Picture* qr,
                         const std::optional<pictures::Rendered>& cropped, const QrRect& rect,
                         int canvas_width, int canvas_height) {
  if (!info.found || !qr::Available() || qr == nullptr) return StyleVerdict::NotChecked;
  Canvas canvas(canvas_width, canvas_height);
  canvas.DrawPicture(frame, 0, 0);
  DrawQrPicture(canvas, qr, cropped, rect);
  const std::uint32_t* pixels = canvas.pixels();
  const int w = canvas.stored_width(), h = canvas.stored_height();
  if (pixels == nullptr || w <= 0 || h <= 0) return StyleVerdict::NotChecked;
  // As the read-back reads a saved frame: the whole frame, as a phone's camera sees it.
  if (!qr::ReadUntil(pixels, w, h, w, info.text).Reads(info.text)) return StyleVerdict::DoesNotRead;
  // A chat program's thumbnail: the whole frame averaged down to half its size.
  int hw = 0, hh = 0;
  const std::vector<std::uint32_t> half = qr::HalfSize(pixels, w, h, w, &hw, &hh);
  return qr::ReadUntil(half.data(), hw, hh, hw, info.text).Reads(info.text) ? StyleVerdict::Reads
                                                                              : StyleVerdict::NotAtHalfSize;
}

std::string StyleWarning(const QrImportInfo& info, StyleVerdict verdict, const QrRect& rect) {
  if (verdict == StyleVerdict::NotAtHalfSize) return kShrinkWarning;
  if (verdict != StyleVerdict::DoesNotRead) return {};
  std::string text = kUnreadableInStyleWarning;
  if (info.modules > 0 && info.width > 0 && info.height > 0) {
    const double scale = std::min(static_cast<double>(rect.width) / info.width,
                                  static_cast<double>(rect.height) / info.height);
    char p[32];
    std::snprintf(p, sizeof p, "%.1f", info.module_px * scale);
    const std::string n = std::to_string(info.modules);
    text += "\n二维码有 " + n + "×" + n + " 个模块，放入 " + std::to_string(rect.width) + "×" +
            std::to_string(rect.height) + " 区域后每个模块约 " + p + " 像素。";
  }
  return text;
}

void WarnAboutImportedQr(const QrImportInfo& info, Controls& controls, StyleVerdict verdict,
                         const std::optional<QrRect>& rect) {
  if (!info.checked) return;
  if (!info.found) {
    controls.ShowInformation(kNoCodeWarning);
    return;
  }
  if (!rect) return;
  if (const std::string warning = StyleWarning(info, verdict, *rect); !warning.empty())
    controls.ShowInformation(warning);
}

std::string CodeContentToolTip(const QrImportInfo& info) {
  if (!info.found) return {};
  // A tooltip does not wrap plain text: a long address is broken into lines here.
  const std::string shown = ShortDisplayText(info.text, kToolTipCharacters);
  std::string tip = kCodeContentToolTip;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80;
    if (starts_character && characters++ == kToolTipLine) {
      tip += '\n';
      characters = 1;
    }
    tip += shown[i];
  }
  return tip;
}

SavedCheck CheckSavedGif(const std::string& file, const QrImportInfo& info, const std::optional<QrRect>& rect,
                           int expected_frames, int written) {
  SavedCheck check;
  if (!info.found || !rect) return check;
  const auto start = std::chrono::steady_clock::now();
  check.ran = true;
  check.text = info.text;
  // The whole frame, as a phone's camera (and zbarimg or ZXingReader) sees it: a reader may read
  // the code's square alone where it does not read the frame, and the other way round.
  const qr::GifCheck result = written >= 0 ? qr::CheckGif(written, std::nullopt, info.text, {}, /*all_readers=*/false)
                                            : qr::CheckGif(file, std::nullopt, info.text, {}, /*all_readers=*/false);
  check.checked = result.checked;
  check.read = result.ok_frames();
  check.failed = result.failed_frames();
  check.frames = std::max(result.checked, expected_frames);
  if (result.unchecked_from > 0) {
    check.unchecked_from = result.unchecked_from;
    check.unchecked_note = UncheckedNote(result);
  } else {
    // A file that ends before its frames do lacks them.
    for (int n = result.checked + 1; n <= expected_frames; ++n) check.failed.push_back(n);
  }
  check.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return check;
}

std::string UncheckedNote(const qr::GifCheck& check) {
  if (check.unchecked_from <= 0) return {};
  std::string why;
  switch (check.unchecked_by) {
    case qr::GifCheck::Budget::Compared:
      why = "要比较的像素超过上限";
      break;
    case qr::GifCheck::Budget::FileWork: why = "读取这些帧的计算量超过上限"; break;
    case qr::GifCheck::Budget::Read:
    case qr::GifCheck::Budget::None:
      why = "要识别的像素超过上限";
      break;
  }
  return "第 " + std::to_string(check.unchecked_from) + " 帧起未检查：" + why + "。";
}

std::string SavedCheckNote(const SavedCheck& check) {
  if (!check.ran) return {};
  std::string note;
  if (!check.failed.empty()) {
    std::string list;
    for (int n : check.failed) list += (list.empty() ? "" : "、") + std::to_string(n);
    note = "注意：第 " + list + " 帧的二维码无法识别。";
  }
  if (!check.unchecked_note.empty()) note += (note.empty() ? "" : "\n") + check.unchecked_note;
  return note;
}

}  // namespace veldrin
