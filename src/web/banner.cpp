#include "web/banner.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#if VELDRIN_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

#include "web/web_addresses.h"

namespace veldrin::web {
namespace {

#if VELDRIN_HAVE_WEBENGINE
// A page that shows no dialog of its own: script alerts, confirmations and prompts are
// answered silently, console output is dropped.
class SilentPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
    return false;
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}
};
#endif

}  // namespace

bool web_engine_available() { return VELDRIN_HAVE_WEBENGINE != 0; }

BannerBrowser::BannerBrowser(BannerKind kind, QWidget* parent)
    : QWidget(parent), kind_(web_engine_available() ? kind : BannerKind::StandIn) {
  setObjectName(QStringLiteral("互联网浏览器1"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void BannerBrowser::navigate(const QString& address) {
  address_ = address;
#if VELDRIN_HAVE_WEBENGINE
  if (auto* view = qobject_cast<QWebEngineView*>(view_.data())) view->load(QUrl(address_));
#endif
}

bool BannerBrowser::event(QEvent* e) {
  // The view is made once the window is on the screen: right after the first paint.
  if (e->type() == QEvent::Paint && kind_ == BannerKind::Web && !view_scheduled_) schedule_view();
  return QWidget::event(e);
}

void BannerBrowser::schedule_view() {
  view_scheduled_ = true;
  QTimer::singleShot(0, this, &BannerBrowser::create_view);
}

void BannerBrowser::create_view() {
  view_scheduled_ = true;
  if (view_ || kind_ != BannerKind::Web) return;
#if VELDRIN_HAVE_WEBENGINE
  // An off-the-record profile: the banner leaves no cache or cookies on disk. It is made after
  // the view so that it is destroyed after the view and its page.
  auto* view = new QWebEngineView(this);
  auto* profile = new QWebEngineProfile(this);
  view->setPage(new SilentPage(profile, view));
  view->setFocusPolicy(Qt::StrongFocus);
  layout()->addWidget(view);
  setFocusProxy(view);
  view_ = view;
  if (!address_.isEmpty()) view->load(QUrl(address_));
  view->show();
  emit view_created();
#endif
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

QString banner_address() { return QString::fromUtf8(kBannerAddress); }
QString website_address() { return QString::fromUtf8(kWebsiteAddress); }

void handle_window_created(BannerBrowser& banner) { banner.navigate(banner_address()); }

void handle_open_website() {
  // The desktop's default browser; a failure is not reported.
  (void)QDesktopServices::openUrl(QUrl(website_address()));
}

}  // namespace veldrin::web
