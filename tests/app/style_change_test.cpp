// The handlers in the real window. Quick changes of style: keys and wheel steps that reach the
// drop-down list while the selection handler of the step before is still listing or waiting;
// once the events have settled, the canvas shows what the list shows. Also what a QR file that
// is not a picture says, and the busy cursor of a generation.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/program.h"
#include "composer/handlers.h"
#include "composer/style_catalogue.h"
#include "composer/session.h"
#include "qr/qr_reader.h"
#include "test_support.h"

using veldrin::app::MainWindow;
using veldrin::test::pump_until;
using veldrin::test::when_modal;

namespace {

QSize frame_size(int style) {
  switch (style) {
    case 1: return {262, 270};
    case 2: return {300, 385};
    default: return {240, 245};
  }
}
QRgb frame_colour(int style) { return qRgb(0x40, style * 0x30, 0x80 - style * 0x10); }

// A step the user sends to the closed list.
enum class Step { Up, Down, WheelUp, WheelDown };

void send(QComboBox* list, Step step) {
  switch (step) {
    case Step::Up: QTest::keyClick(list, Qt::Key_Up); break;
    case Step::Down: QTest::keyClick(list, Qt::Key_Down); break;
    case Step::WheelUp:
    case Step::WheelDown: {
      const QPointF at(list->width() / 2.0, list->height() / 2.0);
      QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(),
                        QPoint(0, step == Step::WheelUp ? 120 : -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(list, &wheel);
      break;
    }
  }
}

}  // namespace

class StyleChangeTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString qr_;
  std::unique_ptr<veldrin::Session> session_;
  // Every test starts from the state a fresh start has.
  std::optional<veldrin::SharedState> state_;
  std::unique_ptr<MainWindow> window_;
  std::deque<Step> steps_;
  int moves_ = 0;     // steps that moved the list (each queues a run of the handler)
  int runs_ = 0;      // runs of the handler started
  int running_ = 0;   // runs under way

  // Sends the next step from the event loop; a step that moves the list is followed by the next
  // one once the run it causes has started, so that the next one arrives during that run.
  void send_next() {
    if (steps_.empty()) return;
    const Step step = steps_.front();
    steps_.pop_front();
    QMetaObject::invokeMethod(window_.get(), [this, step] {
      const int before = window_->style_list()->currentIndex();
      send(window_->style_list(), step);
      if (window_->style_list()->currentIndex() != before)
        ++moves_;
      else
        send_next();  // nothing moved and nothing runs: the user goes on
    }, Qt::QueuedConnection);
  }

  // The QR picture through the real open dialog. The picture holds no readable code, so a build
  // with the QR reader says so after the import: that box is closed too.
  void import_qr() {
    when_modal([this](QWidget* m) {
      auto* d = qobject_cast<QFileDialog*>(m);
      QVERIFY(d);
      if (veldrin::qr::Available()) {
        when_modal([](QWidget* box) {
          QVERIFY(qobject_cast<QMessageBox*>(box));
          QTest::keyClick(box, Qt::Key_Return);
        }, d);
      }
      veldrin::test::accept_file_name(d, qr_);
    });
    QTest::mouseClick(window_->import_button(), Qt::LeftButton);
  }

