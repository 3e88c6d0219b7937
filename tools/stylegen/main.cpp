// stylegen: renders the frames of Veldrin's three fingerprint animation styles.
//
//   stylegen --out DIR [--only N]            writes DIR/1/01.png ... DIR/3/NN.png
//   stylegen --contact-sheet FILE [--qr PNG]  writes the first frame of each style side by side
//
// Output is deterministic: the same source and libraries give byte-identical files.
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "palette.h"
#include "styles.h"

namespace {

// The fonts are taken from these fixed paths only; a missing or unreadable file stops the run
// through fail before any frame is rendered.
constexpr const char* kRegularFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kBoldFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

// Every error ends the process with status 2, the same status usage returns, so no caller goes on
// after calling it.
void fail(const QString& message) {
  std::fprintf(stderr, "stylegen: %s\n", message.toUtf8().constData());
  std::exit(2);
}

// Pins the CJK font by file, so that no other installed font can stand in for it.
QString load_family(const char* path) {
  // Existence is checked first so that a missing file gets the install hint rather than the
  // generic load error below.
  if (!QFileInfo::exists(QString::fromUtf8(path)))
    fail(QStringLiteral("font file missing: %1 (install the Debian package fonts-noto-cjk)").arg(QString::fromUtf8(path)));
  const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
  if (id < 0) fail(QStringLiteral("cannot load font file %1").arg(QString::fromUtf8(path)));
  // A collection file can register several families; one ending in " SC" is preferred, otherwise
  // the first one is used, and a file with no family stops the run.
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  for (const QString& f : families)
    if (f.endsWith(QStringLiteral(" SC"))) return f;
  if (families.isEmpty()) fail(QStringLiteral("font file %1 holds no family").arg(QString::fromUtf8(path)));
  return families.first();
}

// Encodes into memory so that write_file gets the whole file at once and write_style can add up
// the encoded sizes.
QByteArray png_bytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(0);  // zlib level 9
  if (!writer.write(image)) fail(QStringLiteral("cannot encode a PNG: %1").arg(writer.errorString()));
  return bytes;
}

void write_file(const QString& path, const QByteArray& bytes) {
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves any earlier frame in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// Turns a zero-based index into a one-based name at least two digits wide: 0 gives "01.png", 11
// gives "12.png", 99 gives "100.png".
QString frame_name(int index) { return QStringLiteral("%1.png").arg(index + 1, 2, 10, QLatin1Char('0')); }

void write_style(const QString& out, int style, const stylegen::Fonts& fonts) {
  const std::vector<QImage> indexed = stylegen::to_shared_palette(stylegen::render_style(style, fonts), {qRgb(255, 255, 255)});
  const QString dir = QStringLiteral("%1/%2").arg(out).arg(style);
  if (!QDir().mkpath(dir)) fail(QStringLiteral("cannot create %1").arg(dir));
  qint64 total = 0;
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    const QByteArray bytes = png_bytes(indexed[i]);
    write_file(dir + QLatin1Char('/') + frame_name(static_cast<int>(i)), bytes);
    total += bytes.size();
  }
  // Every file in a style directory is taken for a frame: drop frames left over from a longer run,
  // and warn about anything else.
  for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    bool numbered = false;
    // A name counts as a frame only if it reads back from its own number: "07.png" gives 7 and
    // frame_name(6) is "07.png", but "7.png" gives the same 7 and does not match, so it is warned
    // about.
    const int n = entry.completeBaseName().toInt(&numbered);
    if (entry.suffix() == QLatin1String("png") && numbered && entry.fileName() == frame_name(n - 1)) {
      // After a 12-frame run, a "13.png" left by a longer run is removed here, while "01.png" to
      // "12.png" were just rewritten.
      if (n > static_cast<int>(indexed.size()) && !QFile::remove(entry.filePath()))
        fail(QStringLiteral("cannot remove the old frame %1").arg(entry.filePath()));
    } else {
      std::fprintf(stderr, "stylegen: warning: %s is not a frame but would be shown as one\n", entry.filePath().toUtf8().constData());
    }
  }
  // The size and colour count printed come from the first frame only.
  const QImage& first = indexed.front();
  std::printf("style %d: %zu frames of %d x %d, %d colours, %lld bytes\n", style, indexed.size(), first.width(), first.height(),
              static_cast<int>(first.colorCount()), static_cast<long long>(total));
}

