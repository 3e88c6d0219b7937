// The web banner: its locked-down page, its place in the tab order, the plain banner when the
// page is missing, and (under a real X server) the window's native id while the view arrives.
// QtWebEngine needs QTWEBENGINE_DISABLE_SANDBOX=1 when run as root; CMake sets it for this test.
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

#include "app/main_window.h"
#include "app/program.h"
#include "test_support.h"
#include "url_recorder.h"

using veldrin::app::MainWindow;
using veldrin::test::pump_until;
using veldrin::web::BannerBrowser;


// Counts the menus that are shown anywhere in the application.
class MenuWatcher : public QObject {
 public:
  int shown = 0;
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && qobject_cast<QMenu*>(o)) ++shown;
    return false;
  }
};

namespace {

// A program directory holding `page` as its banner page, and a neighbouring file the page must
// not reach.
struct ProgramDir {
  QTemporaryDir dir;
  explicit ProgramDir(const QByteArray& page) {
    QDir(dir.path()).mkpath(QStringLiteral("banner"));
    QFile f(dir.filePath(QStringLiteral("banner/index.html")));
    if (f.open(QIODevice::WriteOnly)) f.write(page);
    QFile secret(dir.filePath(QStringLiteral("banner/neighbour.html")));
    if (secret.open(QIODevice::WriteOnly)) secret.write("<title>secret</title>secret");
  }
  QString path() const { return dir.path(); }
  QUrl file(const char* name) const {
    return QUrl::fromLocalFile(dir.filePath(QStringLiteral("banner/") + QLatin1String(name)));
  }
};

// The probe page (tests/app/web_banner_probe.html): links at x 0..500 in steps of 100 (http,
// a custom scheme, mailto, the neighbouring file, https in a new window), a file input at
// 500..600, a frame, a refresh and a script that each try to reach the neighbouring file.
QByteArray probe_page() {
  QFile f(qEnvironmentVariable("VELDRIN_SOURCE_DIR") + "/tests/app/web_banner_probe.html");
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QWebEngineView* web_view(BannerBrowser* banner) {
  return qobject_cast<QWebEngineView*>(banner->view());
}

// Clicks the left button at x inside the banner's render widget.
void click_at(QWebEngineView* view, int x) {
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(x, 45));
}

}  // namespace

class WebBannerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<MainWindow> window;

  // Shows a window whose banner is the page of `dir`, and waits until that page shows.
  bool show_with_page(const QString& dir) {
    window = std::make_unique<MainWindow>(veldrin::web::BannerKind::Web);
    veldrin::web::handle_window_created(*window->banner(), dir);
    window->ShowCentred();
    if (!QTest::qWaitForWindowExposed(window.get())) return false;
    return pump_until([&] { return window->banner()->page_shown(); });
  }

  // Shows the window with the page of `dir` (titled "banner") and gives the page the focus.
  void focus_page(const ProgramDir& dir, QWebEngineView** view, QWidget** target) {
    QVERIFY(show_with_page(dir.path()));
    *view = web_view(window->banner());
    QVERIFY(pump_until([&] { return (*view)->focusProxy() != nullptr; }));
    QVERIFY(pump_until([&] { return (*view)->page()->title() == QLatin1String("banner"); }));
    *target = (*view)->focusProxy();
    window->activateWindow();
    (*target)->setFocus();
    QVERIFY(pump_until([&] { return (*target)->hasFocus(); }));
  }

 private slots:
  void initTestCase() {
    if (!veldrin::web::WebEngineAvailable()) QSKIP("built without QtWebEngine");
    if (!veldrin::web::WebEngineCanStart()) QSKIP("the web engine cannot start as root without QTWEBENGINE_DISABLE_SANDBOX");
  }
  void cleanup() {
    window.reset();
    veldrin::test::cancel_pending();
  }

  void page_settings_data() {
    QTest::addColumn<int>("attribute");
    QTest::addColumn<bool>("on");
    QTest::newRow("script (the banner page has none)") << int(QWebEngineSettings::JavascriptEnabled) << false;
    QTest::newRow("file access from the page") << int(QWebEngineSettings::LocalContentCanAccessFileUrls) << false;
    QTest::newRow("remote access from the page") << int(QWebEngineSettings::LocalContentCanAccessRemoteUrls) << false;
    QTest::newRow("navigation on drop") << int(QWebEngineSettings::NavigateOnDropEnabled) << false;
    QTest::newRow("plugins") << int(QWebEngineSettings::PluginsEnabled) << false;
    QTest::newRow("PDF viewer") << int(QWebEngineSettings::PdfViewerEnabled) << false;
    QTest::newRow("clipboard") << int(QWebEngineSettings::JavascriptCanAccessClipboard) << false;
    QTest::newRow("paste") << int(QWebEngineSettings::JavascriptCanPaste) << false;
    QTest::newRow("windows from script") << int(QWebEngineSettings::JavascriptCanOpenWindows) << false;
    QTest::newRow("error page") << int(QWebEngineSettings::ErrorPageEnabled) << false;
  }
  void page_settings() {
    QFETCH(int, attribute);
    QFETCH(bool, on);
    ProgramDir dir(QByteArrayLiteral("<title>banner</title>banner"));
    QVERIFY(show_with_page(dir.path()));
    QWebEngineView* view = web_view(window->banner());
    QVERIFY(view);
    QWebEngineSettings* s = view->page()->settings();
    QCOMPARE(s->testAttribute(QWebEngineSettings::WebAttribute(attribute)), on);
    QCOMPARE(s->unknownUrlSchemePolicy(), QWebEngineSettings::DisallowUnknownUrlSchemes);
    QVERIFY(view->page()->profile()->isOffTheRecord());
    QCOMPARE(view->contextMenuPolicy(), Qt::NoContextMenu);
  }

  void shipped_page_needs_no_script() {
    // The page shipped as the banner runs without script: it has none.
    QFile page(qEnvironmentVariable("VELDRIN_SOURCE_DIR") + "/src/web/banner/index.html");
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray text = page.readAll().toLower();
    QVERIFY(!text.contains("<script"));
    QVERIFY(!text.contains("javascript:"));
    QVERIFY(!text.contains(" on"));  // no event handler attributes (onload=, onclick=, ...)
  }

  void probe_page_stays_and_reads_nothing() {
    ProgramDir dir(probe_page());
    UrlRecorder web, custom, mail;
    QDesktopServices::setUrlHandler("http", &web, "open");
    QDesktopServices::setUrlHandler("https", &web, "open");
    QDesktopServices::setUrlHandler("veldrin-probe", &custom, "open");
    QDesktopServices::setUrlHandler("mailto", &mail, "open");
    auto unset = qScopeGuard([] {
      for (const char* s : {"http", "https", "veldrin-probe", "mailto"})
        QDesktopServices::unsetUrlHandler(s);
    });
    window = std::make_unique<MainWindow>(veldrin::web::BannerKind::Web);
    QSignalSpy refused(window->banner(), &BannerBrowser::NavigationRefused);
    veldrin::web::handle_window_created(*window->banner(), dir.path());
    window->ShowCentred();
    QVERIFY(pump_until([&] { return window->banner()->page_shown(); }));
    QWebEngineView* view = web_view(window->banner());
    const QUrl home = QUrl(window->banner()->requested_address());

    // The page's own attempts to go to its neighbour (the refresh and the frame) are refused.
    QVERIFY(pump_until([&] {
      int n = 0;
      for (const auto& args : refused)
        if (args.at(0).toUrl() == dir.file("neighbour.html")) ++n;
      return n >= 2;
    }));
    QCOMPARE(view->url(), home);
    QCOMPARE(view->title(), QStringLiteral("probe"));

    // A script that the page might run cannot read the neighbouring file either.
    view->page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    view->page()->triggerAction(QWebEnginePage::Reload);
    QVERIFY(pump_until([&] { return view->title() != QLatin1String("probe"); }));
    QCOMPARE(view->title(), QStringLiteral("blocked"));
    view->page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);

    // Clicks: other schemes and files go nowhere; the web link and the new-window web link go
    // to the desktop's browser, and the banner stays on its page.
    QVERIFY(pump_until([&] { return view->focusProxy() != nullptr; }));
    click_at(view, 150);  // veldrin-probe:
    click_at(view, 250);  // mailto:
    click_at(view, 350);  // the neighbouring file
    int dialogs = 0;
    veldrin::test::when_modal([&](QWidget* box) {
      ++dialogs;
      box->close();
    });
    click_at(view, 550);  // a file input: no file dialog
    click_at(view, 50);   // http
    QVERIFY(pump_until([&] { return !web.opened.isEmpty(); }));
    click_at(view, 450);  // https, new window
    QVERIFY(pump_until([&] { return web.opened.size() >= 2; }));
    QCOMPARE(web.opened, QList<QUrl>({QUrl("http://example.invalid/web"),
                                       QUrl("https://example.invalid/new")}));
    QCOMPARE(custom.opened, QList<QUrl>());
    QCOMPARE(mail.opened, QList<QUrl>());
    QCOMPARE(dialogs, 0);
    QCOMPARE(view->url(), home);
  }

  void no_context_menu_and_no_zoom() {
    ProgramDir dir(probe_page());
    UrlRecorder web;
    QDesktopServices::setUrlHandler("http", &web, "open");
    auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("http"); });
    MenuWatcher menus;
    qApp->installEventFilter(&menus);
    auto remove = qScopeGuard([&] { qApp->removeEventFilter(&menus); });
    QVERIFY(show_with_page(dir.path()));
    QWebEngineView* view = web_view(window->banner());
    QVERIFY(pump_until([&] { return view->focusProxy() != nullptr; }));
    QWidget* target = view->focusProxy();
    const QPointF at(610, 45);
    for (int i = 0; i < 3; ++i) {
      QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::ControlModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &wheel);
    }
    QTest::mouseClick(target, Qt::RightButton, Qt::NoModifier, QPoint(610, 45));
    // The page handles input in order: once the later click has arrived, so have the others.
    click_at(view, 50);
    QVERIFY(pump_until([&] { return !web.opened.isEmpty(); }));
    QCOMPARE(view->zoomFactor(), 1.0);
    QCOMPARE(menus.shown, 0);
  }

  // Esc closes the window at once also while the page has the focus (the page would keep the
  // key for itself).
  void escape_in_the_banner_closes_the_window() {
    ProgramDir dir(QByteArrayLiteral("<title>banner</title><p>Veldrin</p>"));
    QWebEngineView* view = nullptr;
    QWidget* target = nullptr;
    focus_page(dir, &view, &target);
    if (QTest::currentTestFailed()) return;
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(pump_until([&] { return window->gone(); }, 2000));
  }

  // Tab into the banner and Select All, a drag and a double click over its words: nothing is
  // selected, whatever the page (this one asks for no protection of its own).
  void no_text_selection() {
    ProgramDir dir(QByteArrayLiteral("<title>banner</title><p style='font-size:30px'>Veldrin 指纹二维码 banner words</p>"));
    QWebEngineView* view = nullptr;
    QWidget* target = nullptr;
    focus_page(dir, &view, &target);
    if (QTest::currentTestFailed()) return;
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, QPoint(12, 30));
    QTest::mouseMove(target, QPoint(200, 35));
    QTest::mouseMove(target, QPoint(400, 40));
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
    QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(60, 35));
    // The page answers in order: a selection made by any of these would show by now.
    QTest::qWait(1500);
    QVERIFY2(view->selectedText().isEmpty(), qPrintable(view->selectedText()));
    QVERIFY(!view->hasSelection());
  }

  void missing_page_keeps_the_plain_banner() {
    QTemporaryDir empty;  // a program directory without banner/
    window = std::make_unique<MainWindow>(veldrin::web::BannerKind::Web);
    veldrin::web::handle_window_created(*window->banner(), empty.path());
    bool painted = false;
    connect(window.get(), &MainWindow::first_painted, this, [&] { painted = true; });
    window->ShowCentred();
    QVERIFY(pump_until([&] { return painted; }));
    QCoreApplication::processEvents();
    QVERIFY(window->banner()->view() == nullptr);
    BannerBrowser plain(veldrin::web::BannerKind::StandIn, nullptr);
    plain.resize(window->banner()->size());
    QCOMPARE(window->banner()->grab().toImage(), plain.grab().toImage());
  }

  // The web view library missing or damaged: the window keeps its plain banner and carries on.
  void broken_view_library_keeps_the_plain_banner_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("not a library") << "garbage";
    QTest::newRow("cut off after its header") << "header";
    QTest::newRow("cut off in the middle") << "half";
    QTest::newRow("cut off near its end") << "tail";
    QTest::newRow("a library without the entry point") << "no-entry";
  }
  void broken_view_library_keeps_the_plain_banner() {
    QFETCH(QString, kind);
    QTemporaryDir libs;
    const QString path = libs.filePath(QStringLiteral("banner_web.so"));
    QFile real(QCoreApplication::applicationDirPath() + QStringLiteral("/banner_web.so"));
    QVERIFY(real.open(QIODevice::ReadOnly));
    const QByteArray whole = real.readAll();
    QByteArray bytes;
    if (kind == "garbage") {
      for (int i = 0; i < 100000; ++i) bytes.append(char((i * 7919) >> 3));
    } else if (kind == "header") {
      bytes = whole.left(200);
    } else if (kind == "half") {
      bytes = whole.left(whole.size() / 2);
    } else if (kind == "tail") {
      bytes = whole.left(whole.size() - 100);
    } else if (kind == "no-entry") {
      QFile lib(QStringLiteral(VELDRIN_NO_ENTRY_LIBRARY));
      QVERIFY(lib.open(QIODevice::ReadOnly));
      bytes = lib.readAll();
    }
    if (kind != "missing") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QCOMPARE(f.write(bytes), bytes.size());
    }
    veldrin::web::BannerOptions options(veldrin::web::BannerKind::Web);
    options.view_library = path;

    ProgramDir dir(QByteArrayLiteral("<title>banner</title>banner"));
    window = std::make_unique<MainWindow>(options);
    veldrin::web::handle_window_created(*window->banner(), dir.path());
    bool painted = false;
    connect(window.get(), &MainWindow::first_painted, this, [&] { painted = true; });
    window->ShowCentred();
    QVERIFY(pump_until([&] { return painted; }));
    QCoreApplication::processEvents();  // the view would be made right after the paint
    QCoreApplication::processEvents();
    QVERIFY(window->banner()->view() == nullptr);
    QVERIFY(!window->banner()->page_shown());
    BannerBrowser plain(veldrin::web::BannerKind::StandIn, nullptr);
    plain.resize(window->banner()->size());
    QCOMPARE(window->banner()->grab().toImage(), plain.grab().toImage());

    // The real library is still loaded afterwards.
    window.reset();
    QVERIFY(show_with_page(dir.path()));
  }

  void tab_order_with_the_web_banner() {
    ProgramDir dir(QByteArrayLiteral("<title>banner</title>banner"));
    QVERIFY(show_with_page(dir.path()));
    window->activateWindow();
    const QList<QWidget*> forward{window->style_list(), window->import_button(),
                                  window->generate_button(), window->interval_edit(),
                                  window->banner(), window->website_button()};
    auto at = [&](QWidget* expected) {
      QWidget* f = QApplication::focusWidget();
      return f == expected || expected->isAncestorOf(f);
    };
    window->style_list()->setFocus();
    QVERIFY(pump_until([&] { return window->style_list()->hasFocus(); }));
    for (int i = 1; i <= forward.size(); ++i) {
      // The page hands the focus on by itself once it has no more places for it.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QVERIFY2(pump_until([&] { return at(forward[i % forward.size()]); }, 5000),
               qPrintable(QString("step %1: %2").arg(i).arg(QApplication::focusWidget()->metaObject()->className())));
    }
    for (int i = forward.size() - 1; i >= 0; --i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      QVERIFY2(pump_until([&] { return at(forward[i]); }, 5000),
               qPrintable(QString("back %1: %2").arg(i).arg(QApplication::focusWidget()->metaObject()->className())));
    }
  }

  void native_window_is_made_once() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs a real X server (the Xvfb run of this test)");
    ProgramDir dir(QByteArrayLiteral("<title>banner</title>banner"));
    window = std::make_unique<MainWindow>(veldrin::web::BannerKind::Web);
    veldrin::web::handle_window_created(*window->banner(), dir.path());
    WId at_paint = 0;
    connect(window.get(), &MainWindow::first_painted, this, [&] { at_paint = window->winId(); });
    window->ShowCentred();
    QVERIFY(pump_until([&] { return window->banner()->page_shown(); }));
    QVERIFY(at_paint != 0);
    QTest::qWait(0);
    QCOMPARE(window->winId(), at_paint);
    QCOMPARE(window->windowHandle()->winId(), at_paint);
  }
};

int main(int argc, char** argv) {
  // Started like the program.
  veldrin::app::VeldrinApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  WebBannerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "web_banner_test.moc"