  // Checks that the canvas shows the style's first frame with the QR code in its rectangle.
  void expect_preview(int style, bool with_qr) {
    const veldrin::Canvas& canvas = window_->canvas();
    const auto r = *veldrin::StyleRect(style);
    QCOMPARE(canvas.width(), frame_size(style).width());
    QCOMPARE(canvas.height(), frame_size(style).height());
    const std::uint32_t frame = frame_colour(style) & 0xFFFFFF;
    QCOMPARE(canvas.pixel(1, 1), frame);
    QCOMPARE(canvas.pixel(r.left - 1, r.top), frame);
    QCOMPARE(canvas.pixel(r.left, r.top), with_qr ? 0x000000u : frame);
    QCOMPARE(canvas.pixel(r.left + r.width - 1, r.top), with_qr ? 0xFFFFFFu : frame);
    // What the widget shows is the surface.
    QTRY_COMPARE(window_->canvas_widget()->grab().toImage().pixel(2, 2) & 0xFFFFFF, frame);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const QString build = qEnvironmentVariable("VELDRIN_BUILD_DIR");
    if (!QFile::copy(build + "/gif89a.fne", dir_.filePath("gif89a.fne")))
      QSKIP("gif89a.fne not built");
    for (int style = 1; style <= 3; ++style) {
      QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("ImgRes/%1").arg(style)));
      QImage frame(frame_size(style), QImage::Format_RGB32);
      frame.fill(frame_colour(style));
      for (int i = 1; i <= 2; ++i)
        QVERIFY(frame.save(dir_.filePath(QStringLiteral("ImgRes/%1/f%2.bmp").arg(style).arg(i)), "BMP"));
    }
    QImage qr(2, 2, QImage::Format_RGB32);
    qr.fill(Qt::white);
    qr.setPixel(0, 0, qRgb(0, 0, 0));
    qr.setPixel(1, 1, qRgb(0, 0, 0));
    qr_ = dir_.filePath("qr.bmp");
    QVERIFY(qr.save(qr_, "BMP"));
    session_ = veldrin::Session::Start(QDir::cleanPath(dir_.path()).toStdString(), {});
    QVERIFY(session_);
  }

  void init() {
    state_.emplace(session_->state().program_dir);
    steps_.clear();
    moves_ = runs_ = running_ = 0;
    window_ = std::make_unique<MainWindow>(veldrin::web::BannerKind::StandIn);
    veldrin::app::FormHandlers h;
    h.style_chosen = [this] {
      ++runs_;
      ++running_;
      send_next();
      veldrin::handle_style_chosen(*state_, *window_);
      --running_;
    };
    h.import_qr = [this] { veldrin::handle_import_qr(*state_, *window_); };
    h.generate = [this] { veldrin::handle_generate(*state_, *window_, session_->gif_sink()); };
    window_->bind(h);
    window_->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
  }

  void cleanup() {
    veldrin::test::cancel_pending();
    window_.reset();
    state_.reset();
  }

  void cleanupTestCase() { session_.reset(); }

  void quick_changes_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("steps");
    const char* starts[] = {"prompt", "style 1", "style 2"};
    const struct {
      const char* name;
      QList<int> steps;
    } inputs[] = {
        {"Up Up", {int(Step::Up), int(Step::Up)}},
        {"Down Down", {int(Step::Down), int(Step::Down)}},
        {"wheel up x3", {int(Step::WheelUp), int(Step::WheelUp), int(Step::WheelUp)}},
        {"wheel down x3", {int(Step::WheelDown), int(Step::WheelDown), int(Step::WheelDown)}},
    };
    for (int start = 0; start <= 2; ++start)
      for (const auto& input : inputs)
        QTest::addRow("%s, %s", starts[start], input.name) << start << input.steps;
  }

  void quick_changes() {
    QFETCH(int, start);
    QFETCH(QList<int>, steps);
    QComboBox* list = window_->style_list();
    if (start > 0) {
      window_->SelectStyle(start);
      veldrin::handle_style_chosen(*state_, *window_);
      import_qr();  // remembered, and drawn into every style chosen later
      QCOMPARE(state_->qr_image_path, QDir::cleanPath(qr_).toStdString());
    }
    int shown = start;
    for (int s : steps) {
      steps_.push_back(Step(s));
      const bool up = Step(s) == Step::Up || Step(s) == Step::WheelUp;
      shown = std::clamp(shown + (up ? -1 : 1), 0, 3);
    }
    const bool with_qr = start > 0;

    list->setFocus();
    send_next();
    QVERIFY(pump_until([&] { return steps_.empty() && running_ == 0 && runs_ == moves_; }));
    QApplication::processEvents();
    QCOMPARE(list->currentIndex(), shown);
    QVERIFY2(runs_ > 1 || moves_ <= 1, "the steps did not arrive during a run");

    if (shown == 0) {
      QCOMPARE(state_->selected_style_frame, std::string());
      QCOMPARE(window_->size_label()->text(), QStringLiteral("0 X 0"));
      QCOMPARE(window_->canvas().pixel(20, 20), veldrin::Canvas::kButtonFace);
      QString said;
      when_modal([&](QWidget* m) {
        if (auto* box = qobject_cast<QMessageBox*>(m)) said = box->text();
        QTest::keyClick(m, Qt::Key_Return);
      });
      QTest::mouseClick(window_->generate_button(), Qt::LeftButton);
      QCOMPARE(said, QStringLiteral("没有选择样式"));
      QVERIFY(window_->generate_button()->isEnabled());
      return;
    }
    QCOMPARE(state_->selected_style_frame,
             veldrin::StyleDirectory(state_->program_dir, shown) + "f1.bmp");
    QCOMPARE(window_->size_label()->text(),
             QString::fromUtf8(veldrin::StyleSizeText(shown)));
    expect_preview(shown, with_qr);
    if (QTest::currentTestFailed()) return;
    // An import now lands on the shown style's frame, in its rectangle.
    import_qr();
    expect_preview(shown, true);
  }

  // A file that is not a picture: the import says why, and generating asks first; No stops
  // with nothing saved and the button enabled, Yes goes on to the save dialog.
  void unreadable_qr_is_explained_and_generation_asks() {
    window_->SelectStyle(1);
    veldrin::handle_style_chosen(*state_, *window_);
    const QString text = dir_.filePath("notes.txt");
    {
      QFile f(text);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("not a picture");
    }
    QString said;
    when_modal([&](QWidget* m) {
      auto* d = qobject_cast<QFileDialog*>(m);
      QVERIFY(d);
      when_modal([&](QWidget* box) {
        if (auto* mb = qobject_cast<QMessageBox*>(box)) said = mb->windowTitle() + "|" + mb->text();
        QTest::keyClick(box, Qt::Key_Return);
      }, d);
      veldrin::test::accept_file_name(d, text);
    });
    QTest::mouseClick(window_->import_button(), Qt::LeftButton);
    QCOMPARE(said, QStringLiteral("信息：|无法读取这个图片：不是能识别的图片格式"));
    QCOMPARE(state_->qr_image_path, QDir::cleanPath(text).toStdString());

    for (const bool yes : {false, true}) {
      QString asked;
      bool no_is_default = false, button_disabled = false, save_dialog_opened = false;
      when_modal([&](QWidget* box) {
        auto* mb = qobject_cast<QMessageBox*>(box);
        QVERIFY(mb);
        asked = mb->text();
        no_is_default = mb->defaultButton() == mb->button(QMessageBox::No);
        button_disabled = !window_->generate_button()->isEnabled();
        if (yes) {
          when_modal([&](QWidget* d) {
            save_dialog_opened = qobject_cast<QFileDialog*>(d) != nullptr;
            QMetaObject::invokeMethod(d, "reject", Qt::DirectConnection);
          }, box);
          mb->button(QMessageBox::Yes)->click();
        } else {
          QTest::keyClick(box, Qt::Key_Return);  // the default button: No
        }
      });
      QTest::mouseClick(window_->generate_button(), Qt::LeftButton);
      QCOMPARE(asked, QStringLiteral("还没有导入二维码图片，仍要生成吗？"));
      QVERIFY(no_is_default);
      QVERIFY(button_disabled);
      QCOMPARE(save_dialog_opened, yes);
      QVERIFY(window_->generate_button()->isEnabled());
      QVERIFY(!QApplication::overrideCursor());
    }
  }

  // The busy cursor shows while the frames are made, not in the save dialog, and goes away.
  void busy_cursor_while_generating() {
    window_->SelectStyle(2);
    veldrin::handle_style_chosen(*state_, *window_);
    import_qr();
    QVERIFY(!QApplication::overrideCursor());
    int cursor_in_listing = -1;
    bool override_in_dialog = true, button_disabled_in_dialog = false;
    // Runs where the generation lets events run while it lists the frames.
    QMetaObject::invokeMethod(window_.get(), [&] {
      if (const QCursor* c = QApplication::overrideCursor()) cursor_in_listing = c->shape();
    }, Qt::QueuedConnection);
    when_modal([&](QWidget* m) {
      override_in_dialog = QApplication::overrideCursor() != nullptr;
      button_disabled_in_dialog = !window_->generate_button()->isEnabled();
      QMetaObject::invokeMethod(m, "reject", Qt::DirectConnection);  // cancel the save
    });
    QTest::mouseClick(window_->generate_button(), Qt::LeftButton);
    QCOMPARE(cursor_in_listing, int(Qt::BusyCursor));
    QVERIFY(button_disabled_in_dialog);
    QVERIFY(!override_in_dialog);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(window_->generate_button()->isEnabled());

    // Setting it twice and clearing it once leaves no busy cursor behind.
    window_->set_busy(true);
    window_->set_busy(true);
    window_->set_busy(false);
    QVERIFY(!QApplication::overrideCursor());
  }
};

int main(int argc, char** argv) {
  veldrin::app::VeldrinApplication app(argc, argv);
  StyleChangeTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "style_change_test.moc"
