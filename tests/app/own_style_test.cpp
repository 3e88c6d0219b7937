// A user's own animation as a style in the real window: the kept styles join the list at
// start-up (damaged ones said once), an animation is brought in through the dialog, its square
// placed with the mouse and the keys and confirmed with Enter or dropped with Esc, a kept style is
// removed after asking, and the interval box makes way for the animation's own delays.
#include <functional>
#include <memory>
#include <optional>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/own_style_intake.h"
#include "app/square_placer.h"
#include "composer/animation_import.h"
#include "composer/handlers.h"
#include "composer/own_styles.h"
#include "composer/session.h"
#include "composer/style_library.h"
#include "test_support.h"

using veldrin::QrRect;
using veldrin::app::MainWindow;
using veldrin::app::OwnStyleIntake;
using veldrin::app::SquarePlacer;
using veldrin::test::build_dir;
using veldrin::test::pump_until;
using veldrin::test::when_modal;

namespace {

QString rect_text(const QrRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.left).arg(r.top).arg(r.width).arg(r.height);
}

// Keeps an animation of two 60 x 40 frames (a moving dot in the corner) as a style.
veldrin::OwnStyle keep_style(const std::string& name, QrRect square) {
  veldrin::AnimationImport import(veldrin::OwnStylesFolder(), name);
  for (int f = 0; f < 2; ++f) {
    std::vector<std::uint32_t> pixels(60 * 40, 0xFF30A040u);
    pixels[f] = 0xFFFFFFFFu;
    if (!import.Add({pixels.data(), 60, 40, 50})) qFatal("frame not added: %s", import.failure().c_str());
  }
  std::optional<veldrin::OwnStyle> kept = import.Keep(square);
  if (!kept) qFatal("style not kept: %s", import.failure().c_str());
  return *kept;
}

