#include "web/banner.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#if VELDRIN_HAVE_WEBENGINE
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLWidget>

#include "web/banner_web.h"

// Qt's global shared GL context, normally made by the application object when
// Qt::AA_ShareOpenGLContexts is set before it (exported by Qt GUI).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

// The ELF header of the binary this code is linked into (provided by the linker).
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));
#endif

namespace veldrin::web {
namespace {

bool g_prepare_window_surface = true;

#if VELDRIN_HAVE_WEBENGINE
QString g_plugin_path;  // empty: banner_web.so in the program directory

// Whether the platform composes windows with GL (not so "offscreen" and "minimal", where the
// web view draws in software and the window needs nothing prepared).
bool platform_has_gl_windows() {
  const QString name = QGuiApplication::platformName();
  return name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland")) ||
         name == QLatin1String("windows") || name == QLatin1String("cocoa") ||
         name == QLatin1String("eglfs");
}

// True when `path` holds a whole shared library for this machine: the ELF header, the program
// and section header tables and every segment lie inside the file. The dynamic loader maps a
// cut-off library without complaint and faults only when the missing pages are touched.
bool is_whole_shared_library(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const qint64 size = f.size();
  const auto* base = size > qint64(sizeof(ElfW(Ehdr))) ? f.map(0, size) : nullptr;
  if (!base) return false;
  const auto fits = [size](quint64 offset, quint64 length) {
    return offset <= quint64(size) && length <= quint64(size) - offset;
  };
  ElfW(Ehdr) eh;
  std::memcpy(&eh, base, sizeof eh);
  const ElfW(Ehdr)& self = __ehdr_start;  // this program's own header
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != self.e_ident[EI_CLASS] ||
      eh.e_ident[EI_DATA] != self.e_ident[EI_DATA] || eh.e_type != ET_DYN ||
      eh.e_machine != self.e_machine || eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 ||
      !fits(eh.e_phoff, quint64(eh.e_phnum) * sizeof(ElfW(Phdr))))
    return false;
  if (eh.e_shnum != 0 && (eh.e_shentsize != sizeof(ElfW(Shdr)) ||
                          !fits(eh.e_shoff, quint64(eh.e_shnum) * sizeof(ElfW(Shdr)))))
    return false;
  for (int i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph;
    std::memcpy(&ph, base + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_NULL && !fits(ph.p_offset, ph.p_filesz)) return false;
  }
  for (int i = 0; i < eh.e_shnum; ++i) {
    ElfW(Shdr) sh;
    std::memcpy(&sh, base + eh.e_shoff + i * sizeof sh, sizeof sh);
    if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL && !fits(sh.sh_offset, sh.sh_size))
      return false;
  }
  return true;
}

// The web view library's entry table, loaded once; nullptr (with the reason on stderr, once)
// when the library is missing, damaged, cannot be loaded or is of another version.
const VeldrinBannerWeb* banner_web_library() {
  static QString loaded_from;
  static const VeldrinBannerWeb* entry = nullptr;
  const QString path = g_plugin_path.isEmpty()
                           ? QDir(QCoreApplication::applicationDirPath())
                                 .absoluteFilePath(QStringLiteral("banner_web.so"))
                           : g_plugin_path;
  if (entry && loaded_from == path) return entry;
  const auto fail = [&](const QString& why) -> const VeldrinBannerWeb* {
    std::fprintf(stderr, "veldrin: the banner is shown without its web page: %s\n",
                 why.toLocal8Bit().constData());
    return nullptr;
  };
  if (!QFileInfo(path).isFile()) return fail(path + QStringLiteral(" is missing"));
  if (!is_whole_shared_library(path))
    return fail(path + QStringLiteral(" is not a whole library for this machine"));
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
  loaded_from = path;
  entry = table;
  return entry;
}
#endif

}  // namespace

bool web_engine_available() { return VELDRIN_HAVE_WEBENGINE != 0; }

