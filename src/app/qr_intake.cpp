#include "app/qr_intake.h"

#include <memory>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/text_qr_dialog.h"
#include "composer/handlers.h"
#include "composer/style_catalogue.h"

namespace veldrin::app {
namespace {

// The full path of `path` when it names a file (not a folder, links followed).
std::optional<QString> ExistingFile(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) return std::nullopt;
  return QDir::cleanPath(info.absoluteFilePath());
}

// A local file named by `text`: a file:// URL or a full path, alone on its line.
std::optional<QString> FileNamedBy(const QString& raw) {
  const QString text = raw.trimmed();
  if (text.isEmpty() || text.contains(QLatin1Char('\n'))) return std::nullopt;
  QString path;
  if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
    const QUrl url(text);
    if (!url.isLocalFile()) return std::nullopt;
    path = url.toLocalFile();
  } else if (QDir::isAbsolutePath(text)) {
    path = text;
  } else {
    return std::nullopt;
  }
  return ExistingFile(path);
}

// The QR rectangle of the style shown now; the largest of the styles when none is chosen.
QrRect RectForCode(MainWindow& window) {
  if (const auto rect = StyleRect(window.style_index())) return *rect;
  QrRect largest{0, 0, 0, 0};
  for (int style = 1; style <= 3; ++style)
    if (const auto r = StyleRect(style); r && r->width * r->height > largest.width * largest.height)
      largest = *r;
  return largest;
}

bool droppable(const QMimeData* data) {
  if (data == nullptr) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return ReadIncoming(data, false).kind != Incoming::Kind::None;
}

}  // namespace

Incoming ReadIncoming(const QMimeData* data, bool fetch) {
  Incoming in;
  if (data == nullptr) return in;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      if (auto path = ExistingFile(url.toLocalFile())) {
        in.kind = Incoming::Kind::File;
        in.path = *path;
        return in;
      }
    }
  }
  if (data->hasImage()) {
    if (!fetch) {
      in.kind = Incoming::Kind::Image;
      return in;
    }
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull()) {
      in.kind = Incoming::Kind::Image;
      in.image = image;
      return in;
    }
  }
  if (data->hasText()) {
    if (auto path = FileNamedBy(data->text())) {
      in.kind = Incoming::Kind::File;
      in.path = *path;
    }
  }
  return in;
}

QrIntake::QrIntake(MainWindow& window, SharedState& state)
    : QObject(&window), window_(window), state_(state) {
  window_.import_button()->setToolTip(QString::fromUtf8(kImportToolTip));

  paste_action_ = new QAction(QStringLiteral("粘贴二维码图片"), this);
  paste_action_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
  paste_action_->setShortcutContext(Qt::WindowShortcut);
  connect(paste_action_, &QAction::triggered, this, &QrIntake::Paste);
  text_action_ = new QAction(QStringLiteral("由文字生成二维码…"), this);
  text_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  text_action_->setShortcutContext(Qt::WindowShortcut);
  connect(text_action_, &QAction::triggered, this, &QrIntake::MakeFromText);
  // Actions of the window itself: their shortcuts work wherever the focus is in the window
  // (except inside the interval box, which pastes text as edit boxes do).
  window_.addAction(paste_action_);
  window_.addAction(text_action_);

  QWidget* canvas = window_.canvas_widget();
  canvas->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(canvas, &QWidget::customContextMenuRequested, this, [this, canvas](const QPoint& at) {
    if (generating()) return;
    std::unique_ptr<QMenu> menu(MakeCanvasMenu(canvas));
    menu->exec(canvas->mapToGlobal(at));
  });

  // Drops anywhere on the window, the banner's web view included: the drag events of every
  // widget of the window pass through here first.
  window_.setAcceptDrops(true);
  qApp->installEventFilter(this);
}

QrIntake::~QrIntake() {
  if (qApp) qApp->removeEventFilter(this);
  for (const QString& file : written_) QFile::remove(file);
}

QString QrIntake::CacheFolder() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

bool QrIntake::generating() const {
  return window_.gone() || !window_.generate_button()->isEnabled();
}

bool QrIntake::InWindow(QObject* object) const {
  if (!object->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(object);
  return widget == &window_ || window_.isAncestorOf(widget);
}

QMenu* QrIntake::MakeCanvasMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(paste_action_);
  menu->addAction(text_action_);
  return menu;
}

void QrIntake::Paste() {
  if (generating()) return;
  if (!CheckStyleChosen(state_, window_)) return;
  Take(ReadIncoming(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard), true), kNothingPasted);
}

