// Generations in the real window: the canvas shows every frame while the frames are composed,
// closing the window then ends the generation and the program, and the focus stays on the
// generate button instead of slipping into the unseen interval box.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/program.h"
#include "canvas/canvas.h"
#include "pictures/pictures.h"
#include "composer/style_catalogue.h"
#include "test_support.h"

using veldrin::app::MainWindow;
using veldrin::test::pump_until;
using veldrin::test::when_modal;

namespace {

constexpr int kStyle = 2;

QString build_dir() { return qEnvironmentVariable("VELDRIN_BUILD_DIR"); }
QString sample_qr() { return qEnvironmentVariable("VELDRIN_SOURCE_DIR") + "/samples/qr.png"; }

QStringList style_frames(int style) {
  QDir d(build_dir() + "/ImgRes/" + QString::number(style));
  QStringList files = d.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (QString& f : files) f = d.filePath(f);
  return files;
}

// Why the session cannot run here, or an empty string.
QString missing_parts() {
  if (style_frames(kStyle).isEmpty()) return "no frames in ImgRes/2 of the build directory";
  if (!QFile::exists(build_dir() + "/gif89a.fne")) return "gif89a.fne not built";
  if (!QFile::exists(sample_qr())) return "samples/qr.png missing";
  return {};
}

std::size_t surface_hash(const veldrin::Canvas& canvas) {
  const auto bytes = static_cast<std::size_t>(canvas.stored_width()) *
                     static_cast<std::size_t>(canvas.stored_height()) * 4;
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(canvas.pixels()), bytes));
}

// Records what the canvas widget paints: the surface it shows at each paint event.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(MainWindow& w) : window_(w) {
    w.canvas_widget()->installEventFilter(this);
  }
  std::vector<std::size_t> painted;  // one entry per paint while recording
  bool recording = false;
  std::function<void()> after_each;  // called after an entry is recorded

  // The recorded surfaces with repeats of the same surface in a row left out.
  std::vector<std::size_t> distinct_in_order() const {
    std::vector<std::size_t> out;
    for (std::size_t h : painted)
      if (out.empty() || out.back() != h) out.push_back(h);
    return out;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (recording && event->type() == QEvent::Paint) {
      painted.push_back(surface_hash(window_.canvas()));
      if (after_each) after_each();
    }
    return false;
  }

 private:
  MainWindow& window_;
};

// The frame surfaces a generation of `style` with `qr` composes, in order.
std::vector<std::size_t> expected_frames(int style, const QString& qr, int width, int height) {
  std::vector<std::size_t> out;
  veldrin::Canvas canvas(width, height);
  const veldrin::pictures::LoadedPicture qr_picture = veldrin::pictures::LoadPicture(qr.toStdString());
  const auto rect = veldrin::StyleRect(style);
  for (const QString& file : style_frames(style)) {
    canvas.Clear();
    canvas.DrawPicture(veldrin::pictures::LoadPicture(file.toStdString()).get(), 0, 0);
    canvas.DrawPicture(qr_picture.get(), rect->left, rect->top, rect->width, rect->height);
    out.push_back(surface_hash(canvas));
  }
  return out;
}

void choose_style(MainWindow& w, int style) {
  w.style_list()->setFocus();
  for (int i = 0; i < style; ++i) QTest::keyClick(w.style_list(), Qt::Key_Down);
  const QString caption = QString::fromUtf8(veldrin::StyleSizeText(style));
  pump_until([&] { return w.size_label()->text() == caption; });
}

void import_qr(MainWindow& w, const QString& path) {
  when_modal([path](QWidget* m) {
    auto* d = qobject_cast<QFileDialog*>(m);
    QVERIFY(d);
    veldrin::test::accept_file_name(d, path);
  });
  QTest::mouseClick(w.import_button(), Qt::LeftButton);
}

// Answers the save dialog with `path` and closes "生成完成" with Enter.
void answer_save(const QString& path) {
  when_modal([path](QWidget* m) {
    auto* d = qobject_cast<QFileDialog*>(m);
    QVERIFY(d);
    when_modal([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); }, d);
    veldrin::test::accept_file_name(d, path);
  });
}

enum class Start { Click, Space };

void start_generation(MainWindow& w, Start how) {
  if (how == Start::Click) {
    QTest::mouseClick(w.generate_button(), Qt::LeftButton);
  } else {
    w.generate_button()->setFocus();
    QTest::keyClick(w.generate_button(), Qt::Key_Space);
  }
}

// The delay of the first frame of a GIF file, from its graphic control extension.
std::optional<int> first_delay(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray g = f.readAll();
  auto at = [&](qsizetype i) { return i < g.size() ? static_cast<unsigned char>(g[i]) : -1; };
  if (!g.startsWith("GIF8")) return std::nullopt;
  qsizetype i = 13;
  if (at(10) & 0x80) i += 3 * (2 << (at(10) & 7));
  while (at(i) == 0x21) {
    if (at(i + 1) == 0xF9) return at(i + 4) | (at(i + 5) << 8);
    i += 2;
    while (at(i) > 0) i += at(i) + 1;  // sub-blocks
    if (at(i) < 0) return std::nullopt;
    ++i;
  }
  return std::nullopt;
}

}  // namespace

class GenerationTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { veldrin::test::cancel_pending(); }

  void every_frame_shows_on_the_canvas() {
    if (const QString why = missing_parts(); !why.isEmpty()) QSKIP(qPrintable(why));
    QTemporaryDir tmp;
    std::vector<std::size_t> expected, seen;
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      QTimer::singleShot(0, &w, [&] {
        choose_style(w, kStyle);
        import_qr(w, sample_qr());
        expected = expected_frames(kStyle, sample_qr(), w.canvas().width(), w.canvas().height());
        PaintRecorder recorder(w);
        // Recording ends when the save dialog opens: what shows until then is what was painted
        // while the frames were composed.
        when_modal([&](QWidget* m) {
          recorder.recording = false;
          qobject_cast<QDialog*>(m)->reject();
        });
        recorder.recording = true;
        start_generation(w, Start::Click);
        seen = recorder.distinct_in_order();
        w.close();
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    QVERIFY(!expected.empty());
    // Each composed frame was painted, in the order composed, before the next one was drawn.
    std::size_t next = 0;
    for (std::size_t h : seen)
      if (next < expected.size() && h == expected[next]) ++next;
    QVERIFY2(next == expected.size(),
             qPrintable(QStringLiteral("%1 of %2 frames painted (%3 distinct paints)")
                            .arg(next).arg(expected.size()).arg(seen.size())));
  }

  void closing_while_frames_are_composed_ends_the_program() {
    if (const QString why = missing_parts(); !why.isEmpty()) QSKIP(qPrintable(why));
    const int frames = int(style_frames(kStyle).size());
    if (frames < 3) QSKIP("the style needs three frames");
    bool dialog_seen = false;
    std::size_t painted_before_close = 0, painted_in_all = 0;
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      QTimer::singleShot(0, &w, [&] {
        choose_style(w, kStyle);
        import_qr(w, sample_qr());
        PaintRecorder recorder(w);
        // At the second frame the window system asks the window to close, as the close box or
        // Alt+F4 does; the request waits in the queue until the window takes it.
        recorder.after_each = [&] {
          if (recorder.distinct_in_order().size() != 2 || painted_before_close) return;
          painted_before_close = recorder.painted.size();
          QMetaObject::invokeMethod(
              &w, [&w] { w.windowHandle()->close(); }, Qt::QueuedConnection);
        };
        when_modal([&](QWidget* m) {
          dialog_seen = true;
          qobject_cast<QDialog*>(m)->reject();
        });
        recorder.recording = true;
        start_generation(w, Start::Click);
        painted_in_all = recorder.distinct_in_order().size();
        recorder.recording = false;
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    QVERIFY(painted_before_close > 0);
    QVERIFY(!dialog_seen);  // no save dialog, no "生成完成"
    QVERIFY2(painted_in_all <= 3, qPrintable(QString::number(painted_in_all)));
  }

  void focus_stays_on_the_generate_button_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("click") << int(Start::Click);
    QTest::newRow("space") << int(Start::Space);
  }
  void focus_stays_on_the_generate_button() {
    QFETCH(int, how);
    if (const QString why = missing_parts(); !why.isEmpty()) QSKIP(qPrintable(why));
    QTemporaryDir tmp;
    bool focus_on_button = false, focus_back = false;
    QString interval_after_digit;
    veldrin::app::ProgramOptions options;
    options.program_dir = build_dir();
    options.banner = veldrin::web::BannerKind::StandIn;
    options.on_shown = [&](MainWindow& w) {
      QTimer::singleShot(0, &w, [&] {
        choose_style(w, kStyle);
        import_qr(w, sample_qr());
        answer_save(tmp.filePath("first"));
        start_generation(w, Start(how));
        // The window's focus widget is where its keys go.
        focus_on_button = pump_until([&] { return w.focusWidget() == w.generate_button(); }, 5000);
        // A digit typed now must not reach the interval box.
        QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, Qt::Key_3);
        interval_after_digit = w.interval_edit()->text();
        answer_save(tmp.filePath("second"));
        start_generation(w, Start(how));
        focus_back = pump_until([&] { return w.focusWidget() == w.generate_button(); }, 5000);
        w.close();
      });
    };
    QCOMPARE(veldrin::app::program_entry(options), 0);
    QVERIFY(focus_on_button);
    QCOMPARE(interval_after_digit, QStringLiteral("8"));
    QVERIFY(focus_back);
    const auto first = first_delay(tmp.filePath("first.gif"));
    const auto second = first_delay(tmp.filePath("second.gif"));
    QVERIFY(first && second);
    QCOMPARE(*second, *first);
  }
};

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  veldrin::app::VeldrinApplication app(argc, argv);
  GenerationTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "generation_test.moc"
