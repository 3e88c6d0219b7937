#include "web/banner.h"

#include <unistd.h>

#include <cstdio>

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#if VELDRIN_HAVE_WEBENGINE
#include <dlfcn.h>

#include <QFile>
#include <QOpenGLContext>

#include "files/library_file.h"
#include "web/banner_web.h"

// Qt's global shared GL context, normally made by the application object when
// Qt::AA_ShareOpenGLContexts is set before it (exported by Qt GUI).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
#endif

namespace veldrin::web {
namespace {

#if VELDRIN_HAVE_WEBENGINE
// What the web engine says at every start that no user needs on stderr:
// - from one of its own threads, that it found no GL to draw with: the banner asked it to draw
//   without GL, so that is expected;
// - its start-up report (category qt.webenginecontext, about twenty lines: "GL Type", "Init
//   Parameters" and the switches it starts Chromium with), an information message for developers;
// - "Sandboxing disabled by user.", which it says at every start when QTWEBENGINE_DISABLE_SANDBOX
//   is set: the program runs as root only with that variable, set by whoever started it (scripts/run
//   sets it then), so the line would greet every such start without telling anyone anything new.
// Every other message goes on to the handler that was there before.
QtMessageHandler g_previous_handler = nullptr;

void DropExpectedEngineMessage(QtMsgType type, const QMessageLogContext& context,
                                  const QString& message) {
  if (type == QtWarningMsg && message.trimmed() == QLatin1String("No suitable graphics backend found"))
    return;
  if (type == QtInfoMsg && context.category != nullptr && qstrcmp(context.category, "qt.webenginecontext") == 0)
    return;
  if ((type == QtInfoMsg || type == QtWarningMsg) && message.trimmed() == QLatin1String("Sandboxing disabled by user."))
    return;
  g_previous_handler(type, context, message);  // Qt's own handler when none was installed
}

// Made ready for the web engine once, before it is loaded: Qt's shared GL context (which the
// engine asks for when it is loaded and when it starts, and whose format it reads) as a context
// that is never created, so that no GL driver is started, and the message filter above.
void PrepareForEngine() {
  static const bool done = [] {
    if (!QOpenGLContext::globalShareContext())
      qt_gl_set_global_share_context(new QOpenGLContext);  // lives as long as the program
    g_previous_handler = qInstallMessageHandler(DropExpectedEngineMessage);
    return true;
  }();
  (void)done;
}

// The entry table of the web view library at `path`; nullptr (with the reason on stderr) when
// the library is missing, damaged, cannot be loaded or is of another version.
//
// A library once loaded stays loaded until the program ends, because the views and their pages
// run its code. The one static below records that: the table of the library loaded last and the
// path it came from, so that every banner asking for the same library gets it without loading
// it again. Which library to load always comes from the banner asking (its options); a banner
// asking for another path gets that library loaded, and the one before stays loaded.
const VeldrinBannerWeb* BannerWebLibrary(const QString& path) {
  struct Loaded {
    QString path;
    const VeldrinBannerWeb* entry = nullptr;
  };
  static Loaded loaded;
  if (loaded.entry && loaded.path == path) return loaded.entry;
  const auto fail = [&](const QString& why) -> const VeldrinBannerWeb* {
    std::fprintf(stderr, "veldrin: the banner is shown without its web page: %s\n",
                 why.toLocal8Bit().constData());
    return nullptr;
  };
  // The whole file must be there, not only what the loader maps: this library ships with the
  // program and nothing else, so a copy missing any part of it (its section table, say) is a
  // damaged installation, and the plain banner is better than running code from it.
  bool missing = false;
  const std::string why = files::CheckLibraryFile(QFile::encodeName(path).toStdString(),
                                                  files::LibraryExtent::Whole, &missing);
  if (missing) return fail(path + QStringLiteral(" is missing"));
  if (!why.empty()) return fail(path + QStringLiteral(": ") + QString::fromLocal8Bit(why.c_str()));
  // The library stays loaded: the view and its page run its code until the program ends.
  void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(QString::fromLocal8Bit(::dlerror()));
  using Entry = const VeldrinBannerWeb* (*)();
  auto get = reinterpret_cast<Entry>(::dlsym(handle, VELDRIN_BANNER_WEB_ENTRY));
  const VeldrinBannerWeb* table = get ? get() : nullptr;
  if (!table || table->abi != VELDRIN_BANNER_WEB_ABI || !table->create || !table->load) {
    ::dlclose(handle);
    return fail(path + QStringLiteral(" has no usable entry point"));
  }
  loaded = {path, table};
  return table;
}
#endif

}  // namespace

bool WebEngineAvailable() { return VELDRIN_HAVE_WEBENGINE != 0; }

bool WebEngineCanStart(QString* why) {
  if (::geteuid() != 0) return true;
  // The engine runs as root only with its sandbox turned off by whoever started the program.
  if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return true;
  if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
          .split(QLatin1Char(' '), Qt::SkipEmptyParts)
          .contains(QLatin1String("--no-sandbox")))
    return true;
  if (why)
    *why = QStringLiteral(
        "running as root without QTWEBENGINE_DISABLE_SANDBOX=1, the web engine cannot start its "
        "sandbox: the banner is shown without its web page");
  return false;
}

