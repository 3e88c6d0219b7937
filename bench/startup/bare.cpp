// bench_startup_bare: the yardstick for the window's start-up, a plain Qt Widgets window with the
// window's client size (725 x 569) and nothing in it. Links Qt Widgets only.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setFixedSize(725, 569);
  w.setWindowTitle(QStringLiteral("Veldrin"));
  w.show();
  return app.exec();
}
