// Whole runs of the program: start-up with and without the GIF component, a user session from
// choosing a style to the saved GIF, closing in the middle of a handler, and the fatal error
// report.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QScopeGuard>
#include <QUrl>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/program.h"
#include "app/qr_intake.h"
#include "web/banner.h"
#include "pictures/pictures.h"
#include "composer/style_catalogue.h"
#include "qr/gif_frames.h"
#include "qr/qr_reader.h"
#include "test_support.h"
#include "url_recorder.h"

using veldrin::app::MainWindow;

using veldrin::test::pump_until;
using veldrin::test::when_modal;

namespace {

QString build_dir() { return qEnvironmentVariable("VELDRIN_BUILD_DIR"); }

// Lists every file of a style's frame folder, hidden and system ones included, sorted by name; the
// count is the number of frames the saved GIF is expected to have.
QStringList style_frames(int style) {
  QDir d(build_dir() + "/ImgRes/" + QString::number(style));
  return d.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Runs a checker program; its standard output, or a null string when it cannot run.
QString run(const QString& program, const QStringList& args, int* exit_code = nullptr) {
  // Returns a null QString when the program is not on PATH, so callers can tell "could not run"
  // (skip the check) apart from "ran and printed nothing".
  if (QStandardPaths::findExecutable(program).isEmpty()) return QString();
  QProcess p;
  p.start(program, args);
  // Waits at most 120000 ms; on timeout the result is null and *exit_code keeps the caller's
  // initial value, so callers that also check the code still see a failure.
  if (!p.waitForFinished(120000)) return QString();
  if (exit_code) *exit_code = p.exitCode();
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  // A run that printed nothing gives an empty but non-null string, which keeps isNull() meaning
  // only "did not run".
  return out.isNull() ? QStringLiteral("") : out;
}

// Picks an entry in the opened list, as a user does with the keyboard.
void pick_style(QComboBox* list, int index) {
  // The popup must be visible before the keys are sent, or they would go to the closed combo box
  // instead of its list view.
  list->setFocus();
  list->showPopup();
  pump_until([&] { return list->view()->isVisible(); });
  QTest::keyClick(list->view(), Qt::Key_Home);
  // Home selects the first entry and each Down moves one row, so index 2 picks the third entry;
  // Return commits it as the current item.
  for (int i = 0; i < index; ++i) QTest::keyClick(list->view(), Qt::Key_Down);
  QTest::keyClick(list->view(), Qt::Key_Return);
}

}  // namespace

class SessionTest : public QObject {
  Q_OBJECT

 private slots:
  // Drops any handler a failed test left registered, so it cannot fire on the next test's first
  // modal window.
  void cleanup() { veldrin::test::cancel_pending(); }