BannerBrowser::BannerBrowser(const BannerOptions& options, QWidget* parent)
    : QWidget(parent),
      kind_(WebEngineAvailable() ? options.kind : BannerKind::StandIn),
      view_library_(options.view_library.isEmpty()
                        ? QDir(QCoreApplication::applicationDirPath())
                              .absoluteFilePath(QStringLiteral("banner_web.so"))
                        : options.view_library) {
  setObjectName(QStringLiteral("互联网浏览器1"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QString why;
  if (kind_ == BannerKind::Web && !WebEngineCanStart(&why)) {
    std::fprintf(stderr, "veldrin: %s\n", why.toLocal8Bit().constData());
    kind_ = BannerKind::StandIn;
  }
}

void BannerBrowser::Navigate(const QString& address) {
  address_ = address;
#if VELDRIN_HAVE_WEBENGINE
  if (view_) {
    const QUrl url(address_);
    if (const VeldrinBannerWeb* lib = BannerWebLibrary(view_library_)) lib->load(view_, &url);
  }
#endif
}

bool BannerBrowser::page_shown() const { return view_ && shown_; }

bool BannerBrowser::event(QEvent* e) {
  // The view is made once the window is on the screen: right after the first paint.
  if (e->type() == QEvent::Paint && kind_ == BannerKind::Web && !view_scheduled_) ScheduleView();
  return QWidget::event(e);
}

bool BannerBrowser::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::ChildAdded:
      // The view makes its render widget when the page starts: watch it too, and keep the
      // banner's place in the tab order once the widget has joined the focus chain.
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) {
        child->installEventFilter(this);
        QTimer::singleShot(0, this, &BannerBrowser::PlaceInTabOrder);
      }
      break;
    case QEvent::Wheel:
      // No zoom: Ctrl with the wheel would scale the page inside its fixed area.
      if (static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier) return true;
      break;
    case QEvent::NativeGesture:
      return true;  // pinch zoom
    // No text selection: the banner is a picture with words on it. Select All (Ctrl+A once Tab
    // has brought the focus in) would leave its words highlighted for good, and so would a drag
    // or a double click on them; clicks on links still arrive.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(e);
      if (key->matches(QKeySequence::SelectAll)) return true;
      // Esc belongs to the window (it closes it at once), also while the page has the focus:
      // the page would take the key for itself and the window would never see it.
      if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && window() != nullptr) {
        if (e->type() == QEvent::KeyPress) QCoreApplication::sendEvent(window(), e);
        return true;
      }
      break;
    }
    case QEvent::MouseMove:
      if (static_cast<QMouseEvent*>(e)->buttons() != Qt::NoButton) return true;
      break;
    case QEvent::MouseButtonDblClick:
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}

void BannerBrowser::ScheduleView() {
  view_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // The window's first picture is handed to the window system first, and taken by it (a round
    // trip: on X11 the picture may otherwise still wait in the connection's buffer while the
    // engine loads, and the window would stay empty that long).
    QGuiApplication::sync();
    CreateView();
  });
}

