#include "composer/qr_import.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "qr/frame_check.h"
#include "qr/qr_reader.h"

namespace veldrin {
namespace {

constexpr int kQuietModules = 4;
constexpr double kCoverage = 0.8;      // the code with its quiet zone fills the picture
constexpr double kMinModulePx = 2.0;   // narrower modules are unlikely to scan
constexpr int kCheckMargin = 8;        // pixels read around the QR rectangle of a saved frame

}  // namespace

void ExamineImportedQr(const pictures::Picture* picture, Controls& controls, QrImportInfo* info, bool offer_crop) {
  *info = QrImportInfo{};
  if (!qr::Available()) return;
  if (picture == nullptr) return;
  const std::optional<pictures::Rendered> r = pictures::RenderPicture(*picture, 0xFFFFFF);
  if (!r) return;
  info->checked = true;
  info->width = r->width;
  info->height = r->height;
  const qr::Reading code = qr::Read(r->pixels.data(), r->width, r->height);
  if (!code.found) return;
  info->found = true;
  info->text = code.text;
  info->modules = code.modules();

  // The symbol's side: the longer side of its bounding box (the code may be turned a little).
  const auto b = code.bounds();
  const int side = std::max(b[2] - b[0], b[3] - b[1]);
  // Without a measured version, the quiet zone is taken as large as a version 1 code's.
  info->module_px = static_cast<double>(side) / (info->modules > 0 ? info->modules : 21);
  const int quiet = static_cast<int>(std::lround(kQuietModules * info->module_px));
  const int boxed = side + 2 * quiet;
  if (boxed >= kCoverage * r->width && boxed >= kCoverage * r->height) return;

  if (!offer_crop || !controls.AskQuestion(kCropQuestion)) return;
  info->cropped = true;
  info->left = (b[0] + b[2]) / 2 - boxed / 2;
  info->top = (b[1] + b[3]) / 2 - boxed / 2;
  info->width = boxed;
  info->height = boxed;
}

std::optional<pictures::Rendered> CroppedQrPicture(const pictures::Picture* picture, const QrImportInfo& info) {
  if (!info.cropped || info.width <= 0 || info.height <= 0) return std::nullopt;
  if (picture == nullptr) return std::nullopt;
  const std::optional<pictures::Rendered> whole = pictures::RenderPicture(*picture, 0xFFFFFF);
  if (!whole) return std::nullopt;
  pictures::Rendered out;
  out.width = info.width;
  out.height = info.height;
  out.is_icon = whole->is_icon;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0xFFFFFFFFu);
  for (int y = 0; y < out.height; ++y) {
    const int sy = info.top + y;
    if (sy < 0 || sy >= whole->height) continue;
    for (int x = 0; x < out.width; ++x) {
      const int sx = info.left + x;
      if (sx < 0 || sx >= whole->width) continue;
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          whole->pixels[static_cast<std::size_t>(sy) * whole->width + sx];
    }
  }
  return out;
}

std::string DensityWarning(const QrImportInfo& info, const QrRect& rect) {
  if (!info.found || info.modules <= 0 || info.width <= 0 || info.height <= 0) return {};
  const double scale = std::min(static_cast<double>(rect.width) / info.width,
                                static_cast<double>(rect.height) / info.height);
  const double px = info.module_px * scale;
  if (px >= kMinModulePx) return {};
  char p[32];
  std::snprintf(p, sizeof p, "%.1f", px);
  const std::string n = std::to_string(info.modules);
  return "二维码有 " + n + "×" + n + " 个模块，放入 " + std::to_string(rect.width) + "×" +
         std::to_string(rect.height) + " 区域后每个模块约 " + p +
         " 像素，可能无法扫码。请使用内容更短的二维码或换用较大的样式。";
}

void WarnAboutImportedQr(const QrImportInfo& info, Controls& controls, const std::optional<QrRect>& rect) {
  if (!info.checked) return;
  if (!info.found) {
    controls.ShowInformation(kNoCodeWarning);
    return;
  }
  if (!rect) return;
  if (const std::string warning = DensityWarning(info, *rect); !warning.empty())
    controls.ShowInformation(warning);
}

SavedCheck CheckSavedGif(const std::string& file, const QrImportInfo& info, const std::optional<QrRect>& rect,
                           int expected_frames) {
  SavedCheck check;
  if (!info.found || !rect) return check;
  const auto start = std::chrono::steady_clock::now();
  check.ran = true;
  check.text = info.text;
  const qr::Region region{rect->left - kCheckMargin, rect->top - kCheckMargin,
                          rect->width + 2 * kCheckMargin, rect->height + 2 * kCheckMargin};
  const qr::GifCheck result = qr::CheckGif(file, region, info.text);
  check.frames = static_cast<int>(result.frames.size());
  check.read = result.ok_frames();
  check.failed = result.failed_frames();
  for (int n = check.frames + 1; n <= expected_frames; ++n) check.failed.push_back(n);
  check.frames = std::max(check.frames, expected_frames);
  check.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return check;
}

std::string SavedCheckNote(const SavedCheck& check) {
  if (!check.ran || check.failed.empty()) return {};
  std::string list;
  for (int n : check.failed) list += (list.empty() ? "" : "、") + std::to_string(n);
  return "注意：第 " + list + " 帧的二维码无法识别。";
}

}  // namespace veldrin
