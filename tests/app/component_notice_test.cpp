// Start-up without a usable component: no program directory, a damaged gif89a.fne, one without
// its entry point. Each shows only the component notice and ends with exit code 0; a library
// that was loaded is still loaded while the notice is open and freed after it.
#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "app/program.h"
#include "test_support.h"

using veldrin::app::MainWindow;
using veldrin::test::when_modal;

namespace {

// With RTLD_NOLOAD, dlopen returns a handle only when the library is already resident and never
// loads it. The reference it adds is dropped at once with dlclose, so the check itself does not
// keep the library loaded.
bool is_loaded(const QString& path) {
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

}  // namespace

class ComponentNoticeTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { veldrin::test::cancel_pending(); }

  // The rows differ in what they give. "none" leaves program_dir empty. "cut" copies only the
  // first 4096 bytes of the built gif89a.fne into a temporary directory. "no-entry" uses a
  // prepared directory whose library has no GetNewInf.
  void only_the_notice_is_shown_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("no program directory") << "none";
    QTest::newRow("gif89a.fne cut to 4 KB") << "cut";
    QTest::newRow("gif89a.fne without GetNewInf") << "no-entry";
  }

  void only_the_notice_is_shown() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString program_dir;
    QString library;
    // library stays empty for "cut", so only the "no-entry" row checks that the library is loaded
    // and unloaded.
    if (kind == "cut") {
      QFile good(qEnvironmentVariable("VELDRIN_BUILD_DIR") + "/gif89a.fne");
      QVERIFY(good.open(QIODevice::ReadOnly));
      QFile cut(dir.filePath("gif89a.fne"));
      QVERIFY(cut.open(QIODevice::WriteOnly));
      cut.write(good.read(4096));
      program_dir = dir.path();
    } else if (kind == "no-entry") {
      program_dir = QStringLiteral(VELDRIN_GIF_NO_ENTRY_DIR);
      library = program_dir + "/gif89a.fne";
    }
    // Saved so the "none" row can check the current directory and so the end of the test can
    // restore it.
    const QString current = QDir::currentPath();

    QString title, text;
    bool window_seen = false, loaded_while_shown = false;
    // Runs while the notice is modal. It notes the title and text, checks whether the library is
    // loaded at that moment and whether any MainWindow is a top-level widget, then closes the box
    // with Return.
    when_modal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      if (!library.isEmpty()) loaded_while_shown = is_loaded(library);
      for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(top)) window_seen = true;
      QTest::keyClick(box, Qt::Key_Return);
    });
    veldrin::app::ProgramOptions options;
    options.program_dir = program_dir;
    options.banner = veldrin::web::BannerKind::StandIn;
    // A window shown at any point also sets window_seen, so it fails the test.
    options.on_shown = [&](MainWindow&) { window_seen = true; };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("请把原版gif89a.fne放在运行程序目录下。"));
    QVERIFY(!window_seen);
    if (kind == "none") QCOMPARE(QDir::currentPath(), current);  // no directory was made current
    if (!library.isEmpty()) {
      QVERIFY(loaded_while_shown);
      // Once program_entry has returned, the library must have been freed.
      QVERIFY(!is_loaded(library));
    }
    QDir::setCurrent(current);
  }
};

QTEST_MAIN(ComponentNoticeTest)
#include "component_notice_test.moc"