// The sub-folders of the styles folder (kept and incoming).
QStringList style_folders() {
  return QDir(QString::fromStdString(veldrin::OwnStylesFolder()))
      .entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

using Surface = std::vector<std::uint32_t>;
Surface surface(const veldrin::Canvas& canvas) {
  const std::uint32_t* p = canvas.pixels();
  return Surface(p, p + std::size_t(canvas.stored_width()) * canvas.stored_height());
}

// Whether the canvas shows nothing (its background colour everywhere).
bool bare(const veldrin::Canvas& canvas) {
  for (std::uint32_t pixel : surface(canvas))
    if ((pixel & 0xFFFFFFu) != veldrin::Canvas::kButtonFace) return false;
  return true;
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// Drags from frame pixel `from` to `to` in steps, as a hand would.
void drag(QWidget* placer, QPoint from, QPoint to) {
  const QPoint a = SquarePlacer::ToWidget(from.x(), from.y()), b = SquarePlacer::ToWidget(to.x(), to.y());
  send_mouse(placer, QEvent::MouseButtonPress, a, Qt::LeftButton);
  for (int step = 1; step <= 4; ++step) send_mouse(placer, QEvent::MouseMove, a + (b - a) * step / 4, Qt::LeftButton);
  send_mouse(placer, QEvent::MouseButtonRelease, b, Qt::NoButton);
}

}  // namespace

class OwnStyleTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<veldrin::Session> session_;
  std::unique_ptr<QTemporaryDir> data_home_;
  std::unique_ptr<QTemporaryDir> pictures_;
  std::optional<veldrin::SharedState> state_;
  std::unique_ptr<MainWindow> window_;
  OwnStyleIntake* own_ = nullptr;
  QString still_;  // a 120 x 80 picture alone in its folder

  void open_window() {
    state_.emplace(session_->state().program_dir);
    window_ = std::make_unique<MainWindow>(veldrin::web::BannerKind::StandIn);
    veldrin::test::bind_handlers(*window_, *state_, session_->gif_sink());
    own_ = new OwnStyleIntake(*window_, *state_);
    QVERIFY(veldrin::test::show_active(*window_));
  }
  void choose(int style) {
    window_->SelectStyle(style);
    veldrin::handle_style_chosen(*state_, *window_);
  }
  void start_placing() {
    own_->ReadAnimation(still_);
    QVERIFY(own_->placing());
    QVERIFY(own_->placer());
  }
  QString caption() const { return window_->size_label()->text(); }
  // Answers a question box with `button`, noting its text in `shown`.
  static std::function<void(QWidget*)> answer_box(QStringList& shown, QMessageBox::StandardButton button) {
    return [&shown, button](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      shown << box->text();
      QVERIFY(box->button(button));
      box->button(button)->click();
    };
  }
  // Answers a message box, noting its text in `shown`.
  static std::function<void(QWidget*)> note_box(QStringList& shown) {
    return [&shown](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      shown << box->text();
      box->accept();
    };
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    session_ = veldrin::test::build_session();
    QVERIFY(session_);
  }

  void init() {
    data_home_ = std::make_unique<QTemporaryDir>();
    pictures_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", data_home_->path().toUtf8());
    // A still picture: dark on the left, light on the right.
    QImage still(120, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) still.setPixel(x, y, x < 60 ? 0xFF203040u : 0xFFE0D0C0u);
    still_ = pictures_->filePath("still.png");
    QVERIFY(still.save(still_, "PNG"));
  }

  void cleanup() {
    veldrin::test::cancel_pending();
    window_.reset();
    own_ = nullptr;
    state_.reset();
    data_home_.reset();
    pictures_.reset();
  }

  void start_up_lists_kept_styles_and_says_once_which_were_skipped() {
    const veldrin::OwnStyle good = keep_style("good.gif", {10, 5, 30, 30});
    const veldrin::OwnStyle damaged = keep_style("damaged.gif", {10, 5, 30, 30});
    QVERIFY(QFile::remove(QString::fromStdString(damaged.frames.back())));
    const QString damaged_path = QString::fromStdString(damaged.folder).chopped(1);
    QStringList shown;
    const auto answer_no = answer_box(shown, QMessageBox::No);
    when_modal(answer_no);
    open_window();
    QCOMPARE(window_->style_list()->count(), 5);
    QCOMPARE(window_->style_list()->itemText(3), QStringLiteral("样式三"));
    QCOMPARE(window_->style_list()->itemText(4), QStringLiteral("自定义：good.gif"));
    QVERIFY(pump_until([&] { return !shown.isEmpty(); }, 5000));
    const QString damaged_folder = QFileInfo(damaged_path).fileName();
    QVERIFY2(shown.first().contains(damaged_folder), qPrintable(shown.first()));
    QVERIFY(!shown.first().contains(QFileInfo(QString::fromStdString(good.folder).chopped(1)).fileName()));
    // Once: no second box, also not after another paint.
    when_modal(answer_no);
    window_->repaint();
    QTest::qWait(300);
    QCOMPARE(shown.size(), 1);

    // The kept style is chosen like the built-in ones: its frame, its size.
    window_->ChooseStyle(4);
    QVERIFY(pump_until([&] { return !state_->selected_style_frame.empty(); }));
    QCOMPARE(caption(), QStringLiteral("30 X 30"));
    QCOMPARE(window_->canvas().area_width(), 60);
    QCOMPARE(window_->canvas().area_height(), 40);
  }

  // A damaged style is named at every start with the offer to remove it, No by default: No keeps
  // it (and it is named again next time), Yes removes its folder and nothing else, after which
  // the start is quiet.
  void a_damaged_style_is_removed_only_when_the_user_says_yes() {
    const veldrin::OwnStyle good = keep_style("good.gif", {10, 5, 30, 30});
    const veldrin::OwnStyle damaged = keep_style("damaged.gif", {10, 5, 30, 30});
    QVERIFY(QFile::remove(QString::fromStdString(damaged.frames.back())));
    const QString damaged_path = QString::fromStdString(damaged.folder).chopped(1);
    const QString good_path = QString::fromStdString(good.folder).chopped(1);
    for (const QMessageBox::StandardButton button : {QMessageBox::No, QMessageBox::Yes}) {
      QStringList shown;
      int default_button = -1;
      when_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        shown << box->text();
        default_button = box->standardButton(box->defaultButton());
        box->button(button)->click();
      });
      open_window();
      QVERIFY(pump_until([&] { return !shown.isEmpty(); }, 5000));
      QVERIFY2(shown.first().contains(QFileInfo(damaged_path).fileName()), qPrintable(shown.first()));
      QVERIFY2(shown.first().contains(QStringLiteral("要删除这个已损坏的样式吗？")), qPrintable(shown.first()));
      QCOMPARE(default_button, int(QMessageBox::No));
      QCOMPARE(QFileInfo::exists(damaged_path), button == QMessageBox::No);
      QVERIFY(QFileInfo::exists(good_path));
      QCOMPARE(window_->style_list()->count(), 5);
      veldrin::test::cancel_pending();
      window_.reset();
      own_ = nullptr;
      state_.reset();
    }
    // Gone: the next start says nothing.
    QStringList shown;
    when_modal(note_box(shown));
    open_window();
    QTest::qWait(500);
    QCOMPARE(shown, QStringList());
    QCOMPARE(window_->style_list()->count(), 5);
  }

  void still_picture_through_the_dialog_and_enter_keeps_it() {
    open_window();
    choose(2);
    QString note;
    when_modal([this, &note](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      QVERIFY(dialog);
      if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("note"))) note = label->text();
      veldrin::test::accept_file_name(dialog, still_);
    });
    QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(pump_until([&] { return own_->placing(); }));
    QCOMPARE(note, QString::fromUtf8(veldrin::app::kStillPictureNote));
    // The frame fills the drawing area; nothing moves, so the square is the full height, centred.
    QCOMPARE(window_->canvas().area_width(), 120);
    QCOMPARE(window_->canvas().area_height(), 80);
    QCOMPARE(rect_text(own_->placement()->square()), QStringLiteral("20,0 80x80"));
    QCOMPARE(caption(), QStringLiteral("80 X 80"));
    // The style list and the buttons that would change the preview take nothing meanwhile.
    QVERIFY(!window_->style_list()->isEnabled());
    QVERIFY(!window_->generate_button()->isEnabled());
    QVERIFY(own_->confirm_button()->isVisible());
    // The square has the keyboard once the window is active again after the dialog.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QVERIFY(own_->placer()->hasFocus());

    QTest::keyClick(own_->placer(), Qt::Key_Return);
    QVERIFY(!own_->placing());
    QVERIFY(pump_until([&] { return window_->style_index() == 4 && !state_->selected_style_frame.empty(); }));
    QCOMPARE(window_->style_list()->itemText(4), QStringLiteral("自定义：still.png"));
    QCOMPARE(state_->styles->own().size(), std::size_t(1));
    const veldrin::OwnStyle& kept = state_->styles->own().front();
    QCOMPARE(rect_text(kept.square), QStringLiteral("20,0 80x80"));
    QVERIFY(QFileInfo(QString::fromStdString(kept.folder)).isDir());
    QCOMPARE(caption(), QStringLiteral("80 X 80"));
    QVERIFY(window_->style_list()->isEnabled());
    QVERIFY(window_->generate_button()->isVisible() && window_->generate_button()->isEnabled());
    QVERIFY(!own_->confirm_button()->isVisible());
    QVERIFY(own_->remove_action()->isEnabled());
    // Kept for good: a window opened afterwards lists it.
    window_.reset();
    state_.reset();
    open_window();
    QCOMPARE(window_->style_list()->itemText(4), QStringLiteral("自定义：still.png"));
  }

  void esc_keeps_nothing_and_shows_the_preview_again() {
    open_window();
    choose(2);
    const Surface preview = surface(window_->canvas());
    const int width = window_->canvas().width(), height = window_->canvas().height();
    start_placing();
    QVERIFY(surface(window_->canvas()) != preview);
    QTest::keyClick(own_->placer(), Qt::Key_Escape);
    QVERIFY(!own_->placing());
    QVERIFY(window_->isVisible());  // Esc ended the placing, not the program
    QCOMPARE(window_->canvas().width(), width);
    QCOMPARE(window_->canvas().height(), height);
    QVERIFY(surface(window_->canvas()) == preview);
    QCOMPARE(caption(), QStringLiteral("282 X 282"));
    QCOMPARE(window_->style_list()->count(), 4);
    QCOMPARE(window_->style_index(), 2);
    QVERIFY(state_->styles->own().empty());
    QCOMPARE(style_folders(), QStringList());
    // 取消 does the same from the start with nothing shown.
    choose(0);
    start_placing();
    QTest::mouseClick(own_->cancel_button(), Qt::LeftButton);
    QVERIFY(!own_->placing());
    QVERIFY(bare(window_->canvas()));
    QCOMPARE(caption(), QStringLiteral("0 X 0"));
    QCOMPARE(style_folders(), QStringList());
    // And once placing is over Esc closes the window again.
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QVERIFY(window_->gone());
  }

  void reading_says_why_not_or_that_it_scaled_the_animation() {
    open_window();
    choose(2);
    QDir(pictures_->path()).mkdir("text");
    QDir(pictures_->path()).mkdir("big");
    const QString text = pictures_->filePath("text/notes.txt");
    {
      QFile file(text);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("not a picture\n");
    }
    // A text file under a picture's name, beside a picture of another size than the still one
    // above: the chosen file is named, not its neighbour.
    const QString named_png = pictures_->filePath("text/notes.png");
    QVERIFY(QFile::copy(text, named_png));
    QImage card(50, 30, QImage::Format_RGB32);
    card.fill(0xFF102030u);
    QVERIFY(card.save(pictures_->filePath("text/cardqr.png"), "PNG"));
    QImage big(1200, 600, QImage::Format_RGB32);
    big.fill(0xFF406080u);
    const QString big_path = pictures_->filePath("big/big.png");
    QVERIFY(big.save(big_path, "PNG"));

    const struct {
      const QString* path;
      const char* says;  // the start of the one box shown
      const char* also;  // and a part of it
      bool placing;
    } cases[] = {
        {&text, "无法使用这个动图作为样式：所选的文件不是能读取的图片（", "）：notes.txt", false},
        {&named_png, "无法使用这个动图作为样式：所选的文件不是能读取的图片（", "）：notes.png", false},
        {&big_path, "动图大于 1000 × 1000 像素", "已从 1200 × 600 缩小为 1000 × 500", true},
    };
    for (const auto& c : cases) {
      QStringList shown;
      const auto answer = note_box(shown);
      when_modal(answer);
      own_->ReadAnimation(*c.path);
      veldrin::test::cancel_pending();
      QCOMPARE(shown.size(), 1);
      QVERIFY2(shown.first().startsWith(QString::fromUtf8(c.says)), qPrintable(shown.first()));
      QVERIFY2(shown.first().contains(QString::fromUtf8(c.also)), qPrintable(shown.first()));
      QVERIFY2(!shown.first().contains(QStringLiteral("cardqr")), qPrintable(shown.first()));
      QCOMPARE(own_->placing(), c.placing);
      if (c.placing) {
        QCOMPARE(window_->canvas().area_width(), 1000);
        QCOMPARE(window_->canvas().area_height(), 500);
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(own_->placer(), Qt::Key_Escape);
      }
      QCOMPARE(caption(), QStringLiteral("282 X 282"));
      QCOMPARE(style_folders(), QStringList());
    }
  }

  void the_mouse_and_the_keys_move_and_resize_the_square() {
    open_window();
    // The 120 x 80 frame starts with the square at 20,0 of side 80 (edges 100 and 80).
    const struct {
      const char* name;
      QPoint from, to;
      int key;  // then pressed (0: none)
      Qt::KeyboardModifiers modifiers;
      const char* want;
    } cases[] = {
        {"drag inside moves", {50, 40}, {60, 45}, 0, {}, "30,0 80x80"},
        {"moved no further than the edge", {50, 40}, {200, 40}, 0, {}, "40,0 80x80"},
        {"bottom-right corner, top-left fixed", {100, 80}, {90, 70}, 0, {}, "20,0 70x70"},
        {"top-left corner, bottom-right fixed", {20, 0}, {40, 10}, 0, {}, "30,10 70x70"},
        {"near the corner still takes it", {97, 77}, {-500, -500}, 0, {}, "20,0 21x21"},
        {"outside the square nothing", {5, 5}, {50, 50}, 0, {}, "20,0 80x80"},
        {"then an arrow key moves a pixel", {50, 40}, {50, 40}, Qt::Key_Right, {}, "21,0 80x80"},
        {"Shift moves ten", {50, 40}, {50, 40}, Qt::Key_Left, Qt::ShiftModifier, "10,0 80x80"},
    };
    for (const auto& c : cases) {
      start_placing();
      const Surface frame = surface(window_->canvas());
      drag(own_->placer(), c.from, c.to);
      if (c.key) QTest::keyClick(own_->placer(), Qt::Key(c.key), c.modifiers);
      QCOMPARE(rect_text(own_->placement()->square()), QString::fromUtf8(c.want));
      const int side = own_->placement()->square().width;
      QVERIFY2(caption() == QStringLiteral("%1 X %1").arg(side), c.name);
      // The square is drawn over the canvas, never into it.
      QVERIFY2(surface(window_->canvas()) == frame, c.name);
      QTest::keyClick(own_->placer(), Qt::Key_Escape);
    }
    // What was placed is what is kept.
    start_placing();
    drag(own_->placer(), {100, 80}, {60, 50});
    drag(own_->placer(), {30, 10}, {60, 25});
    QTest::keyClick(own_->placer(), Qt::Key_Down);
    QTest::keyClick(own_->placer(), Qt::Key_Enter);
    QVERIFY(!own_->placing());
    QCOMPARE(state_->styles->own().size(), std::size_t(1));
    QCOMPARE(rect_text(state_->styles->own().front().square), QStringLiteral("50,16 50x50"));
  }

  void removing_asks_first_and_no_keeps_it() {
    keep_style("dots.gif", {10, 5, 30, 30});
    open_window();
    QVERIFY(!own_->remove_action()->isEnabled());
    window_->ChooseStyle(4);
    QVERIFY(pump_until([&] { return !state_->selected_style_frame.empty(); }));
    QVERIFY(own_->remove_action()->isEnabled());
    const QString folder = QString::fromStdString(state_->styles->own().front().folder);

    QString asked;
    when_modal([&asked](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      asked = box->text();
      box->button(QMessageBox::No)->click();
    });
    own_->remove_action()->trigger();
    QVERIFY2(asked.contains(QStringLiteral("dots.gif")), qPrintable(asked));
    QCOMPARE(window_->style_list()->count(), 5);
    QCOMPARE(window_->style_index(), 4);
    QVERIFY(QFileInfo(folder).isDir());

    when_modal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    own_->remove_action()->trigger();
    QCOMPARE(window_->style_list()->count(), 4);
    QVERIFY(!QFileInfo(folder).exists());
    QVERIFY(state_->styles->own().empty());
    QVERIFY(pump_until([&] { return window_->style_index() == 0 && caption() == QStringLiteral("0 X 0"); }));
    QVERIFY(bare(window_->canvas()));
    QVERIFY(!own_->remove_action()->isEnabled());
  }

  void the_interval_box_makes_way_for_the_animations_delays() {
    keep_style("a.gif", {10, 5, 30, 30});
    keep_style("b.gif", {10, 5, 30, 30});
    open_window();
    QLineEdit* box = window_->interval_edit();
    QCOMPARE(box->text(), QStringLiteral("8"));
    window_->SelectStyle(4);
    QCOMPARE(box->text(), QString());
    QCOMPARE(box->placeholderText(), QStringLiteral("动图自带的帧间隔"));
    window_->SelectStyle(5);
    QCOMPARE(box->text(), QString());
    window_->SelectStyle(1);
    QCOMPARE(box->text(), QStringLiteral("8"));
    // Typed by the user: kept through every change.
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, "15");
    QCOMPARE(box->text(), QStringLiteral("15"));
    window_->SelectStyle(4);
    QCOMPARE(box->text(), QStringLiteral("15"));
    window_->SelectStyle(2);
    QCOMPARE(box->text(), QStringLiteral("15"));
    // Even the program's own text, once the user typed it.
    box->selectAll();
    QTest::keyClicks(box, "8");
    window_->SelectStyle(5);
    QCOMPARE(box->text(), QStringLiteral("8"));
  }
};

QTEST_MAIN(OwnStyleTest)
#include "own_style_test.moc"