void BannerBrowser::CreateView() {
  view_scheduled_ = true;
  if (view_ || kind_ != BannerKind::Web) return;
#if VELDRIN_HAVE_WEBENGINE
  // A missing page leaves the plain banner.
  const QUrl home(address_);
  if (!home.isValid() || home.isEmpty()) return;
  if (home.isLocalFile() && !QFileInfo(home.toLocalFile()).isFile()) return;

  // The tab stop after the banner: the view's widgets go between the two.
  tab_next_ = nextInFocusChain();
  while (tab_next_ && tab_next_ != this && !(tab_next_->focusPolicy() & Qt::TabFocus))
    tab_next_ = tab_next_->nextInFocusChain();

  // The view draws in software (see banner_web.cpp): the window stays the raster window it was
  // shown as, and no GL driver is loaded.
  PrepareForEngine();
  // The web engine is loaded now, after the window is on the screen.
  const VeldrinBannerWeb* lib = BannerWebLibrary(view_library_);
  if (!lib) return;
  QWidget* view = lib->create(this, &home);
  if (!view) return;
  view->installEventFilter(this);
  for (QObject* child : view->children())
    if (child->isWidgetType()) child->installEventFilter(this);
  layout()->addWidget(view);
  view->setGeometry(rect());
  view->hide();  // the plain banner stands until the page has loaded
  view_ = view;
  PlaceInTabOrder();
  lib->load(view, &home);
  emit view_created();
#endif
}

void BannerBrowser::WebPageFinished(bool ok, bool on_home) {
  if (view_ && !shown_) {
    if (ok && on_home) {
      shown_ = true;
      const bool had_focus = hasFocus();
      setFocusProxy(view_);
      view_->show();
      PlaceInTabOrder();
      if (had_focus) view_->setFocus(Qt::OtherFocusReason);
    } else {
      DropView();
    }
  }
  emit PageLoaded(ok);
}

void BannerBrowser::DropView() {
  setFocusProxy(nullptr);
  if (view_) {
    view_->hide();
    view_->deleteLater();
  }
  view_ = nullptr;
  shown_ = false;
  update();
}

void BannerBrowser::PlaceInTabOrder() {
  // Widgets made after the window join the end of its focus chain. The view's widgets belong
  // right after the banner, before the stop that followed it in the form.
  if (!view_ || !tab_next_ || tab_next_ == this) return;
  QList<QWidget*> own;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus) own << w;
  QWidget* prev = this;
  for (QWidget* w : own) {
    QWidget::setTabOrder(prev, w);
    prev = w;
  }
  QWidget::setTabOrder(prev, tab_next_);
}

void BannerBrowser::paintEvent(QPaintEvent*) {
  // The plain banner (and what shows until the web view covers it).
  QPainter p(this);
  QLinearGradient g(0, 0, width(), 0);
  g.setColorAt(0, QColor(0x12, 0x2b, 0x4a));
  g.setColorAt(1, QColor(0x1f, 0x6f, 0x8b));
  p.fillRect(rect(), g);
  p.setPen(Qt::white);
  QFont title = font();
  title.setPixelSize(28);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(24, 0, 300, height()), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("Veldrin"));
  QFont line = font();
  line.setPixelSize(16);
  p.setFont(line);
  p.drawText(QRect(200, 0, width() - 220, height()), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("指纹二维码动图生成器 · 长按识别二维码"));
}

QString BannerAddress(const QString& program_dir) {
  const QString page = QDir(QDir::cleanPath(program_dir)).absoluteFilePath(
      QStringLiteral("banner/index.html"));
  return QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
}

QString website_address() { return QStringLiteral(VELDRIN_WEBSITE_URL); }

void handle_window_created(BannerBrowser& banner, const QString& program_dir) {
  banner.Navigate(BannerAddress(program_dir));
}

bool handle_open_website() {
  // The desktop's default browser. Qt answers false when it finds none to start (no xdg-open, no
  // known browser); a browser that fails after it started is the desktop's to report.
  return QDesktopServices::openUrl(QUrl(website_address()));
}

QString NoBrowserMessage() { return QStringLiteral("没有找到可以打开网址的浏览器。网址：") + website_address(); }

}  // namespace veldrin::web
