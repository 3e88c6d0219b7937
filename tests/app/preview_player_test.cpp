// The animation preview in the real window: Space on the canvas or "播放预览" in its context
// menu plays the style's frames with the code, composed as the generation composes them; Space
// again, a click on the canvas or any other action stops it and shows the still preview again;
// the other actions then happen as they would have; Esc still closes the window.
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/preview_player.h"
#include "app/qr_intake.h"
#include "composer/frame_composer.h"
#include "composer/handlers.h"
#include "composer/session.h"
#include "composer/style_catalogue.h"
#include "test_support.h"

using veldrin::app::MainWindow;
using veldrin::app::PreviewPlayer;
using veldrin::app::QrIntake;
using veldrin::test::build_dir;
using veldrin::test::pump_until;
using veldrin::test::sample_qr;
using veldrin::test::when_modal;

namespace {


using Surface = std::vector<std::uint32_t>;
Surface surface(const veldrin::Canvas& canvas) {
  const std::uint32_t* p = canvas.pixels();
  return Surface(p, p + std::size_t(canvas.stored_width()) * canvas.stored_height());
}

}  // namespace

class PreviewPlayerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<veldrin::Session> session_;
  std::optional<veldrin::SharedState> state_;
  std::unique_ptr<MainWindow> window_;
  QrIntake* intake_ = nullptr;
  PreviewPlayer* player_ = nullptr;

  void choose(int style) {
    window_->SelectStyle(style);
    veldrin::handle_style_chosen(*state_, *window_);
  }
  // The style's frames with the sample code, composed as the generation composes them.
  std::vector<Surface> composed_frames(int style) {
    veldrin::FrameList frames;
    veldrin::list_style_frames(*window_, state_->program_dir, style, frames);
    const veldrin::pictures::LoadedPicture qr = veldrin::LoadImportedQr(*state_);
    const auto cropped = veldrin::CroppedQrPicture(qr.get(), state_->qr_info);
    veldrin::FrameComposer composer(qr.get(), cropped);
    veldrin::Canvas canvas(window_->canvas().width(), window_->canvas().height());
    std::vector<Surface> out;
    for (const std::string& f : frames) {
      const veldrin::pictures::LoadedPicture frame = veldrin::pictures::LoadPicture(f);
      composer.Compose(canvas, frame.get(), veldrin::StyleRect(style));
      out.push_back(surface(canvas));
    }
    return out;
  }
  void click_canvas() {
    QTest::mouseClick(window_->canvas_widget(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  }
  // Starts with Space on the canvas and waits until a few frames have shown.
  void start_playing() {
    click_canvas();
    QVERIFY(window_->canvas_widget()->hasFocus());
    QTest::keyClick(window_->canvas_widget(), Qt::Key_Space);
    QVERIFY(player_->playing());
    QTest::qWait(250);
    QVERIFY(player_->playing());
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    session_ = veldrin::test::build_session();
    QVERIFY(session_);
  }

  void init() {
    state_.emplace(session_->state().program_dir);
    window_ = std::make_unique<MainWindow>(veldrin::web::BannerKind::StandIn);
    veldrin::test::bind_handlers(*window_, *state_, session_->gif_sink());
    intake_ = new QrIntake(*window_, *state_);
    player_ = new PreviewPlayer(*window_, *state_);
    intake_->AddCanvasAction(player_->play_action());
    QVERIFY(veldrin::test::show_active(*window_));
    choose(2);
    veldrin::ImportQrFile(*state_, *window_, sample_qr().toStdString());
  }

  void cleanup() {
    veldrin::test::cancel_pending();
    window_.reset();
    state_.reset();
    QGuiApplication::clipboard()->clear();
  }

  void cleanupTestCase() { session_.reset(); }

  // The context menu gains one entry; the window shows no new control.
  void menu_entry() {
    std::unique_ptr<QMenu> menu(intake_->MakeCanvasMenu(window_.get()));
    QStringList entries;
    for (QAction* a : menu->actions()) entries << (a->isSeparator() ? "-" : a->text() + "|" + a->shortcut().toString());
    QCOMPARE(entries, QStringList({"粘贴二维码图片|Ctrl+V", "由文字生成二维码…|Ctrl+T", "-", "播放预览|Space"}));
    QCOMPARE(window_->canvas_widget()->focusPolicy(), Qt::ClickFocus);
  }

  // What shows while it plays is every frame of the generation, in turn, at the interval.
  void plays_the_generated_frames() {
    const Surface still = surface(window_->canvas());
    const std::vector<Surface> frames = composed_frames(2);
    QVERIFY(frames.size() > 2);
    window_->interval_edit()->setText("2");  // 20 ms a frame
    std::vector<std::size_t> seen;
    window_->canvas().on_changed = nullptr;  // the widget repaints on its own updates below
    std::unique_ptr<QMenu> menu(intake_->MakeCanvasMenu(window_.get()));
    menu->actions().last()->trigger();
    QVERIFY(player_->playing());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500 && seen.size() < frames.size() + 2) {
      const Surface now = surface(window_->canvas());
      for (std::size_t i = 0; i < frames.size(); ++i)
        if (now == frames[i] && (seen.empty() || seen.back() != i)) seen.push_back(i);
      QTest::qWait(5);
    }
    // In order, and round again after the last.
    QVERIFY2(seen.size() >= frames.size() + 1, qPrintable(QString::number(seen.size())));
    for (std::size_t k = 1; k < seen.size(); ++k) QCOMPARE(seen[k], (seen[k - 1] + 1) % frames.size());
    player_->play_action()->trigger();  // the entry again stops
    QVERIFY(!player_->playing());
    QVERIFY(surface(window_->canvas()) == still);
  }

  // Each way of stopping: the still preview shows again; Space and the click on the canvas do
  // nothing else; other actions happen as they would have.
  void stopping_data() {
    QTest::addColumn<QString>("how");
    for (const char* how : {"Space", "click on the canvas", "right click on the canvas", "Down in the style list",
                            "Ctrl+V", "generate button", "wheel on the style list"})
      QTest::newRow(how) << how;
  }
  void stopping() {
    QFETCH(QString, how);
    const Surface still = surface(window_->canvas());
    const std::string path = state_->qr_image_path;
    const std::string frame_before = state_->selected_style_frame;
    start_playing();
    QStringList boxes;
    QString after;
    if (how == "Space") {
      QTest::keyClick(window_->canvas_widget(), Qt::Key_Space);
      after = "nothing";
    } else if (how == "click on the canvas") {
      click_canvas();
      after = "nothing";
    } else if (how == "right click on the canvas") {
      when_modal([](QWidget*) {});
      QTimer::singleShot(300, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      });
      QTest::mouseClick(window_->canvas_widget(), Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
      QTest::qWait(400);
      after = "menu";
    } else if (how == "Down in the style list") {
      window_->style_list()->setFocus();
      QTest::keyClick(window_->style_list(), Qt::Key_Down);
      after = "style 3";
    } else if (how == "Ctrl+V") {
      QGuiApplication::clipboard()->clear();
      when_modal([&](QWidget* m) {
        if (auto* box = qobject_cast<QMessageBox*>(m)) boxes << box->text();
        QTest::keyClick(m, Qt::Key_Return);
      });
      QTest::keyClick(window_->canvas_widget(), Qt::Key_V, Qt::ControlModifier);
      after = "pasted";
    } else if (how == "generate button") {
      when_modal([&](QWidget* m) {
        boxes << (qobject_cast<QFileDialog*>(m) ? "save dialog" : m->metaObject()->className());
        QMetaObject::invokeMethod(m, "reject", Qt::DirectConnection);
      });
      QTest::mouseClick(window_->generate_button(), Qt::LeftButton);
      after = "generated";
    } else {
      QWheelEvent wheel(QPointF(10, 10), window_->style_list()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(window_->style_list(), &wheel);
      after = "style 3";
    }
    QApplication::processEvents();
    QVERIFY(!player_->playing());
    QTest::qWait(150);  // no frame comes after the stop
    if (after == "nothing" || after == "menu") {
      QVERIFY(surface(window_->canvas()) == still);
    } else if (after == "style 3") {
      QCOMPARE(window_->style_list()->currentIndex(), 3);
      // The list's event ran: the preview is style 3's now.
      QVERIFY(pump_until([&] { return state_->selected_style_frame != frame_before; }));
    } else if (after == "pasted") {
      QCOMPARE(boxes, QStringList{"剪贴板中没有图片。"});
      QVERIFY(surface(window_->canvas()) == still);
      QCOMPARE(state_->qr_image_path, path);
    } else if (after == "generated") {
      QCOMPARE(boxes, QStringList{"save dialog"});
    }
    if (how == "Space") {
      // Space once more plays again.
      QTest::keyClick(window_->canvas_widget(), Qt::Key_Space);
      QVERIFY(player_->playing());
      QTest::keyClick(window_->canvas_widget(), Qt::Key_Space);
      QVERIFY(!player_->playing());
    }
  }

  // Esc closes the window at once, playing or not.
  void escape_closes_the_window() {
    start_playing();
    QTest::keyClick(window_->canvas_widget(), Qt::Key_Escape);
    QVERIFY(window_->gone());
    QTest::qWait(100);  // the timer goes with the window's children; nothing runs after
  }

  // Without a style the preview says so, as the other actions do.
  void without_a_style() {
    window_->SelectStyle(0);
    veldrin::handle_style_chosen(*state_, *window_);
    QStringList boxes;
    when_modal([&](QWidget* m) {
      if (auto* box = qobject_cast<QMessageBox*>(m)) boxes << box->text();
      QTest::keyClick(m, Qt::Key_Return);
    });
    player_->Play();
    QVERIFY(!player_->playing());
    QCOMPARE(boxes, QStringList{"没有选择样式"});
  }
};

QTEST_MAIN(PreviewPlayerTest)
#include "preview_player_test.moc"
