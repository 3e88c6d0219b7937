// banner_web.so: the banner's web view (QtWebEngine), loaded by the window after its first paint.
#include "web/banner_web.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// Only these addresses are handed to the desktop's browser when the user clicks a link.
bool IsWebAddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == QLatin1String("http") ||
                           url.scheme() == QLatin1String("https"));
}

// True when `url` is the page `home` itself (a fragment inside it aside).
bool IsSamePage(const QUrl& url, const QUrl& home) {
  if (url.hasQuery() || url.scheme() != home.scheme()) return false;
  if (home.isLocalFile())
    return url.isLocalFile() && url.host() == home.host() &&
           QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(home.toLocalFile());
  return url.adjusted(QUrl::RemoveFragment) == home.adjusted(QUrl::RemoveFragment);
}

// The banner's page: it stays on its own address and shows no dialog of its own (script alerts,
// confirmations and prompts are answered silently, console output is dropped).
class BannerPage : public QWebEnginePage {
 public:
  BannerPage(QWebEngineProfile* profile, const QUrl& home, QWidget* banner, QObject* parent)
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
              Refuse(request.requestedUrl(), request.isUserInitiated());
            });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
      if (banner_)
        QMetaObject::invokeMethod(banner_, "WebPageFinished", Qt::DirectConnection,
                                  Q_ARG(bool, ok), Q_ARG(bool, IsSamePage(url(), home_)));
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (main_frame && IsSamePage(url, home_)) return true;
    Refuse(url, type == NavigationTypeLinkClicked);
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
  void Refuse(const QUrl& url, bool clicked) {
    if (clicked && IsWebAddress(url)) (void)QDesktopServices::openUrl(url);
    if (banner_)
      QMetaObject::invokeMethod(banner_, "NavigationRefused", Qt::DirectConnection,
                                Q_ARG(QUrl, url));
  }

  QUrl home_;
  QPointer<QWidget> banner_;
};

QWidget* create(QWidget* banner, const QUrl* home) {
  if (!banner || !home) return nullptr;
  // The view draws its page with Qt Quick's software renderer (and the engine composes without
  // GL). With GL the view would need the whole window composed through GL: Qt would make the
  // window's native window again when the view joins it (a flicker; window managers lose the
  // window's place), or the window would have to start with GL, loading the GL driver before it
  // first shows. The banner is a small still page; software draws it the same. This is chosen
  // before the first Qt Quick window of the process, and the program has no other.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // An off-the-record profile: the banner leaves no cache or cookies on disk. It is made after
  // the view so that it is destroyed after the view and its page.
  auto* view = new QWebEngineView(banner);
  auto* profile = new QWebEngineProfile(banner);
  auto* page = new BannerPage(profile, *home, banner, view);
  view->setPage(page);
  view->setContextMenuPolicy(Qt::NoContextMenu);
  view->setFocusPolicy(Qt::StrongFocus);
  view->hide();  // the plain banner stands until the page has loaded
  return view;
}

void load(QWidget* view, const QUrl* address) {
  if (auto* v = qobject_cast<QWebEngineView*>(view); v && address) v->load(*address);
}

const VeldrinBannerWeb g_entry{VELDRIN_BANNER_WEB_ABI, &create, &load};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VeldrinBannerWeb* veldrin_banner_web(void) {
  return &g_entry;
}
