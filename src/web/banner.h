// 互联网浏览器1 and 按钮1: the banner across the top of the window and the web-site button.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace veldrin::web {

// Which kind of banner the window carries.
enum class BannerKind {
  Web,      // a QWebEngineView showing the banner page (a plain banner when built without it)
  StandIn,  // the plain banner widget
};

// True when this build carries QtWebEngine.
bool web_engine_available();

// The banner area, 728 x 90 at (0, 0) of the window. It is a tab stop. The web view inside it is
// made only after the window has first been painted, so that the window never waits for it;
// a navigation asked for before then starts as soon as the view exists.
class BannerBrowser : public QWidget {
  Q_OBJECT
 public:
  BannerBrowser(BannerKind kind, QWidget* parent);

  BannerKind kind() const { return kind_; }
  // Starts loading `address` and returns at once. Failures are silent.
  void navigate(const QString& address);
  QString requested_address() const { return address_; }
  // The web view once it exists (nullptr for the stand-in or before it is made).
  QWidget* view() const { return view_; }
  // Makes the web view now (normally done on its own right after the window's first paint).
  void create_view();

 signals:
  void view_created();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void schedule_view();

  BannerKind kind_;
  QString address_;
  QPointer<QWidget> view_;
  bool view_scheduled_ = false;
};

// The two addresses, fixed at build time.
QString banner_address();
QString website_address();

// handle_window_created: points the banner at the banner page.
void handle_window_created(BannerBrowser& banner);
// handle_open_website: asks the desktop to open the web site in the default browser.
void handle_open_website();

}  // namespace veldrin::web
