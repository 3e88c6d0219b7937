#include "app/qr_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/text_qr_dialog.h"
#include "composer/handlers.h"
#include "composer/style_catalogue.h"
#include "composer/text_code.h"

namespace veldrin::app {
namespace {

// The full path of `path` when it names a file (not a folder, links followed).
std::optional<QString> ExistingFile(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) return std::nullopt;
  return QDir::cleanPath(info.absoluteFilePath());
}

// The path a file:// address names on this computer: its host empty or localhost. Any other
// host is put in *other_host (Qt would read "file://host/path" as the path "//host/path").
std::optional<QString> LocalPathOf(const QUrl& url, QString* other_host) {
  if (!url.isValid() || url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
    if (other_host != nullptr) *other_host = host;
    return std::nullopt;
  }
  const QString path = url.path(QUrl::FullyDecoded);
  if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
  return path;
}

// A local file named by `text`: a file:// URL or a full path, alone on its line.
std::optional<QString> FileNamedBy(const QString& raw, QString* other_host) {
  const QString text = raw.trimmed();
  if (text.isEmpty() || text.contains(QLatin1Char('\n'))) return std::nullopt;
  QString path;
  if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
    const std::optional<QString> local = LocalPathOf(QUrl(text), other_host);
    if (!local) return std::nullopt;
    path = *local;
  } else if (QDir::isAbsolutePath(text)) {
    path = text;
  } else {
    return std::nullopt;
  }
  return ExistingFile(path);
}

// The QR rectangle (or a user's animation's square) of the style shown now; the largest of the
// built-in styles' rectangles when none is chosen.
QrRect RectForCode(const SharedState& state, MainWindow& window) {
  if (const auto shape = state.styles->Shape(window.style_index())) return shape->rect;
  QrRect largest{0, 0, 0, 0};
  for (int style = 1; style <= 3; ++style)
    if (const auto r = StyleRect(style); r && r->width * r->height > largest.width * largest.height)
      largest = *r;
  return largest;
}

// Whether `dir` is a folder of this user's itself (not a link to one). `st` gets its details.
bool OwnFolder(const QString& dir, struct stat* st) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool own = ::fstat(fd, st) == 0 && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid();
  // Only this user may list or change it; a folder of an earlier version (0755) is closed now.
  const bool closed = own && ((st->st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  return closed;
}

// Makes the cache folder 0700 (its parents as Qt makes them) and checks that it is this user's
// own folder: a link (to a folder someone else can write) or another user's folder is refused.
bool MakePrivateFolder(const QString& dir) {
  QDir().mkpath(QFileInfo(dir).absolutePath());
  if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return OwnFolder(dir, &st);
}

// The names of the files this intake writes, "XXXXXX" being six random letters and digits.
constexpr const char* kPastedName = "pasted-XXXXXX.png";
constexpr const char* kTextName = "text-XXXXXX.png";

// The files of this intake's own naming (kPastedName, kTextName).
bool OwnFileName(const QString& name) {
  static const QRegularExpression own(QStringLiteral("^(pasted|text)-[A-Za-z0-9]{6}\\.png$"));
  return own.match(name).hasMatch();
}

// What the user is told when a picture cannot be written: the folder it was to go to.
QString CacheFailure(const files::ScratchFolder& folder) {
  const QString dir = folder.path().empty() ? QrIntake::CacheFolder() : QFile::decodeName(folder.path().c_str());
  return QStringLiteral("不能在缓存文件夹中保存图片：%1").arg(dir);
}

bool droppable(const QMimeData* data) {
  if (data == nullptr) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;  // another computer's file too: the drop says why not
  return ReadIncoming(data, false).kind != Incoming::Kind::None;
}

}  // namespace

Incoming ReadIncoming(const QMimeData* data, bool fetch) {
  Incoming in;
  if (data == nullptr) return in;
  QString other_host;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      const std::optional<QString> local = LocalPathOf(url, &other_host);
      if (!local) continue;
      if (auto path = ExistingFile(*local)) {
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
    if (auto path = FileNamedBy(data->text(), &other_host)) {
      in.kind = Incoming::Kind::File;
      in.path = *path;
      return in;
    }
  }
  if (!other_host.isEmpty()) {
    in.kind = Incoming::Kind::OtherComputer;
    in.path = other_host;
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

  RemoveLeftovers();
}

void QrIntake::RemoveLeftovers() {
  // Files a run ended by a signal or a crash could not remove: only files of this naming, of
  // this user's, in the user's own cache folder, and only a day after they were last written
  // (another running instance may still use its own).
  const QString dir = CacheFolder();
  struct stat folder {};
  if (dir.isEmpty() || !OwnFolder(dir, &folder)) return;
  const QDateTime day_ago = QDateTime::currentDateTimeUtc().addDays(-1);
  for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    if (!OwnFileName(file.fileName()) || file.isSymLink() || file.ownerId() != ::geteuid()) continue;
    if (file.lastModified().toUTC() < day_ago) QFile::remove(file.absoluteFilePath());
  }
}