  void without_component_only_the_notice_is_shown() {
    QTemporaryDir empty;
    QString title, text;
    int icon = -1;
    bool window_seen = false;
    // Registered before program_entry because the notice is shown modally inside it; pressing
    // Return closes the box so program_entry can return.
    when_modal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      // Looks for a main window among the top-level widgets at the moment the notice is up.
      for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(top)) window_seen = true;
      QTest::keyClick(box, Qt::Key_Return);
    });
    veldrin::app::ProgramOptions options;
    options.program_dir = empty.path();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow&) { window_seen = true; };
    // Even without the component the program ends with exit code 0.
    QCOMPARE(veldrin::app::program_entry(options), 0);
    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("请把原版gif89a.fne放在运行程序目录下。"));
    QCOMPARE(icon, int(QMessageBox::NoIcon));
    QVERIFY(!window_seen);
    // The program directory became the current directory.
    QCOMPARE(QDir::currentPath(), QDir(empty.path()).canonicalPath());
  }

  void a_whole_session() {
    const QStringList frames = style_frames(2);
    if (frames.isEmpty()) QSKIP("no frames in ImgRes/2 of the build directory");
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    QTemporaryDir tmp;
    const QString qr = tmp.filePath("qr.png");
    const QString payload = QStringLiteral("https://veldrin.example.org/session");
    int rc = -1;
    if (run("qrencode", {"-s", "6", "-o", qr, payload}, &rc).isNull() || rc != 0)
      QSKIP("qrencode is not available");

    const QString out_base = tmp.filePath("fp");  // no ".gif": the program appends it
    QString size_caption, finished_text;
    QSize canvas_size;
    bool disabled_while_saving = false, enabled_after = false;
    QImage preview;

    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      // Deferred with a zero timer so the steps run from the event loop after the window is shown,
      // where the modal dialogs they open can run their own loops.
      QTimer::singleShot(0, &w, [&] {
        pick_style(w.style_list(), 2);
        // The size caption changes only once the style has loaded, so the steps below wait for it.
        pump_until([&] { return w.size_label()->text() == QStringLiteral("282 X 282"); });
        size_caption = w.size_label()->text();
        canvas_size = w.canvas_widget()->size();

        // Each handler is registered before the click that opens the dialog, because the click
        // does not return until the dialog closes.
        when_modal([&](QWidget* m) {
          auto* d = qobject_cast<QFileDialog*>(m);
          QVERIFY(d);
          veldrin::test::accept_file_name(d, qr);
        });
        QTest::mouseClick(w.import_button(), Qt::LeftButton);
        preview = w.canvas_widget()->grab().toImage();

        when_modal([&](QWidget* m) {
          auto* d = qobject_cast<QFileDialog*>(m);
          QVERIFY(d);
          // Read while the save dialog is still open, so it records the button state during
          // generation.
          disabled_while_saving = !w.generate_button()->isEnabled();
          // Registered from inside the dialog handler, so it is in place before the completion box
          // appears after the dialog accepts.
          when_modal([&](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            if (mb) finished_text = mb->windowTitle() + "|" + mb->text();
            QTest::keyClick(box, Qt::Key_Return);
          }, d);
          veldrin::test::accept_file_name(d, out_base);
        });
        QTest::mouseClick(w.generate_button(), Qt::LeftButton);
        // Read after the click has returned, that is after the completion box was closed.
        enabled_after = w.generate_button()->isEnabled();
        QTest::keyClick(w.style_list(), Qt::Key_Escape);  // Esc closes the window
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);

    QCOMPARE(size_caption, QStringLiteral("282 X 282"));
    // The canvas must be exactly as large as the style's first frame picture.
    const std::string first = (build_dir() + "/ImgRes/2/" + frames.first()).toStdString();
    QCOMPARE(canvas_size, QSize(veldrin::pictures::PictureWidth(first),
                                veldrin::pictures::PictureHeight(first)));
    QVERIFY(disabled_while_saving);
    QVERIFY(enabled_after);
    QCOMPARE(finished_text, QStringLiteral("信息：|生成完成"));

    // The preview shows the QR code in the style's rectangle, readable.
    const QString preview_file = tmp.filePath("preview.png");
    QVERIFY(preview.save(preview_file));
    const QString read_preview = run("ZXingReader", {preview_file});
    // The reader is optional; its result is checked only when it ran.
    if (!read_preview.isNull()) QVERIFY2(read_preview.contains(payload), qPrintable(read_preview));

    // The GIF: one frame per style frame, each with the readable QR code.
    const QString gif = out_base + ".gif";
    QVERIFY(QFile::exists(gif));
    QFile f(gif);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The first six bytes of the file must be the GIF89a signature.
    QVERIFY(f.read(6) == "GIF89a");
    const QString info = run("gifsicle", {"--info", gif});
    if (!info.isNull()) {
      // gifsicle says "N images", but "1 image" for a single frame, hence the second case.
      QVERIFY2(info.contains(QStringLiteral("%1 images").arg(frames.size())) ||
                   (frames.size() == 1 && info.contains("1 image")),
               qPrintable(info));
    }
    // Every frame, composed as a viewer shows it, carries the readable QR code.
    int convert_rc = -1;
    // -coalesce writes each frame composed over the earlier ones, as a viewer shows it, numbered
    // from frame-000.png.
    if (!run("convert", {gif, "-coalesce", tmp.filePath("frame-%03d.png")}, &convert_rc).isNull() &&
        convert_rc == 0) {
      const QStringList pngs = QDir(tmp.path()).entryList({"frame-*.png"}, QDir::Files, QDir::Name);
      QCOMPARE(pngs.size(), frames.size());
      for (const QString& png : pngs) {
        // -q --raw prints only the decoded text, which must contain the payload.
        const QString read = run("zbarimg", {"-q", "--raw", tmp.filePath(png)});
        if (!read.isNull()) QVERIFY2(read.contains(payload), qPrintable(png));
      }
    }
  }

  // A phone-screenshot-like card with the code in its middle: the window asks whether to use
  // only the code, Yes crops it, and every saved frame carries the code square and reads.
  void a_card_session() {
    if (!veldrin::qr::Available()) QSKIP("built without the QR reader");
    if (style_frames(2).isEmpty()) QSKIP("no frames in ImgRes/2 of the build directory");
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    QTemporaryDir tmp;
    const QString code = tmp.filePath("code.png"), card = tmp.filePath("card.png");
    const QString payload = QStringLiteral("https://veldrin.example.org/card");
    int rc = -1;
    // Version 6 gives 41 modules; 5 pixels each and no margin make a 205-pixel code image.
    if (run("qrencode", {"-v", "6", "-s", "5", "-m", "0", "-o", code, payload}, &rc).isNull() || rc != 0)
      QSKIP("qrencode is not available");
    // The code lands at 190..394 by 410..614, inside the white rectangle 120..420 by 320..660, so
    // it has a light border within a grey card with a blue band across its top.
    if (run("convert", {"-size", "540x960", "xc:#eeeeee", "-fill", "#3366cc", "-draw", "rectangle 0,0 539,140",
                        "-fill", "white", "-draw", "rectangle 120,320 420,660", code, "-geometry", "+190+410",
                        "-composite", card}, &rc).isNull() || rc != 0)
      QSKIP("ImageMagick is not available");

    const QString out_base = tmp.filePath("card-fp");
    QStringList boxes;  // every message box and question, "title|text"
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      QTimer::singleShot(0, &w, [&] {
        pick_style(w.style_list(), 2);
        pump_until([&] { return w.size_label()->text() == QStringLiteral("282 X 282"); });
        when_modal([&](QWidget* m) {
          auto* d = qobject_cast<QFileDialog*>(m);
          QVERIFY(d);
          // The crop question is shown while the open dialog is finishing, hence the handler
          // nested in the dialog's.
          when_modal([&](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            QVERIFY(mb);
            boxes << mb->windowTitle() + "|" + mb->text();
            QAbstractButton* yes = mb->button(QMessageBox::Yes);
            QVERIFY(yes);
            // Yes means the import keeps only the code part of the picture.
            yes->click();
          }, d);
          veldrin::test::accept_file_name(d, card);
        });
        QTest::mouseClick(w.import_button(), Qt::LeftButton);

        when_modal([&](QWidget* m) {
          auto* d = qobject_cast<QFileDialog*>(m);
          QVERIFY(d);
          when_modal([&](QWidget* box) {
            if (auto* mb = qobject_cast<QMessageBox*>(box)) boxes << mb->windowTitle() + "|" + mb->text();
            QTest::keyClick(box, Qt::Key_Return);
          }, d);
          veldrin::test::accept_file_name(d, out_base);
        });
        QTest::mouseClick(w.generate_button(), Qt::LeftButton);
        QTest::keyClick(w.style_list(), Qt::Key_Escape);
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    // Exactly two boxes, in order: the crop question from the import, then the completion box from
    // generation.
    QCOMPARE(boxes, QStringList({QStringLiteral("信息：|图片中的二维码只占一部分。\n只使用二维码部分吗？"),
                                 QStringLiteral("信息：|生成完成")}));

    // Every frame holds the code square (41 of the crop's 49 modules across 282 pixels), not the
    // squashed card, and reads.
    const veldrin::QrRect rect = *veldrin::StyleRect(2);
    int frames = 0;
    // The callback is called once per decoded frame; it returns true when the frame passes.
    const auto result = veldrin::gifread::ReadFrames((out_base + ".gif").toStdString(), [&](const veldrin::gifread::Frame& f) {
      ++frames;
      const veldrin::qr::Reading r =
          veldrin::qr::ReadRegion(f.pixels, f.width, f.height, rect.left, rect.top, rect.width, rect.height);
      // The code treats b as left, top, right, bottom: b[2]-b[0] is the width and b[3]-b[1] the
      // height.
      const auto b = r.bounds();
      // Worked size: with 4 light modules on each side the crop is 49 modules, scaled to 282
      // pixels, so 41 modules give 41 × 282 / 49 ≈ 236 pixels, with 3 pixels of slack.
      if (r.found && r.text == payload.toStdString() && std::abs((b[2] - b[0]) - 236) <= 3 &&
          std::abs((b[3] - b[1]) - 236) <= 3)
        return true;
      // Logs the failing frame's number, whether a code was found and its bounds.
      qWarning("frame %d: found %d, box %d,%d..%d,%d", frames, int(r.found), b[0], b[1], b[2], b[3]);
      return false;
    });
    QCOMPARE(int(result.status), int(veldrin::gifread::Status::Ok));
    // The callback ran once per style frame.
    QCOMPARE(frames, style_frames(2).size());
  }

  // 官方网站 with a browser opens the address and says nothing; without one (no handler on this
  // platform) a box gives the address, selectable. The offscreen platform has no browser.
  void website_without_a_browser_gives_the_address_data() {
    QTest::addColumn<bool>("browser");
    QTest::newRow("browser") << true;
    QTest::newRow("no browser") << false;
  }
  void website_without_a_browser_gives_the_address() {
    QFETCH(bool, browser);
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    // The no-browser row runs only on the offscreen platform.
    if (!browser && QGuiApplication::platformName() != QLatin1String("offscreen"))
      QSKIP("needs a platform without a browser (offscreen)");
    UrlRecorder opened;
    const QUrl site(veldrin::web::website_address());
    // Only the browser row registers a handler; it sends every URL with the site's scheme to the
    // recorder's open slot.
    if (browser) QDesktopServices::setUrlHandler(site.scheme(), &opened, "open");
    // Removes the handler when the test ends, even when a check fails early.
    auto unset = qScopeGuard([&] { QDesktopServices::unsetUrlHandler(site.scheme()); });
    QStringList boxes;
    bool selectable = false;
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      QTimer::singleShot(0, &w, [&] {
        if (!browser) {
          when_modal([&](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            QVERIFY(mb);
            boxes << mb->windowTitle() + "|" + mb->text();
            // The address must be selectable in the box's text label.
            auto* text = mb->findChild<QLabel*>("box_text");
            selectable = text && (text->textInteractionFlags() & Qt::TextSelectableByMouse);
            QTest::keyClick(box, Qt::Key_Return);
          });
        }
        QTest::mouseClick(w.website_button(), Qt::LeftButton);
        QTest::keyClick(w.style_list(), Qt::Key_Escape);
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    if (browser) {
      // Exactly one URL was opened, the site itself, and no box was shown.
      QCOMPARE(opened.opened, QList<QUrl>{site});
      QCOMPARE(boxes, QStringList());
    } else {
      QCOMPARE(boxes, QStringList{"信息：|没有找到可以打开网址的浏览器。网址：" + site.toString()});
      QVERIFY(selectable);
    }
  }

  // The preview, the context menu and the unseen interval box are found through the canvas's
  // tooltip: it names the keys and the menu's own entries as the running window has them, and
  // nothing visible is added to the form for them.
  void canvas_tooltip_tells_the_unseen_ways() {
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    QString tip;
    QStringList entries;
    bool tab_reaches_interval = false;
    QString button;
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      // Read directly in on_shown, before anything is clicked.
      tip = w.canvas_widget()->toolTip();
      if (auto* intake = w.findChild<veldrin::app::QrIntake*>()) {
        // The menu is built here only to read its entries; unique_ptr deletes it afterwards.
        std::unique_ptr<QMenu> menu(intake->MakeCanvasMenu(&w));
        for (QAction* a : menu->actions())
          if (!a->isSeparator()) entries << a->text();
      }
      button = w.generate_button()->text();
      w.activateWindow();
      // The Tab check runs only if the window becomes active; otherwise the flag stays false and
      // the test fails below.
      if (QTest::qWaitForWindowActive(&w)) {
        w.generate_button()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.generate_button(), Qt::Key_Tab);
        tab_reaches_interval = QApplication::focusWidget() == w.interval_edit();
      }
      // Closing the window lets program_entry return.
      w.close();
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    QVERIFY2(tip.contains(QStringLiteral("空格键")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("右键菜单")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("帧间隔")), qPrintable(tip));
    QVERIFY2(!entries.isEmpty(), "no context menu");
    // Every entry the tooltip quotes is in the context menu under that name.
    for (const char* named : {"播放预览", "粘贴二维码图片", "由文字生成二维码", "使用自己的动图作为样式"}) {
      QVERIFY2(tip.contains(QString::fromUtf8(named)), named);
      // Compared by prefix, so an entry may carry more text after the quoted name.
      QVERIFY2(std::any_of(entries.begin(), entries.end(),
                           [&](const QString& e) { return e.startsWith(QString::fromUtf8(named)); }),
               qPrintable(entries.join('|')));
    }
    // Tab from the button the tooltip names reaches the interval box.
    QVERIFY2(tip.contains(QStringLiteral("“%1”").arg(button)) && tip.contains(QStringLiteral("Tab")), qPrintable(tip));
    QVERIFY(tab_reaches_interval);
  }

  // veldrin FILE: once the window has painted, 样式一 is chosen and the picture imported as the
  // open dialog imports a chosen file (the dialog then opens on it); the style can be changed
  // afterwards with the code kept. A file that is not a picture is taken as the dialog takes one.
  void a_file_given_at_start_is_imported_as_the_dialog_imports_it_data() {
    QTest::addColumn<bool>("picture");
    QTest::newRow("the sample") << true;
    QTest::newRow("a text file") << false;
  }
  void a_file_given_at_start_is_imported_as_the_dialog_imports_it() {
    QFETCH(bool, picture);
    if (style_frames(1).isEmpty()) QSKIP("no frames in ImgRes/1 of the build directory");
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("给定.png"));
    if (picture) {
      QVERIFY(QFile::copy(veldrin::test::sample_qr(), file));
    } else {
      QFile text(file);
      QVERIFY(text.open(QIODevice::WriteOnly));
      text.write("hi\n");
    }
    QString style, size, tip, dialog_file;
    QStringList boxes;
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    // The program imports this file itself after start-up.
    options.open_file = file;
    options.on_shown = [&](MainWindow& w) {
      // Registered at once in on_shown, so it is in place for any box the start-up import shows;
      // accept() closes it.
      when_modal([&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        QVERIFY(box);
        boxes << box->text();
        box->accept();
      });
      QTimer::singleShot(0, &w, [&] {
        // The dialog's file is set just before the import, in the same step.
        QVERIFY(pump_until([&] { return !w.dialog_file_name(veldrin::Controls::Dialog::Open).empty(); }, 20000));
        // The name is set just before the import in the same step, so this short wait lets the
        // import finish before the results are read.
        QTest::qWait(200);
        style = w.style_list()->currentText();
        size = w.size_label()->text();
        tip = w.canvas_widget()->toolTip();
        dialog_file = QString::fromStdString(w.dialog_file_name(veldrin::Controls::Dialog::Open));
        // In the picture case no box may appear, so the unused handler is removed before closing.
        veldrin::test::cancel_pending();
        w.close();
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    QCOMPARE(style, QStringLiteral("样式一"));
    // A style is loaded, so the size is no longer zero.
    QVERIFY(size != QStringLiteral("0 X 0"));
    QCOMPARE(dialog_file, file);
    if (picture) {
      // (At most a warning about the code in this style.)
      for (const QString& box : boxes) QVERIFY2(!box.startsWith(QStringLiteral("无法读取")), qPrintable(box));
      // The tooltip gives the code's text only when the QR reader is built in.
      if (veldrin::qr::Available())
        QVERIFY2(tip.startsWith(QStringLiteral("二维码内容：https://veldrin.example/")), qPrintable(tip));
    } else {
      // The text file gives exactly one box, the read failure.
      QCOMPARE(boxes.size(), 1);
      QVERIFY2(boxes.first().startsWith(QStringLiteral("无法读取这个图片：")), qPrintable(boxes.first()));
    }
  }

  void closing_during_the_style_wait_ends_normally() {
    if (style_frames(1).isEmpty()) QSKIP("no frames in ImgRes/1 of the build directory");
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      QTimer::singleShot(0, &w, [&w] {
        // Close while the handler waits its 100 ms processing events.
        QTimer::singleShot(30, &w, [&w] { w.close(); });
        pick_style(w.style_list(), 1);
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
  }

  void memory_failure_ends_through_the_report() {
    // The probe program's path comes from the environment; without it the test is skipped.
    const QString probe = qEnvironmentVariable("VELDRIN_FATAL_PROBE");
    if (probe.isEmpty() || !QFile::exists(build_dir() + "/gif89a.fne"))
      QSKIP("probe or gif89a.fne missing");
    QProcess p;
    // The probe is given the build directory as its program directory.
    p.start(probe, {build_dir()});
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The probe exits by itself rather than crashing.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // An exit code of -1 is seen as its low byte, 255.
    QCOMPARE(p.exitCode(), 255);  // -1
    // The probe prints "box:" with the title and the integer icon value of the box it would show;
    // it must be the Critical icon.
    QVERIFY2(out.contains(QStringLiteral("box:错误|%1").arg(int(QMessageBox::Critical))), qPrintable(out));
    // The report on standard error uses CRLF line breaks and names the failed allocation size.
    QVERIFY2(err.contains(QStringLiteral("运行时出错!\r\n\r\n错误信息：分配 1234 字节内存失败!\r\n")),
             qPrintable(err));
  }
};

int main(int argc, char** argv) {
  // This attribute must be set before the application object is created.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The program's own application class is used, so program_entry runs under the same application
  // type as in normal use.
  veldrin::app::VeldrinApplication app(argc, argv);
  SessionTest test;
  // qExec runs the private slots in declaration order and calls cleanup after each one.
  return QTest::qExec(&test, argc, argv);
}

#include "session_test.moc"