void QrIntake::Drop(const QMimeData* data) {
  if (generating()) return;
  // The drag source waits until the drop event returns: the import, with its questions and
  // messages, runs right after it.
  Incoming in = ReadIncoming(data, true);
  QMetaObject::invokeMethod(this, [this, in = std::move(in)] {
    if (generating()) return;
    if (!CheckStyleChosen(state_, window_)) return;
    Take(in, kNothingDropped);
  }, Qt::QueuedConnection);
}

void QrIntake::Take(const Incoming& in, const char* nothing_message) {
  QString path;
  switch (in.kind) {
    case Incoming::Kind::None:
      window_.ShowInformation(nothing_message);
      return;
    case Incoming::Kind::File:
      path = in.path;
      break;
    case Incoming::Kind::Image: {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      if (!in.image.save(&buffer, "PNG")) {
        window_.ShowInformation(nothing_message);
        return;
      }
      QString error;
      path = WriteCacheFile(png, "pasted", &error);
      if (path.isEmpty()) {
        window_.ShowInformation(error.toStdString());
        return;
      }
      break;
    }
  }
  // A paste or drop that brings no readable picture keeps the code already imported.
  ImportOfferedQrFile(state_, window_, path.toStdString());
}

QString QrIntake::WriteCacheFile(const QByteArray& png, const char* prefix, QString* error) {
  const QString dir = CacheFolder();
  const auto fail = [&] {
    *error = QStringLiteral("不能在缓存文件夹中保存图片：%1").arg(dir.isEmpty() ? QStringLiteral("（没有缓存文件夹）") : dir);
    return QString();
  };
  if (dir.isEmpty() || !QDir().mkpath(dir)) return fail();
  QTemporaryFile file(dir + QLatin1Char('/') + QLatin1String(prefix) + QStringLiteral("-XXXXXX.png"));
  file.setAutoRemove(false);
  if (!file.open()) return fail();
  const QString name = QDir::cleanPath(QFileInfo(file.fileName()).absoluteFilePath());
  if (file.write(png) != png.size() || !file.flush()) {
    file.close();
    QFile::remove(name);
    return fail();
  }
  file.close();
  written_ << name;
  return name;
}

std::string QrIntake::MakeCodeFile(const std::string& text, qr::EcLevel level, QString* written) {
  QrRect rect{};
  try {
    rect = RectForCode(window_);
  } catch (const WindowGone&) {
    return {};
  }
  const qr::CodeResult made = qr::MakeCode(text, level, rect.width, rect.height);
  if (made.error != qr::CodeError::None)
    return qr::CodeErrorMessage(made, text, level, rect.width, rect.height);
  const std::vector<std::uint8_t> png = qr::EncodePng(*made.picture);
  QString error;
  const QString path = png.empty() ? QString()
                                   : WriteCacheFile(QByteArray(reinterpret_cast<const char*>(png.data()),
                                                                 static_cast<qsizetype>(png.size())),
                                                      "text", &error);
  if (path.isEmpty()) return error.isEmpty() ? "不能生成二维码图片。" : error.toStdString();
  *written = path;
  return {};
}

void QrIntake::MakeFromText() {
  if (generating()) return;
  if (!CheckStyleChosen(state_, window_)) return;
  QString written;
  TextQrDialog dialog([this, &written](const std::string& text, qr::EcLevel level) {
    return MakeCodeFile(text, level, &written);
  }, &window_);
  dialog.set_text(last_text_);
  dialog.set_level(last_level_);
  try {
    const QrRect rect = RectForCode(window_);
    dialog.set_note(QStringLiteral("二维码图片为 %1 × %2 像素，即当前样式的二维码区域。")
                        .arg(rect.width)
                        .arg(rect.height));
  } catch (const WindowGone&) {
    return;
  }
  if (dialog.exec() != QDialog::Accepted || written.isEmpty()) return;
  last_text_ = dialog.text();
  last_level_ = dialog.level();
  ImportQrFile(state_, window_, written.toStdString(), /*made_code=*/true);
}

bool QrIntake::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      if (!InWindow(watched)) break;
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Shown while dragging: files and picture data are taken, anything else (text, web
      // addresses) refused. A dropped folder gets its message.
      if (!generating() && droppable(drag->mimeData())) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      if (!InWindow(watched)) break;
      return true;
    case QEvent::Drop: {
      if (!InWindow(watched)) break;
      auto* dropped = static_cast<QDropEvent*>(event);
      if (generating()) {
        dropped->ignore();
        return true;
      }
      dropped->setDropAction(Qt::CopyAction);
      dropped->accept();
      Drop(dropped->mimeData());
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace veldrin::app
