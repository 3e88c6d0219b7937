// 互联网浏览器1 and 按钮1: the banner across the top of the window and the web-site button.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace veldrin::web {

// Which kind of banner the window carries.
enum class BannerKind {
  Web,      // a QWebEngineView showing the banner page (a plain banner when built without it)
  StandIn,  // the plain banner widget
};

// How a banner is made, chosen by whoever makes the window. A kind alone converts to options:
// that kind with the defaults below.
struct BannerOptions {
  BannerOptions(BannerKind kind = BannerKind::Web) : kind(kind) {}

  BannerKind kind;
  // Where the web view library is loaded from; empty for banner_web.so in the program's own
  // directory (where the program is installed with it). Tests point it at a missing or damaged
  // library.
  QString view_library;
};

// True when this build carries the web view library (banner_web.so, loaded at run time).
bool WebEngineAvailable();

// Whether the web engine can start in this process. It cannot as root with its sandbox on: the
// engine would end the whole program. Then `why` (when given) says so.
bool WebEngineCanStart(QString* why = nullptr);

// The banner area, 728 x 90 at (0, 0) of the window. It is a tab stop. The web view inside it is
// made only after the window has first been painted, so that the window never waits for it;
// a navigation asked for before then starts as soon as the view exists. The view comes from
// banner_web.so in the program directory, loaded then (the program itself links no web engine);
// when that library is missing or damaged the plain banner stays.
//
// The view shows the page it was pointed at and nothing else: no other page, no file access
// from the page, no new windows, file choosers, downloads, plugins, context menu or zoom. A link
// the user clicks opens in the desktop's browser (http and https only). The plain banner stands
// until the page has loaded, and stays when it cannot be loaded.
class BannerBrowser : public QWidget {
  Q_OBJECT
 public:
  BannerBrowser(const BannerOptions& options, QWidget* parent);

  BannerKind kind() const { return kind_; }
  // Starts loading `address` and returns at once. Failures are silent.
  void Navigate(const QString& address);
  QString requested_address() const { return address_; }
  // The web view once it exists (nullptr for the stand-in or before it is made).
  QWidget* view() const { return view_; }
  // True once the page has loaded and the view covers the plain banner.
  bool page_shown() const;
  // Makes the web view now (normally done on its own right after the window's first paint).
  void CreateView();

 signals:
  void view_created();
  // The page loaded (`ok`) or failed to load; on failure the plain banner stays.
  void PageLoaded(bool ok);
  // A navigation away from the banner page was refused (`url` is where it wanted to go).
  void NavigationRefused(const QUrl& url);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Called by the web view library when the page has finished loading (`on_home`: it is still
  // the banner page).
  Q_INVOKABLE void WebPageFinished(bool ok, bool on_home);
  void ScheduleView();
  void DropView();
  void PlaceInTabOrder();

  BannerKind kind_;
  QString view_library_;  // the web view library's full path
  QString address_;
  QPointer<QWidget> view_;
  QPointer<QWidget> tab_next_;  // the tab stop after the banner, kept when the view arrives
  bool view_scheduled_ = false;
  bool shown_ = false;
};

// The banner page inside `program_dir` (made at run time, so a copied program directory shows its
// own copy), and the web-site address (fixed at build time).
QString BannerAddress(const QString& program_dir = QCoreApplication::applicationDirPath());
QString website_address();

// handle_window_created: points the banner at the banner page of `program_dir`.
void handle_window_created(BannerBrowser& banner,
                           const QString& program_dir = QCoreApplication::applicationDirPath());
// handle_open_website: asks the desktop to open the web site in the default browser; false when
// the desktop has no browser to open it with (the caller then shows NoBrowserMessage).
bool handle_open_website();
// "没有找到可以打开网址的浏览器。网址：" and the web site's address.
QString NoBrowserMessage();

}  // namespace veldrin::web