files::ScratchFolder& QrIntake::FolderForFiles() {
  if (folder_ && !folder_->path().empty()) return *folder_;
  const QString dir = CacheFolder();
  if (!dir.isEmpty() && MakePrivateFolder(dir)) {
    folder_.emplace(files::ScratchFolder::Existing(QFile::encodeName(QDir::cleanPath(dir)).toStdString()));
  } else {
    // A cache folder that is a link or someone else's: a fresh folder of the program's own
    // (0700), made at the first write and removed with the intake.
    folder_.emplace(files::ScratchFolder::MadeIn(QFile::encodeName(QDir::tempPath()).toStdString(), "veldrin-"));
  }
  return *folder_;
}

QrIntake::~QrIntake() {
  if (qApp) qApp->removeEventFilter(this);
}

QStringList QrIntake::written_files() const {
  QStringList written;
  if (folder_)
    for (const std::string& file : folder_->files()) written << QDir::cleanPath(QFile::decodeName(file.c_str()));
  return written;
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
  if (!more_actions_.isEmpty()) {
    menu->addSeparator();
    menu->addActions(more_actions_);
  }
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
  HeldPicture held;
  switch (in.kind) {
    case Incoming::Kind::None:
      window_.ShowInformation(nothing_message);
      return;
    case Incoming::Kind::OtherComputer:
      window_.ShowInformation(QString::fromUtf8(kOtherComputer).arg(in.path).toStdString());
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
      path = WritePastedFile(png, &error);
      if (path.isEmpty()) {
        window_.ShowInformation(error.toStdString());
        return;
      }
      // The picture is read from these bytes from now on, never again from the file.
      held = std::make_shared<const std::vector<std::uint8_t>>(png.begin(), png.end());
      break;
    }
  }
  // A paste or drop that brings no readable picture keeps the code already imported.
  ImportOfferedQrFile(state_, window_, path.toStdString(), std::move(held));
}

QString QrIntake::WritePastedFile(const QByteArray& png, QString* error) {
  files::ScratchFolder& folder = FolderForFiles();
  std::string ignored;
  const std::string path = folder.Write(
      kPastedName, {reinterpret_cast<const std::uint8_t*>(png.constData()), static_cast<std::size_t>(png.size())},
      &ignored);
  if (path.empty()) *error = CacheFailure(folder);
  return QDir::cleanPath(QFile::decodeName(path.c_str()));
}

std::string QrIntake::MakeCodeFile(const std::string& text, qr::EcLevel level, QString* written,
                                   HeldPicture* held) {
  QrRect rect{};
  try {
    rect = RectForCode(state_, window_);
  } catch (const WindowGone&) {
    return {};
  }
  MadeCode made = MakeTextCode(text, level, rect, [this]() -> files::ScratchFolder& { return FolderForFiles(); },
                               kTextName);
  switch (made.failure) {
    case MadeCode::Failure::None:
      break;
    case MadeCode::Failure::Code:
      return made.message;
    case MadeCode::Failure::Picture:
      return "不能生成二维码图片。";
    case MadeCode::Failure::Folder:
    case MadeCode::Failure::File:
      return CacheFailure(*folder_).toStdString();
  }
  *written = QDir::cleanPath(QFile::decodeName(made.path.c_str()));
  *held = std::move(made.held);
  return {};
}

void QrIntake::MakeFromText() {
  if (generating()) return;
  if (!CheckStyleChosen(state_, window_)) return;
  QString written;
  HeldPicture held;
  TextQrDialog dialog([this, &written, &held](const std::string& text, qr::EcLevel level) {
    return MakeCodeFile(text, level, &written, &held);
  }, &window_);
  dialog.set_text(last_text_);
  dialog.set_level(last_level_);
  try {
    const QrRect rect = RectForCode(state_, window_);
    dialog.set_note(QStringLiteral("二维码图片为 %1 × %2 像素，即当前样式的二维码区域。")
                        .arg(rect.width)
                        .arg(rect.height));
  } catch (const WindowGone&) {
    return;
  }
  if (dialog.exec() != QDialog::Accepted || written.isEmpty()) return;
  last_text_ = dialog.text();
  last_level_ = dialog.level();
  ImportQrFile(state_, window_, written.toStdString(), /*made_code=*/true, std::move(held));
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
