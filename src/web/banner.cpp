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
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#if VELDRIN_HAVE_WEBENGINE
#include <QOpenGLWidget>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace veldrin::web {
namespace {

bool g_prepare_window_surface = true;

#if VELDRIN_HAVE_WEBENGINE
// Only these addresses are handed to the desktop's browser when the user clicks a link.
bool is_web_address(const QUrl& url) {
  return url.isValid() && (url.scheme() == QLatin1String("http") ||
                           url.scheme() == QLatin1String("https"));
}

// True when `url` is the page `home` itself (a fragment inside it aside).
bool is_same_page(const QUrl& url, const QUrl& home) {
  if (url.hasQuery() || url.scheme() != home.scheme()) return false;
  if (home.isLocalFile())
    return url.isLocalFile() && url.host() == home.host() &&
           QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(home.toLocalFile());
  return url.adjusted(QUrl::RemoveFragment) == home.adjusted(QUrl::RemoveFragment);
}

// Whether the platform composes windows with GL (not so "offscreen" and "minimal", where the
// web view draws in software and the window needs nothing prepared).
bool platform_has_gl_windows() {
  const QString name = QGuiApplication::platformName();
  return name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland")) ||
         name == QLatin1String("windows") || name == QLatin1String("cocoa") ||
         name == QLatin1String("eglfs");
}

// The banner's page: it stays on its own address and shows no dialog of its own (script alerts,
// confirmations and prompts are answered silently, console output is dropped).
class BannerPage : public QWebEnginePage {
 public:
  BannerPage(QWebEngineProfile* profile, const QUrl& home, BannerBrowser* banner, QObject* parent)
      : QWebEnginePage(profile, parent), home_(home), banner_(banner) {
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);  // the page has no script
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // A link that asks for a new window: the desktop's browser opens it when the user clicked
    // it; the banner opens no window of its own.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
              refuse(request.requestedUrl(), request.isUserInitiated());
            });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (main_frame && is_same_page(url, home_)) return true;
    refuse(url, type == NavigationTypeLinkClicked);
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
    return {};
  }
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
    return false;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}

 private:
  void refuse(const QUrl& url, bool clicked) {
    if (clicked && is_web_address(url)) (void)QDesktopServices::openUrl(url);
    if (banner_) emit banner_->navigation_refused(url);
  }

  QUrl home_;
  QPointer<BannerBrowser> banner_;
};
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
  if (auto* view = qobject_cast<QWebEngineView*>(view_.data())) view->load(QUrl(address_));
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

  // An off-the-record profile: the banner leaves no cache or cookies on disk. It is made after
  // the view so that it is destroyed after the view and its page.
  auto* view = new QWebEngineView(this);
  auto* profile = new QWebEngineProfile(this);
  auto* page = new BannerPage(profile, home, this, view);
  view->setPage(page);
  view->setContextMenuPolicy(Qt::NoContextMenu);
  view->setFocusPolicy(Qt::StrongFocus);
  view->installEventFilter(this);
  for (QObject* child : view->children())
    if (child->isWidgetType()) child->installEventFilter(this);
  layout()->addWidget(view);
  view->setGeometry(rect());
  view->hide();  // the plain banner stands until the page has loaded
  view_ = view;
  place_in_tab_order();
  connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) {
    if (view_ && !shown_) {
      if (ok && is_same_page(page->url(), QUrl(address_))) {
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
  });
  view->load(home);
  emit view_created();
#endif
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
