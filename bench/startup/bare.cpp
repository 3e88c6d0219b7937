// bench_startup_bare [text]: the yardstick for the window's start-up, a plain Qt Widgets window
// with the window's client size (725 x 569) and nothing in it. Links Qt Widgets only.
// With "text" the window shows one line of the form's Chinese text: what any window with text
// pays for the font system (fontconfig, the CJK font) on top of the empty window. With "latin"
// the line is in English, which the default font covers: the font system without the CJK font.
#include <cstring>

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setFixedSize(725, 569);
  w.setWindowTitle(QStringLiteral("Veldrin"));
  const bool chinese = argc > 1 && std::strcmp(argv[1], "text") == 0;
  const bool latin = argc > 1 && std::strcmp(argv[1], "latin") == 0;
  if (chinese || latin) {
    auto* line = new QLabel(chinese ? QStringLiteral("当前样式推荐二维码尺寸 0 X 0")
                                    : QStringLiteral("QR size this style suggests: 0 X 0"),
                            &w);
    line->move(346, 201);
  }
  w.show();
  return app.exec();
}