void write_contact_sheet(const QString& path, const QString& qr_path, const stylegen::Fonts& fonts) {
  QImage qr;
  if (!qr_path.isEmpty() && !qr.load(qr_path)) fail(QStringLiteral("cannot read the QR picture %1").arg(qr_path));
  constexpr int kPad = 24, kLabel = 30;
  std::vector<QImage> firsts;
  int width = 0, height = kPad;
  for (int style = 1; style <= 3; ++style) {
    const std::vector<QImage> frames = stylegen::to_shared_palette(stylegen::render_style(style, fonts), {qRgb(255, 255, 255)});
    firsts.push_back(frames.front().convertToFormat(QImage::Format_RGB32));
    // With a QR picture, each row holds the frame and the composed copy. For example, a 300-pixel
    // frame gives 24 + 2 × (300 + 24) = 672 pixels of width.
    const int columns = qr.isNull() ? 1 : 2;
    width = std::max(width, kPad + columns * (firsts.back().width() + kPad));
    // Each style adds a label strip, its frame and a gap to the height, which starts at one kPad
    // for the top margin.
    height += kLabel + firsts.back().height() + kPad;
  }
  QImage sheet(width, height, QImage::Format_RGB32);
  sheet.fill(QColor(0x5A, 0x5F, 0x66));
  QPainter p(&sheet);
  QFont label(fonts.regular);
  label.setPixelSize(16);
  p.setFont(label);
  int y = kPad;
  const char* names[] = {"样式一", "样式二", "样式三"};
  for (int style = 1; style <= 3; ++style) {
    const stylegen::StyleInfo& info = stylegen::style_infos()[style - 1];
    const QImage& frame = firsts[style - 1];
    p.setPen(Qt::white);
    // The baseline at y + 20 keeps the 16-pixel text inside the 30-pixel label strip drawn above
    // the frame.
    p.drawText(QPointF(kPad, y + 20), QStringLiteral("%1   %2 × %3   %4 帧 × 0.08 秒   二维码 (%5, %6, %7, %8)")
                                          .arg(QString::fromUtf8(names[style - 1]))
                                          .arg(info.width).arg(info.height).arg(info.frames)
                                          .arg(info.qr.x()).arg(info.qr.y()).arg(info.qr.width()).arg(info.qr.height()));
    y += kLabel;
    p.drawImage(kPad, y, frame);
    if (!qr.isNull()) {
      // As the program composes it: the area that ends up in the GIF, with the QR code stretched in.
      QImage composed = frame.copy(0, 0, info.width - 5, info.height - 5);
      QPainter c(&composed);
      c.setRenderHint(QPainter::SmoothPixmapTransform);
      // Drawing into a rectangle stretches the QR picture to the style's QR area, and the smooth
      // hint set above blends the scaled pixels.
      c.drawImage(info.qr, qr);
      c.end();
      p.drawImage(2 * kPad + frame.width(), y, composed);
    }
    y += frame.height() + kPad;
  }
  p.end();
  // The result is not checked here; if the folder cannot be made, write_file reports the failure.
  QDir().mkpath(QFileInfo(path).absolutePath());
  write_file(path, png_bytes(sheet));
  std::printf("contact sheet: %s\n", path.toUtf8().constData());
}

int usage() {
  std::fprintf(stderr,
               "usage: stylegen --out DIR [--only N]\n"
               "       stylegen --contact-sheet FILE [--qr QR.png]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Off-screen always: no display is needed, and text renders the same wherever it runs.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform is chosen when the application is built, so the variable must be set before this
  // line. Font loading and painting below also need the application to exist.
  QGuiApplication app(argc, argv);

  QString out, sheet, qr;
  int only = 0;
  // The arguments are read through the application, after it has taken out any options of its own.
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    // An option given last with no value falls through to usage.
    const bool has_value = i + 1 < args.size();
    if (a == QLatin1String("--out") && has_value) out = args[++i];
    else if (a == QLatin1String("--contact-sheet") && has_value) sheet = args[++i];
    else if (a == QLatin1String("--qr") && has_value) qr = args[++i];
    else if (a == QLatin1String("--only") && has_value) {
      bool ok = false;
      only = args[++i].toInt(&ok);
      if (!ok || only < 1 || only > 3) return usage();
    } else {
      return usage();
    }
  }
  // At least one of --out and --contact-sheet is needed; --only or --qr alone is a usage error.
  if (out.isEmpty() && sheet.isEmpty()) return usage();

  // Fonts are loaded only once the arguments are accepted, so a usage error never depends on the
  // font files.
  const stylegen::Fonts fonts{load_family(kRegularFont), load_family(kBoldFont)};
  // An `only` of 0 (no --only given) writes all three styles.
  if (!out.isEmpty())
    for (int style = 1; style <= 3; ++style)
      if (only == 0 || only == style) write_style(out, style, fonts);
  if (!sheet.isEmpty()) write_contact_sheet(sheet, qr, fonts);
  return 0;
}