bool web_engine_can_start(QString* why) {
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

void BannerBrowser::set_prepare_window_surface(bool on) { g_prepare_window_surface = on; }

void BannerBrowser::set_view_library(const QString& path) {
#if VELDRIN_HAVE_WEBENGINE
  g_plugin_path = path;
#else
  (void)path;
#endif
}

BannerBrowser::BannerBrowser(BannerKind kind, QWidget* parent)
    : QWidget(parent), kind_(web_engine_available() ? kind : BannerKind::StandIn) {
  setObjectName(QStringLiteral("互联网浏览器1"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QString why;
  if (kind_ == BannerKind::Web && !web_engine_can_start(&why)) {
    std::fprintf(stderr, "veldrin: %s\n", why.toLocal8Bit().constData());
    kind_ = BannerKind::StandIn;
  }
#if VELDRIN_HAVE_WEBENGINE
  // The web view composes through GL. A window whose native surface is not made for that when
  // the view arrives is destroyed and made again by Qt (a flicker; window managers lose it).
  // A hidden GL widget makes the window's surface suitable from the start.
  if (kind_ == BannerKind::Web && g_prepare_window_surface && platform_has_gl_windows()) {
    auto* surface = new QOpenGLWidget(this);
    surface->setObjectName(QStringLiteral("gl_surface"));
    surface->setGeometry(0, 0, 1, 1);
    surface->hide();
  }
#endif
}

void BannerBrowser::navigate(const QString& address) {
  address_ = address;
#if VELDRIN_HAVE_WEBENGINE
  if (view_) {
    const QUrl url(address_);
    if (const VeldrinBannerWeb* lib = banner_web_library()) lib->load(view_, &url);
  }
#endif
}

bool BannerBrowser::page_shown() const { return view_ && shown_; }

bool BannerBrowser::event(QEvent* e) {
  // The view is made once the window is on the screen: right after the first paint.
  if (e->type() == QEvent::Paint && kind_ == BannerKind::Web && !view_scheduled_) schedule_view();
  return QWidget::event(e);
}

bool BannerBrowser::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::ChildAdded:
      // The view makes its render widget when the page starts: watch it too, and keep the
      // banner's place in the tab order once the widget has joined the focus chain.
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(e)->child())) {
        child->installEventFilter(this);
        QTimer::singleShot(0, this, &BannerBrowser::place_in_tab_order);
      }
      break;
    case QEvent::Wheel:
      // No zoom: Ctrl with the wheel would scale the page inside its fixed area.
      if (static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier) return true;
      break;
    case QEvent::NativeGesture:
      return true;  // pinch zoom
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}

void BannerBrowser::schedule_view() {
  view_scheduled_ = true;
  QTimer::singleShot(0, this, &BannerBrowser::create_view);
}

void BannerBrowser::create_view() {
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

  // The web engine shares GL contexts with the application. The program does not ask for that
  // before the application object exists (it would start the GL driver before the window shows):
  // the shared context is made here, before the engine is loaded.
  if (!QOpenGLContext::globalShareContext()) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto* shared = new QOpenGLContext;  // lives as long as the program, like Qt's own
    if (shared->create()) qt_gl_set_global_share_context(shared);
    else delete shared;
  }
  // The web engine is loaded now, after the window is on the screen.
  const VeldrinBannerWeb* lib = banner_web_library();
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
  place_in_tab_order();
  lib->load(view, &home);
  emit view_created();
#endif
}

void BannerBrowser::web_page_finished(bool ok, bool on_home) {
  if (view_ && !shown_) {
    if (ok && on_home) {
      shown_ = true;
      const bool had_focus = hasFocus();
      setFocusProxy(view_);
      view_->show();
      place_in_tab_order();
      if (had_focus) view_->setFocus(Qt::OtherFocusReason);
    } else {
      drop_view();
    }
  }
  emit page_loaded(ok);
}

void BannerBrowser::drop_view() {
  setFocusProxy(nullptr);
  if (view_) {
    view_->hide();
    view_->deleteLater();
  }
  view_ = nullptr;
  shown_ = false;
  update();
}

void BannerBrowser::place_in_tab_order() {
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

QString banner_address(const QString& program_dir) {
  const QString page = QDir(QDir::cleanPath(program_dir)).absoluteFilePath(
      QStringLiteral("banner/index.html"));
  return QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
}

QString website_address() { return QStringLiteral(VELDRIN_WEBSITE_URL); }

void handle_window_created(BannerBrowser& banner, const QString& program_dir) {
  banner.navigate(banner_address(program_dir));
}

void handle_open_website() {
  // The desktop's default browser; a failure is not reported.
  (void)QDesktopServices::openUrl(QUrl(website_address()));
}

}  // namespace veldrin::web
