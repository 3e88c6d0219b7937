// The main window's form, key handling, the queued list event, the interval filter, the wiring
// of each event and the user-interface operations that handlers use.
#include <algorithm>
#include <climits>
#include <memory>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QListView>
#include <QRegularExpression>
#include <QScreen>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/canvas_widget.h"
#include "app/dialogs.h"
#include "app/interval_filter.h"
#include "app/main_window.h"
#include "app/program.h"
#include "composer/qr_import.h"
#include "pictures/pictures.h"
#include "qr/qr_reader.h"
#include "composer/session.h"
#include "test_support.h"
#include "url_recorder.h"

using veldrin::Controls;
using veldrin::WindowGone;
using veldrin::app::MainWindow;
using veldrin::test::pump_until;
using veldrin::test::when_modal;

namespace {

// Counts how often each handler installed by bind_recorders has run. style_index_seen starts at
// -2, which QComboBox::currentIndex never returns (it gives -1 for an empty list and an index of 0
// or more otherwise), so a test can tell "the style handler never ran" apart from any real entry.
struct Calls {
  int created = 0, style = 0, import = 0, generate = 0, website = 0;
  // Holds the list's current index as read inside the style handler, so a test can see which entry
  // the list showed at the moment the handler ran.
  int style_index_seen = -2;
};

}  // namespace


// Every test function gets a fresh window from init and loses it in cleanup, and the counters are
// reset each time. Tests that close the window still leave the object alive until cleanup destroys
// it.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Owned here. It is made in init, replaced only there, and destroyed in cleanup after pending
  // test-support work has been cancelled.
  std::unique_ptr<MainWindow> window;
  Calls calls;

  // The handlers only count their calls. They capture this and read window at the moment they are
  // called, so they see whichever window is current. They must be bound before RaiseCreated, or
  // the created event would go uncounted.
  void bind_recorders() {
    veldrin::app::FormHandlers h;
    // RaiseCreated in init raises this once, which is why window_settings expects exactly one
    // created call.
    h.created = [this] { ++calls.created; };
    h.style_chosen = [this] {
      ++calls.style;
      // The index is read when the handler runs, not when the event was raised.
      // list_event_is_queued relies on this to show that the handler runs after the list has
      // already changed.
      calls.style_index_seen = window->style_list()->currentIndex();
    };
    h.import_qr = [this] { ++calls.import; };
    h.generate = [this] { ++calls.generate; };
    h.open_website = [this] { ++calls.website; };
    window->bind(h);
  }

 private slots:
  // The order of steps matters. The counters are cleared before the window exists, and the
  // handlers are bound before the created event is raised. The window must be exposed and active
  // before any test that depends on keyboard focus.
  void init() {
    calls = {};
    window = std::make_unique<MainWindow>(veldrin::web::BannerKind::StandIn);
    bind_recorders();
    window->RaiseCreated();
    window->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
  }
  void cleanup() {
    veldrin::test::cancel_pending();
    window.reset();
  }

  // Minimum, maximum and actual size are all 725×569, so the window cannot be resized, and it
  // offers no maximise button. created is 1 because init raised it once.
  void window_settings() {
    QCOMPARE(window->windowTitle(), QStringLiteral("Veldrin"));
    QCOMPARE(window->size(), QSize(725, 569));
    QCOMPARE(window->minimumSize(), QSize(725, 569));
    QCOMPARE(window->maximumSize(), QSize(725, 569));
    const Qt::WindowFlags f = window->windowFlags();
    QVERIFY(f & Qt::WindowMinimizeButtonHint);
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(f & Qt::WindowSystemMenuHint);
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(f & Qt::WindowStaysOnTopHint));
    QCOMPARE(window->palette().color(QPalette::Window), QColor(255, 255, 255));
    QVERIFY(window->autoFillBackground());
    // The icon is asked for at 128×128 and must come back at exactly that size, with transparency
    // kept.
    const QImage icon = veldrin::app::ProgramIcon().pixmap(128, 128).toImage();
    QCOMPARE(icon.size(), QSize(128, 128));
    QVERIFY(icon.hasAlphaChannel());
    // The program's own PNG decoder gives the pixels that Qt's reader gives.
    const QImage file(QStringLiteral(":/veldrin/icons/veldrin.png"));
    // Both images are converted to one premultiplied format, so the comparison checks pixels and
    // does not depend on the format each decoder returns.
    QCOMPARE(icon.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             file.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(calls.created, 1);
    QCOMPARE(window->windowState(), Qt::WindowNoState);
  }

  // Each row names a control by its object name, gives its geometry in window coordinates, and
  // gives the text it should show. The row names are the only English handles for these controls.
  void control_places_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::newRow("list") << "组合框_样式类型" << QRect(8, 114, 184, 20) << "请选择指纹样式类型";
    QTest::newRow("canvas") << "画板_目标" << QRect(2, 144, 720, 416) << "";
    QTest::newRow("import") << "按钮_导入二维码" << QRect(448, 108, 80, 32) << "导入二维码";
    QTest::newRow("label1") << "标签1" << QRect(200, 112, 136, 24) << "当前样式推荐二维码尺寸：";
    QTest::newRow("size") << "标签_尺寸" << QRect(343, 112, 97, 24) << "0 X 0";
    QTest::newRow("generate") << "按钮_生成GIF" << QRect(536, 107, 112, 32) << "生成指纹二维码";
    QTest::newRow("label2") << "标签2" << QRect(750, 48, 48, 24) << "帧间隔：";
    QTest::newRow("interval") << "编辑框_间隔" << QRect(800, 48, 40, 24) << "8";
    QTest::newRow("banner") << "互联网浏览器1" << QRect(0, 0, 728, 90) << "";
    QTest::newRow("website") << "按钮1" << QRect(656, 107, 65, 32) << "官方网站";
  }
  // The text column is checked only for buttons, labels, combo boxes and line edits. For controls
  // of any other type, such as the canvas and banner rows, the text is ignored.
  void control_places() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    auto* w = window->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->geometry(), place);
    // isVisibleTo checks only that the widget is not hidden. It does not check that the rectangle
    // lies inside the window, so the rows at x 750 and 800 in a 725-pixel window pass.
    QVERIFY(w->isVisibleTo(window.get()));
    QVERIFY(w->isEnabled());
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      QCOMPARE(b->text(), text);
      // Neither a default button nor an auto-default button may exist. enter_does_nothing depends
      // on this: Return and Enter must click nothing.
      QVERIFY(!b->isDefault());
      QVERIFY(!b->autoDefault());
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      QCOMPARE(l->text(), text);
      // Plain text format means a caption is shown exactly as given, with no rich-text
      // interpretation.
      QCOMPARE(l->textFormat(), Qt::PlainText);
      QCOMPARE(l->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QCOMPARE(c->currentText(), text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      QCOMPARE(e->text(), text);
    }
  }

  // Checks the size label (bold, 12 px, red on white) and the caption. The caption must fit its
  // contents width at its current font, and the font must be no smaller than 10 px, so the caption
  // cannot fit just by shrinking the text.
  void labels_and_list() {
    QLabel* size = window->size_label();
    QCOMPARE(size->font().pixelSize(), 12);
    QCOMPARE(size->font().weight(), QFont::Bold);
    QCOMPARE(size->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(size->palette().color(QPalette::Window), QColor(255, 255, 255));
    // The whole caption shows inside its 136 pixels, the closing colon included.
    QLabel* caption = window->caption_label();
    QCOMPARE(caption->text(), QStringLiteral("当前样式推荐二维码尺寸："));
    // The measured advance is printed when the check fails, to show how far the caption overflows.
    QVERIFY2(QFontMetrics(caption->font()).horizontalAdvance(caption->text()) <= caption->contentsRect().width(),
             qPrintable(QString::number(QFontMetrics(caption->font()).horizontalAdvance(caption->text()))));
    QVERIFY(caption->font().pixelSize() >= 10);
    QCOMPARE(window->caption_label()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    QCOMPARE(window->caption_label()->palette().color(QPalette::Window), QColor(255, 255, 255));
    QCOMPARE(window->interval_label()->palette().color(QPalette::Window), QColor(240, 240, 240));
    QVERIFY(size->autoFillBackground());
    // An ampersand is shown as itself.
    window->set_size_caption("A & B");
    QCOMPARE(size->text(), QStringLiteral("A & B"));

    QComboBox* list = window->style_list();
    QVERIFY(!list->isEditable());
    // There are four entries. Entry 0 is the prompt shown before any style is chosen, and it is
    // the starting selection.
    QCOMPARE(list->count(), 4);
    const QStringList entries{"请选择指纹样式类型", "样式一", "样式二", "样式三"};
    for (int i = 0; i < 4; ++i) QCOMPARE(list->itemText(i), entries[i]);
    QCOMPARE(list->currentIndex(), 0);

    QLineEdit* edit = window->interval_edit();
    QCOMPARE(edit->alignment(), Qt::AlignCenter);
    QVERIFY(edit->hasFrame());
    // The edit starts with its text "8" unselected and the cursor at the start. interval_filter
    // relies on this: typed characters go in front of the 8.
    QCOMPARE(edit->cursorPosition(), 0);
    QVERIFY(!edit->hasSelectedText());
    QVERIFY(!edit->isReadOnly());
    QCOMPARE(edit->echoMode(), QLineEdit::Normal);

    // The canvas shows only its button-face background, inside its frame.
    const QImage shot = window->canvas_widget()->grab().toImage();
    QCOMPARE(shot.size(), QSize(720, 416));
    QCOMPARE(QColor(shot.pixel(360, 200)), QColor(240, 240, 240));
    QCOMPARE(QColor(shot.pixel(0, 0)), QColor(0, 0, 0));
  }

  // Forward Tab must cycle through the six controls in list order. i % forward.size() wraps the
  // last step: with 6 controls, i = 6 expects forward[0], so Tab on the website button goes back
  // to the style list. Shift+Tab then walks from index 5 down to 0.
  void tab_order() {
    const QList<QWidget*> forward{window->style_list(), window->import_button(),
                                  window->generate_button(), window->interval_edit(),
                                  window->banner(), window->website_button()};
    window->style_list()->setFocus();
    QVERIFY(pump_until([&] { return window->style_list()->hasFocus(); }));
    for (int i = 1; i <= forward.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), forward[i % forward.size()]);
    }
    for (int i = forward.size() - 1; i >= 0; --i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(QApplication::focusWidget(), forward[i]);
    }
    // Labels and the canvas are no tab stops.
    for (QWidget* w : {static_cast<QWidget*>(window->canvas_widget()),
                       static_cast<QWidget*>(window->size_label())})
      QCOMPARE(w->focusPolicy(), Qt::NoFocus);
  }

  // One row for each of the six controls that take focus, so Esc is tried from every one of them.
  void escape_closes_from_every_control_data() {
    QTest::addColumn<QString>("name");
    for (const char* n : {"组合框_样式类型", "按钮_导入二维码", "按钮_生成GIF", "编辑框_间隔",
                          "互联网浏览器1", "按钮1"})
      QTest::newRow(n) << QString::fromUtf8(n);
  }
  // The window must be gone and hidden as soon as keyClick returns, with no event pumping in
  // between.
  void escape_closes_from_every_control() {
    QFETCH(QString, name);
    auto* w = window->findChild<QWidget*>(name);
    QVERIFY(w);
    w->setFocus();
    QVERIFY(pump_until([&] { return w->hasFocus(); }));
    QTest::keyClick(w, Qt::Key_Escape);
    QVERIFY(window->gone());
    QVERIFY(!window->isVisible());
  }

  // Return and Enter are both pressed on every focusable control.
  void enter_does_nothing() {
    for (QWidget* w : {static_cast<QWidget*>(window->style_list()),
                       static_cast<QWidget*>(window->import_button()),
                       static_cast<QWidget*>(window->generate_button()),
                       static_cast<QWidget*>(window->interval_edit()),
                       static_cast<QWidget*>(window->website_button())}) {
      w->setFocus();
      QTest::keyClick(w, Qt::Key_Return);
      QTest::keyClick(w, Qt::Key_Enter);
    }
    // Lets any queued style event run before the counts are read, so a list event raised by Enter
    // would be caught here.
    QApplication::processEvents();
    QCOMPARE(calls.import + calls.generate + calls.website + calls.style, 0);
    QVERIFY(!window->gone());
  }

  // Checks mouse clicks, then Space on a focused button. A click on a disabled button must not
  // raise the handler, so the generate count stays 1 until the button is enabled again.
  void buttons_run_their_handlers() {
    QTest::mouseClick(window->import_button(), Qt::LeftButton);
    QCOMPARE(calls.import, 1);
    QTest::mouseClick(window->generate_button(), Qt::LeftButton);
    QCOMPARE(calls.generate, 1);
    QTest::mouseClick(window->website_button(), Qt::LeftButton);
    QCOMPARE(calls.website, 1);
    // Space on a focused button clicks it.
    window->import_button()->setFocus();
    QTest::keyClick(window->import_button(), Qt::Key_Space);
    QCOMPARE(calls.import, 2);
    QCOMPARE(calls.style, 0);

    // A disabled generate button raises nothing; enabling it again restores the clicks.
    window->set_generate_disabled(true);
    QVERIFY(!window->generate_button()->isEnabled());
    QTest::mouseClick(window->generate_button(), Qt::LeftButton);
    QCOMPARE(calls.generate, 1);
    window->set_generate_disabled(false);
    QTest::mouseClick(window->generate_button(), Qt::LeftButton);
    QCOMPARE(calls.generate, 2);
  }

  // The style event is queued. Right after the arrow key the index is already 1 but the handler
  // has not run. It runs only once events are pumped, and it then sees index 1.
  void list_event_is_queued() {
    QComboBox* list = window->style_list();
    list->setFocus();
    // Arrow key on the closed list: the event follows the notification, with the new entry.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(calls.style, 0);
    QVERIFY(pump_until([&] { return calls.style == 1; }));
    QCOMPARE(calls.style_index_seen, 1);

    // Choosing the entry already selected in the opened list raises it again.
    list->showPopup();
    QVERIFY(pump_until([&] { return list->view()->isVisible(); }));
    // Return on the entry that is already current still raises the event. The index does not
    // change, so the handler sees 1 again.
    QTest::keyClick(list->view(), Qt::Key_Return);
    QVERIFY(pump_until([&] { return calls.style == 2; }));
    QCOMPARE(calls.style_index_seen, 1);

    // Picking another entry in the list with the keyboard.
    list->showPopup();
    QVERIFY(pump_until([&] { return list->view()->isVisible(); }));
    QTest::keyClick(list->view(), Qt::Key_Down);
    QTest::keyClick(list->view(), Qt::Key_Return);
    QVERIFY(pump_until([&] { return calls.style == 3; }));
    QCOMPARE(calls.style_index_seen, 2);

    // Closing the list without a choice raises nothing; neither does setting it from code.
    list->showPopup();
    QVERIFY(pump_until([&] { return list->view()->isVisible(); }));
    // Esc only closes the popup and raises nothing. Changing the entry from code with SelectStyle
    // and setCurrentIndex also raises nothing.
    QTest::keyClick(list->view(), Qt::Key_Escape);
    window->SelectStyle(3);
    list->setCurrentIndex(0);
    // Gives any wrongly queued event time to run before the count is checked, which must still be
    // 3.
    QTest::qWait(50);
    QCOMPARE(calls.style, 3);
    QVERIFY(!window->gone());  // Esc in the opened list closes only the list
  }

  // Each typed string is inserted at cursor 0, in front of the existing "8". So "12" gives "128",
  // and "a1b" keeps only the 1 and gives "18". A minus sign is kept in any position: "-3-" gives
  // "-3-8".
  void interval_filter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::newRow("digits") << "12" << "128";
    QTest::newRow("letters dropped") << "a1b" << "18";
    QTest::newRow("minus anywhere") << "-3-" << "-3-8";
    QTest::newRow("dot and space dropped") << "8. 9" << "898";
    QTest::newRow("full-width digit dropped") << "１" << "8";
    QTest::newRow("plus dropped") << "+5" << "58";
  }
  void interval_filter() {
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QLineEdit* edit = window->interval_edit();
    edit->setFocus();
    edit->setCursorPosition(0);
    // Key_unknown with the character as the event's text makes the filter judge by the text alone.
    // That also covers characters such as the full-width digit, which no key code produces.
    for (QChar c : typed) {
      // Each character as one typed key, including those that no key of the keyboard makes.
      QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QCOMPARE(edit->text(), result);
    // The window's own interval_text must agree with the edit's text.
    QCOMPARE(QString::fromStdString(window->interval_text()), result);
  }

  // end(false) moves the cursor after the "8" without selecting, so Backspace empties the field.
  // Typing "42", pressing Left, then Delete removes the 2 and leaves "4".
  void interval_control_keys_and_paste() {
    QLineEdit* edit = window->interval_edit();
    edit->setFocus();
    edit->end(false);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString());
    QTest::keyClicks(edit, "42");
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(edit->text(), QStringLiteral("4"));
    // Pasted text is not filtered.
    QApplication::clipboard()->setText(QStringLiteral("x7"));
    // The paste step runs only when the clipboard actually took the text, because on some
    // platforms setText has no effect.
    if (QApplication::clipboard()->text() == QStringLiteral("x7")) {
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
      QCOMPARE(edit->text(), QStringLiteral("4x7"));
    }
    // The backspace character is part of the accepted set along with digits and the minus sign. A
    // letter such as "e" is rejected.
    QVERIFY(veldrin::app::IntervalAccepts(QStringLiteral("0123456789-\b")));
    QVERIFY(!veldrin::app::IntervalAccepts(QStringLiteral("e")));
  }

  // The widget's geometry follows the Canvas model, anchored at (2, 144). A negative width gives a
  // widget 0 pixels wide. A width above kMaxOuter is clamped to kMaxOuter in both the model and
  // the widget, and the position does not move.
  void canvas_follows_the_canvas_control() {
    veldrin::Canvas& canvas = window->canvas();
    canvas.set_width(300);
    canvas.set_height(200);
    QCOMPARE(window->canvas_widget()->geometry(), QRect(2, 144, 300, 200));
    canvas.set_width(-5);
    QCOMPARE(window->canvas_widget()->width(), 0);
    canvas.set_width(100000);
    QCOMPARE(canvas.width(), veldrin::Canvas::kMaxOuter);
    QCOMPARE(window->canvas_widget()->width(), veldrin::Canvas::kMaxOuter);
    QCOMPARE(window->canvas_widget()->pos(), QPoint(2, 144));
  }

  // Sets up three kinds of pending work: a style event, which the window queues; a zero-length
  // timer; and a posted key press. While FrameComposed runs, none of them may run. The key press
  // must be dropped for good, while the style event and the timer run later as usual.
  void a_composed_frame_runs_only_a_close_request() {
    // What is waiting when a frame has been composed: a queued list event, a timer, a typed key.
    emit window->style_list()->activated(1);
    QTimer timer;
    timer.setSingleShot(true);
    bool fired = false;
    connect(&timer, &QTimer::timeout, this, [&] { fired = true; });
    timer.start(0);
    QCoreApplication::postEvent(window->interval_edit(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, "3"));
    int paints = 0;
    // Counts paint events on the canvas without consuming them, to show that each composed frame
    // is painted before FrameComposed returns.
    struct PaintCounter : QObject {
      int* n;
      explicit PaintCounter(int* count) : n(count) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*n;
        return false;
      }
    } counter(&paints);
    window->canvas_widget()->installEventFilter(&counter);
    for (int i = 1; i <= 3; ++i) {
      // The canvas is cleared before each composed frame, so every call starts from the same
      // state.
      window->canvas().Clear();
      window->FrameComposed();
      QVERIFY(paints >= i);  // painted there and then
    }
    QCOMPARE(calls.style, 0);
    QVERIFY(!fired);
    // The posted "3" did not reach the edit, so its text is still "8".
    QCOMPARE(window->interval_edit()->text(), QStringLiteral("8"));  // the key was discarded
    // Afterwards the list event and the timer run as usual.
    QVERIFY(pump_until([&] { return calls.style == 1 && fired; }));
    QCOMPARE(window->interval_edit()->text(), QStringLiteral("8"));

    // A close request from the window system is taken: the window is gone.
    QMetaObject::invokeMethod(
        window.get(), [this] { window->windowHandle()->close(); }, Qt::QueuedConnection);
    QVERIFY_THROWS_EXCEPTION(WindowGone, window->FrameComposed());
    QVERIFY(window->gone());
    QVERIFY(!window->isVisible());
    // Once the window is gone, every later call to FrameComposed throws again.
    QVERIFY_THROWS_EXCEPTION(WindowGone, window->FrameComposed());
  }

  // Before the close, the values are the defaults: entry 0, no dialog file name, and interval "8".
  // After the close, reading or setting a control, or running a dialog, throws WindowGone.
  void settings_after_the_window_is_gone() {
    QCOMPARE(window->style_index(), 0);
    QCOMPARE(window->dialog_file_name(Controls::Dialog::Open), std::string());
    QCOMPARE(window->interval_text(), std::string("8"));
    window->close();
    QVERIFY(window->gone());
    QVERIFY_THROWS_EXCEPTION(WindowGone, window->style_index());
    QVERIFY_THROWS_EXCEPTION(WindowGone, window->set_size_caption("1"));
    QVERIFY_THROWS_EXCEPTION(WindowGone, window->interval_text());
    QVERIFY_THROWS_EXCEPTION(WindowGone, window->dialog_file_name(Controls::Dialog::Save));
    QVERIFY_THROWS_EXCEPTION(WindowGone, window->RunFileDialog(Controls::Dialog::Open));
    // Size and the disabled state are kept with the form: no error.
    window->set_generate_disabled(true);
    window->canvas().set_width(50);
    QCOMPARE(window->canvas().width(), 50);
    // A queued list event for a closed window is dropped.
    emit window->style_list()->activated(1);
    QApplication::processEvents();
    QCOMPARE(calls.style, 0);
  }

  // A box made by the factory without an owner has no parent. A box shown through ShowInformation
  // is parented to the window and is transient for it, as long as the window still exists. After
  // the close, the box has no owner.
  void information_box() {
    auto box = veldrin::app::MakeInformationBox(QStringLiteral("生成完成"));
    QCOMPARE(box->windowTitle(), QStringLiteral("信息："));
    QCOMPARE(box->text(), QStringLiteral("生成完成"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QVERIFY(box->parentWidget() == nullptr);

    // Through the window: the call returns when the box is closed with Esc.
    QString seen;
    QWidget* owner = nullptr;
    bool transient = false;
    // The callback runs when the box opens as a modal. It records the box's text, parent and
    // transient parent, then closes the box with Esc so ShowInformation can return.
    when_modal([&](QWidget* w) {
      auto* mb = qobject_cast<QMessageBox*>(w);
      QVERIFY(mb);
      seen = mb->windowTitle() + "|" + mb->text();
      owner = mb->parentWidget();
      transient = mb->windowHandle() && mb->windowHandle()->transientParent() ==
                                            window->windowHandle();
      QTest::keyClick(mb, Qt::Key_Escape);
    });
    window->ShowInformation("没有选择样式");
    QCOMPARE(seen, QStringLiteral("信息：|没有选择样式"));
    // The box belongs to the main window: above it, minimised with it.
    QCOMPARE(owner, static_cast<QWidget*>(window.get()));
    QVERIFY(transient);

    // Once the window is gone the box has no owner.
    window->close();
    when_modal([&](QWidget* w) {
      owner = w->parentWidget();
      QTest::keyClick(w, Qt::Key_Escape);
    });
    window->ShowInformation("生成完成");
    QVERIFY(owner == nullptr);
  }

  // kind picks the factory in the switch: 0 information, 1 question, 2 component missing, 3 fatal,
  // 4 a long information text.
  void boxes_look_right_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("information") << 0 << "信息：";
    QTest::newRow("question") << 1 << "信息：";
    QTest::newRow("component missing") << 2 << "提示";
    QTest::newRow("fatal") << 3 << "错误";
    QTest::newRow("long information") << 4 << "信息：";
  }
  // Every box must be a dialog with a title and a close button but no minimise or maximise button.
  // It must be application-modal, wide enough for its title, and show all its text. When it has no
  // icon, the text must be centred.
  void boxes_look_right() {
    QFETCH(int, kind);
    QFETCH(QString, title);
    std::unique_ptr<QMessageBox> box;
    switch (kind) {
      case 0: box = veldrin::app::MakeInformationBox("生成完成", window.get()); break;
      case 1: box = veldrin::app::MakeQuestionBox("要替换它吗？", window.get()); break;
      case 2: box = veldrin::app::MakeComponentMissingBox(); break;
      case 3: box = veldrin::app::MakeFatalBox(veldrin::app::FatalErrorText("x", 0)); break;
      default:  // a line far wider than a box: wrapped, and every line shown
        box = veldrin::app::MakeInformationBox(
            QStringLiteral("文字太长，纠错等级 H 的二维码放不下：这段文字有 1400 字节（UTF-8），最多约 1273 "
                           "字节。请缩短文字或选用较低的纠错等级。"),
            window.get());
        break;
    }
    QCOMPARE(box->windowTitle(), title);
    const Qt::WindowFlags f = box->windowFlags();
    QCOMPARE(f & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(f & Qt::WindowTitleHint);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // Wide enough for the title and the title bar's close box.
    const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
    QVERIFY2(box->width() >= title_font.horizontalAdvance(title) + 150,
             qPrintable(QString::number(box->width())));
    // The text is centred in the box: without an icon nothing sits left of it.
    auto* label = box->findChild<QLabel*>("box_text");
    QVERIFY(label);
    QVERIFY(label->isVisible());
    if (box->icon() == QMessageBox::NoIcon) {
      QVERIFY(label->alignment() & Qt::AlignHCenter);
      const QRect text = label->contentsRect().translated(label->pos());
      // QRect::right() is inclusive, so the right margin is width - right() - 1. For example, with
      // a 300-pixel box and text whose right() is 279, the right margin is 20.
      const int left = text.left(), right = box->width() - text.right() - 1;
      QVERIFY2(std::abs(left - right) <= 2, qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
    }
    // All of the text is inside the label and the label inside the box.
    const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), label->alignment() | (label->wordWrap() ? Qt::TextWordWrap : 0),
                                                           label->text());
    QVERIFY2(needed.height() <= label->contentsRect().height(),
             qPrintable(QStringLiteral("%1 > %2").arg(needed.height()).arg(label->contentsRect().height())));
    QVERIFY(label->geometry().bottom() < box->height());
    box->hide();
  }

  // The program's long texts with short and long file names: every line of the box fits inside
  // it, no character is lost or cut, the box is at most 60 % of the screen wide, and text()
  // stays the text as given.
  // The crop question is about the square outlined on the canvas: its box stands beside the
  // square, on the screen, and never over it, wherever the code is on the card (the box centred
  // on the window would hide a code in the middle). Run under openbox too, whose frames count.
  void crop_question_leaves_the_square_in_sight_data() {
    QTest::addColumn<int>("code_left");
    QTest::newRow("code on the left") << 20;
    QTest::newRow("code in the middle") << 302;
    QTest::newRow("code on the right") << 584;
  }
  // Builds a 900×400 card with the sample code at code_left and saves it as a PNG. It loads the
  // card as a picture and runs the import check with its last argument true, which shows the crop
  // question. The test then checks the question's position on screen against the outlined square.
  void crop_question_leaves_the_square_in_sight() {
    QFETCH(int, code_left);
    if (!veldrin::qr::Available()) QSKIP("built without the QR readers");
    // A card: the sample code on white, a part of a wider picture.
    QImage card(900, 400, QImage::Format_RGB32);
    card.fill(Qt::white);
    {
      QPainter p(&card);
      p.drawImage(code_left, 52, QImage(veldrin::test::sample_qr()));
    }
    QTemporaryDir tmp;
    const QString path = tmp.filePath("card.png");
    QVERIFY(card.save(path, "PNG"));
    const veldrin::pictures::LoadedPicture picture = veldrin::pictures::LoadPicture(path.toStdString());
    QVERIFY(picture);
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    QRect box_frame, square, screen;
    QString text;
    bool active = false, yes_default = false;
    when_modal([&](QWidget* m) {
      auto* box = qobject_cast<QMessageBox*>(m);
      QVERIFY(box);
      text = box->text();
      // The box has to be exposed before its frame geometry and its screen mean anything.
      QVERIFY(QTest::qWaitForWindowExposed(box));
      // Placed aside, it still takes the keys: Enter answers Yes.
      active = QTest::qWaitForWindowActive(box);
      yes_default = box->defaultButton() == box->button(QMessageBox::Yes);
      // The window manager's frame, once it has put one round the box.
      pump_until([&] { return box->frameGeometry() != box->geometry(); }, 1000);
      QTest::qWait(100);
      box_frame = box->frameGeometry();
      screen = box->screen()->availableGeometry();
      // The outline as drawn on the canvas, on the screen.
      const veldrin::Canvas& canvas = window->canvas();
      // INT_MAX and -1 are sentinels. If no outline pixel is found, x1 stays -1 and square stays
      // empty, so the later width check fails with a readable message.
      int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
      for (int y = 0; y < canvas.stored_height(); ++y)
        for (int x = 0; x < canvas.stored_width(); ++x)
          if (canvas.pixels()[std::size_t(y) * canvas.stored_width() + x] == veldrin::kCropOutline) {
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
          }
      if (x1 >= 0)
        square = QRect(window->canvas_widget()->mapToGlobal(QPoint(x0 + 1, y0 + 1)), QSize(x1 - x0 + 1, y1 - y0 + 1));
      // Answers No, so the picture is not cropped.
      box->button(QMessageBox::No)->click();
    });
    veldrin::QrImportInfo info;
    veldrin::ExamineImportedQr(picture.get(), *window, &info, true);
    QCOMPARE(text, QString::fromUtf8(veldrin::kCropQuestion));
    QVERIFY(!info.cropped);
    QVERIFY(active);
    QVERIFY(yes_default);
    QVERIFY2(square.width() > 100, "no outlined square on the canvas");
    // Formats a rectangle as "x,y w×h" for the failure messages below.
    const auto shown = [](const QRect& r) {
      return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QVERIFY2(!box_frame.intersects(square),
             qPrintable("box " + shown(box_frame) + " over the square " + shown(square)));
    QVERIFY2(screen.contains(box_frame), qPrintable("box " + shown(box_frame) + " off the screen " + shown(screen)));
  }

  // Where a box goes beside a square: the side with the most room that holds it, level with the
  // square's middle as far as the screen allows; nothing when no side holds it.
  void place_beside_data() {
    // Uses a 300×100 box on a 1024×768 screen. In the first row the square covers x 100..299. The
    // expected x of 316 is 16 past the square's width, and y 349 puts the box's middle at 399,
    // which is the y of the square's QRect::center(). In the right-edge row, x 724 is 1024 - 300,
    // the box pressed against the screen edge.
    QTest::addColumn<QRect>("keep");
    QTest::addColumn<QPoint>("at");  // (-1, -1): nowhere
    QTest::newRow("most room on the right") << QRect(100, 300, 200, 200) << QPoint(316, 349);
    QTest::newRow("most room on the left") << QRect(700, 300, 200, 200) << QPoint(384, 349);
    QTest::newRow("a strip at the top: below, level with its middle") << QRect(700, 0, 100, 40) << QPoint(599, 56);
    QTest::newRow("at the right edge: below, kept on the screen") << QRect(900, 0, 124, 40) << QPoint(724, 56);
    QTest::newRow("the full width: below") << QRect(0, 100, 1024, 200) << QPoint(361, 316);
    QTest::newRow("the full width, low: above") << QRect(0, 500, 1024, 200) << QPoint(361, 384);
    QTest::newRow("the whole screen") << QRect(0, 0, 1024, 768) << QPoint(-1, -1);
  }
  // The exact point is compared first. The check then also confirms that the placed box misses the
  // square and stays on the screen.
  void place_beside() {
    QFETCH(QRect, keep);
    QFETCH(QPoint, at);
    const QSize box(300, 100);
    const QRect screen(0, 0, 1024, 768);
    const std::optional<QPoint> place = veldrin::app::PlaceBeside(box, keep, screen);
    if (at == QPoint(-1, -1)) {
      QVERIFY(!place);
      return;
    }
    QVERIFY(place);
    QCOMPARE(*place, at);
    const QRect placed(*place, box);
    QVERIFY(!placed.intersects(keep));
    QVERIFY(screen.contains(placed));
  }

  // Each of the four file names gives two rows: a save failure with the full name, and a replace
  // question with only the file-name part. The row tag is the first 12 characters, which differ
  // for all four names.
  void boxes_fit_their_text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("question");
    const QString long_path = "/sys/kernel/veldrin_" + QString(60, QLatin1Char('x')) + "/指纹二维码动图_最终版本.gif";
    const QString long_name = QStringLiteral("指纹二维码动图_二零二六年十二月十四日_第一版_最终版_请勿删除_已经确认过的版本.gif");
    const QString spaced_name = QStringLiteral("my fingerprint code for the new year party with all the friends.gif");
    const QStringList names = {"fp.gif", long_path, long_name, spaced_name};
    for (const QString& name : names) {
      const QString tag = name.left(12);
      QTest::addRow("save failure, %s", qPrintable(tag))
          << QStringLiteral("GIF文件未能保存：%1\n原因：没有权限写入这个文件夹。").arg(name) << false;
      QTest::addRow("replace, %s", qPrintable(tag))
          << QStringLiteral("%1 已存在。\n要替换它吗？").arg(QFileInfo(name).fileName()) << true;
    }
    QTest::addRow("no code") << QString::fromUtf8(veldrin::kNoCodeWarning) << false;
    QTest::addRow("half size") << QString::fromUtf8(veldrin::kShrinkWarning) << false;
    QTest::addRow("unreadable in style")
        << QString::fromUtf8(veldrin::kUnreadableInStyleWarning) + "\n二维码 57×57 模块，样式方框 205×205 像素，每个模块约 3.6 像素。" << false;
    QTest::addRow("component missing") << QString::fromUtf8(veldrin::kComponentMissingText) << false;
    QTest::addRow("frames not read") << QStringLiteral("生成完成\n\n注意：第 3、7、8、9、10、11、12、13、14、15、16、17、18、19、20、21、22、23、24 帧的二维码无法识别。") << false;
    QTest::addRow("crop question") << QString::fromUtf8(veldrin::kCropQuestion) << true;
  }
  // label->text() may contain line breaks added by the box, so lines are measured as shown. Each
  // line must fit the label's width, and all the lines together must fit its height. Apart from
  // breaks and spaces, no character may be added or lost.
  void boxes_fit_their_text() {
    QFETCH(QString, text);
    QFETCH(bool, question);
    std::unique_ptr<QMessageBox> box = question ? veldrin::app::MakeQuestionBox(text, window.get())
                                                : veldrin::app::MakeInformationBox(text, window.get());
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QApplication::processEvents();
    QCOMPARE(box->text(), text);
    auto* label = box->findChild<QLabel*>("box_text");
    QVERIFY(label && label->isVisible());
    const QRect inside = label->contentsRect();
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    for (const QString& line : lines)
      QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= inside.width(),
               qPrintable(QStringLiteral("'%1' is %2 px, the label %3 px")
                              .arg(line).arg(label->fontMetrics().horizontalAdvance(line)).arg(inside.width())));
    QVERIFY2(label->fontMetrics().lineSpacing() * lines.size() <= inside.height(),
             qPrintable(QStringLiteral("%1 lines in %2 px").arg(lines.size()).arg(inside.height())));
    QVERIFY(QRect(QPoint(0, 0), box->size()).contains(label->geometry()));
    // Nothing lost: the same characters apart from line breaks and the spaces at them.
    const auto bare = [](QString t) { return t.remove(QLatin1Char('\n')).remove(QLatin1Char(' ')); };
    QCOMPARE(bare(label->text()), bare(text));
    // No closing mark starts a line.
    for (const QString& line : lines)
      QVERIFY2(line.isEmpty() || !QStringLiteral("。，、；：？！）").contains(line.front()), qPrintable(line));
    // The box may be at most 60 % of the available screen width: 1152 pixels on a 1920-wide
    // screen.
    QVERIFY2(box->width() <= box->screen()->availableGeometry().width() * 6 / 10,
             qPrintable(QString::number(box->width())));
    box->hide();
  }

  // The open dialog accepts only existing files. The save dialog accepts any name and keeps
  // overwrite confirmation on. Neither dialog adds a default suffix.
  void file_dialog_settings() {
    auto open = veldrin::app::MakeFileDialog(Controls::Dialog::Open, QString(), QString(), window.get());
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
    QVERIFY(open->defaultSuffix().isEmpty());
    QVERIFY(open->nameFilters().size() <= 1);
    auto save = veldrin::app::MakeFileDialog(Controls::Dialog::Save, QString(), QString(), window.get());
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->fileMode(), QFileDialog::AnyFile);
    QVERIFY(!save->testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(save->defaultSuffix().isEmpty());
  }

  void file_dialog_keeps_and_offers_the_name() {
    QTemporaryDir dir;
    const QString file = dir.filePath("qr.png");
    {
      // The file has to exist, because the open dialog accepts only existing files.
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("x");
    }
    // First confirmation sets the file name.
    when_modal([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      veldrin::test::accept_file_name(d, file);
    });
    // RunFileDialog returns true when the dialog is accepted and remembers the accepted name.
    QVERIFY(window->RunFileDialog(Controls::Dialog::Open));
    QCOMPARE(QString::fromStdString(window->dialog_file_name(Controls::Dialog::Open)), file);

    // The next time the dialog offers it; cancelling keeps it.
    QStringList offered;
    when_modal([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      offered = d->selectedFiles();
      d->reject();
    });
    // The remembered name comes back as the pre-selected file. Rejecting the dialog returns false
    // and leaves the stored name unchanged.
    QVERIFY(!window->RunFileDialog(Controls::Dialog::Open));
    QCOMPARE(offered.value(0), file);
    QCOMPARE(QString::fromStdString(window->dialog_file_name(Controls::Dialog::Open)), file);
    // The save dialog has its own name.
    QCOMPARE(window->dialog_file_name(Controls::Dialog::Save), std::string());
  }

  void file_dialogs_open_in_pictures_then_where_the_user_was() {
    // A home of our own: without a Pictures folder the dialogs start at home.
    QTemporaryDir home, elsewhere;
    // HOME and XDG_CONFIG_HOME point at a temporary home, so folder lookups and any saved settings
    // stay inside it.
    const QByteArray saved_home = qgetenv("HOME"), saved_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    struct Restore {
      QByteArray home, config;
      // Restores both variables when the test ends, whether it passes or fails. XDG_CONFIG_HOME is
      // unset again if qgetenv returned a null array, which means it was unset before.
      ~Restore() {
        qputenv("HOME", home);
        if (config.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", config);
      }
    } restore{saved_home, saved_config};
    // Without a Pictures folder the first folder is home itself. Once Pictures exists, it becomes
    // the first folder.
    QCOMPARE(veldrin::app::FirstDialogFolder(), QDir::cleanPath(home.path()));
    QVERIFY(QDir(home.path()).mkdir("Pictures"));
    const QString pictures = QDir::cleanPath(home.filePath("Pictures"));
    QCOMPARE(veldrin::app::FirstDialogFolder(), pictures);

    // The first dialog opens in Pictures; the user goes elsewhere and cancels.
    QString shown;
    when_modal([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      shown = d->directory().absolutePath();
      d->setDirectory(elsewhere.path());
      d->reject();
    });
    // The user moves to another folder and cancels. The next dialog, even one of the other kind,
    // must open in that folder.
    QVERIFY(!window->RunFileDialog(Controls::Dialog::Open));
    QCOMPARE(shown, pictures);
    // The other dialog opens where the user was; a name confirmed there is kept as before.
    const QString out = QDir(elsewhere.path()).filePath("fp");
    when_modal([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      shown = d->directory().absolutePath();
      veldrin::test::accept_file_name(d, out);
    });
    QVERIFY(window->RunFileDialog(Controls::Dialog::Save));
    QCOMPARE(shown, QDir(elsewhere.path()).absolutePath());
    QCOMPARE(QString::fromStdString(window->dialog_file_name(Controls::Dialog::Save)), out);
    // Its name is offered again, in its folder, even after the user was somewhere else.
    when_modal([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      d->setDirectory(home.path());
      d->reject();
    });
    // The open dialog is moved to home and cancelled. The save dialog must still offer its own
    // name in its own folder.
    QVERIFY(!window->RunFileDialog(Controls::Dialog::Open));
    QStringList offered;
    when_modal([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      offered = d->selectedFiles();
      shown = d->directory().absolutePath();
      d->reject();
    });
    QVERIFY(!window->RunFileDialog(Controls::Dialog::Save));
    QCOMPARE(offered.value(0), out);
    QCOMPARE(shown, QDir(elsewhere.path()).absolutePath());
  }

  void qt_texts_are_chinese() {
    // Looks for the translation file in Qt's installed translations folder and skips the test if
    // it is missing.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + "/qtbase_zh_CN.qm"))
      QSKIP("Qt's Chinese translations are not installed (qt6-translations-l10n)");
    // The application object loaded them when it was made.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
    for (auto b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok}) {
      const QString text = box.button(b)->text();
      // A run of two Latin letters would mean an English button text such as "Yes" or "OK" was
      // left untranslated.
      QVERIFY2(!text.contains(QRegularExpression("[A-Za-z]{2}")), qPrintable(text));
    }
    const QString replace = QCoreApplication::translate(
        "QFileDialog", "%1 already exists.\nDo you want to replace it?");
    QVERIFY2(!replace.contains("exists"), qPrintable(replace));
    auto dialog = veldrin::app::MakeFileDialog(Controls::Dialog::Open, QString(), QString(),
                                                 window.get());
    // The Qt-drawn dialog is forced, so that its "lookInLabel" child exists and can be checked.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    auto* look_in = dialog->findChild<QLabel*>("lookInLabel");
    QVERIFY(look_in);
    QVERIFY2(!look_in->text().contains("Look"), qPrintable(look_in->text()));

    // Without the file nothing is loaded and nothing fails.
    QTemporaryDir empty;
    // For a folder without the translation file, the call returns false and nothing is installed.
    QVERIFY(!veldrin::app::InstallQtTranslations(empty.path()));
  }

  // A save name inside a folder that does not exist is refused, and the dialog stays open. A name
  // in an existing folder is then accepted and stored.
  void save_dialog_refuses_a_missing_folder() {
    QTemporaryDir dir;
    bool still_open = false;
    when_modal([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      // The refusal shows a warning box of its own; close it, then look at the dialog.
      when_modal([&](QWidget* warning) { QTest::keyClick(warning, Qt::Key_Escape); }, d);
      veldrin::test::accept_file_name(d, dir.filePath("no/such/folder/out.gif"));
      // Recorded after the refused attempt and before the accepted one, so it shows the dialog
      // stayed open.
      still_open = d->isVisible();
      veldrin::test::accept_file_name(d, dir.filePath("out"));
    });
    QVERIFY(window->RunFileDialog(Controls::Dialog::Save));
    QVERIFY(still_open);
    QCOMPARE(QString::fromStdString(window->dialog_file_name(Controls::Dialog::Save)),
             dir.filePath("out"));
  }


  void banner_is_navigated_to_the_shipped_page() {
    // The created event points the banner at the page beside the program.
    veldrin::web::handle_window_created(*window->banner());
    const QUrl url(window->banner()->requested_address());
    QCOMPARE(url, QUrl(veldrin::web::BannerAddress()));
    QVERIFY(url.isLocalFile());
    QVERIFY(QDir::isAbsolutePath(url.toLocalFile()));
    QVERIFY2(QFileInfo::exists(url.toLocalFile()), qPrintable(url.toLocalFile()));
    QCOMPARE(window->banner()->focusPolicy(), Qt::StrongFocus);
    // The plain banner paints itself over its whole area.
    const QImage shot = window->banner()->grab().toImage();
    QCOMPARE(shot.size(), QSize(728, 90));
    QVERIFY(QColor(shot.pixel(5, 5)) != QColor(255, 255, 255));
  }

  // The handler is removed before the comparison. If the QCOMPARE failed and returned early, the
  // handler would otherwise be left installed.
  void website_button_asks_the_desktop_each_time() {
    UrlRecorder browser;
    const QUrl site(veldrin::web::website_address());
    QVERIFY(site.isValid() && !site.isRelative());
    QDesktopServices::setUrlHandler(site.scheme(), &browser, "open");
    veldrin::web::handle_open_website();
    veldrin::web::handle_open_website();
    QDesktopServices::unsetUrlHandler(site.scheme());
    QCOMPARE(browser.opened, QList<QUrl>({site, site}));
  }

  // The view is made only after the window's first paint. It must not exist when the window is
  // created or at the moment first_painted is emitted, and it must exist later and fill the 728×90
  // banner.
  void web_banner_waits_for_the_first_paint() {
    if (!veldrin::web::WebEngineAvailable()) QSKIP("built without QtWebEngine");
    if (qEnvironmentVariable("VELDRIN_TEST_WEBENGINE") != "1")
      QSKIP("set VELDRIN_TEST_WEBENGINE=1 to start the web view");
    MainWindow web_window(veldrin::web::BannerKind::Web);
    veldrin::web::handle_window_created(*web_window.banner());
    QVERIFY(web_window.banner()->view() == nullptr);  // nothing is made before the window shows
    bool painted = false;
    connect(&web_window, &MainWindow::first_painted, this, [&] {
      painted = true;
      QVERIFY(web_window.banner()->view() == nullptr);
    });
    web_window.ShowCentred();
    QVERIFY(pump_until([&] { return web_window.banner()->view() != nullptr; }));
    QVERIFY(painted);
    QCOMPARE(web_window.banner()->view()->geometry(), QRect(0, 0, 728, 90));
  }

  // Parts are joined with CRLF line endings. A code of 0 leaves out the code line, an empty
  // message leaves out the message line, and a negative code is still shown.
  void fatal_error_text_layout_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("message") << "载入启动窗口失败" << 0
                             << "运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n";
    QTest::newRow("code and message") << "x" << 7 << "运行时出错!\r\n\r\n错误代码：7\r\n\r\n错误信息：x\r\n";
    QTest::newRow("neither") << "" << 0 << "运行时出错!\r\n\r\n";
    QTest::newRow("negative code") << "" << -2 << "运行时出错!\r\n\r\n错误代码：-2\r\n\r\n";
  }
  void fatal_error_text_layout() {
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(veldrin::app::FatalErrorText(message.toStdString(), code)),
             text);
    // The fatal box has no parent, a critical icon and only an Ok button.
    auto box = veldrin::app::MakeFatalBox(veldrin::app::FatalErrorText(message.toStdString(), code));
    QCOMPARE(box->windowTitle(), QStringLiteral("错误"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(box->parentWidget() == nullptr);
  }

  // The size noted by NoteFailedAllocation is used for the next message only, so a second call
  // gives the message without a size.
  void AllocationFailureMessage() {
    veldrin::app::NoteFailedAllocation(4096);
    QCOMPARE(veldrin::app::AllocationFailureMessage(), std::string("分配 4096 字节内存失败!"));
    // The size is used once; a failure of unknown size says so without a number.
    QCOMPARE(veldrin::app::AllocationFailureMessage(), std::string("分配内存失败!"));
  }
};

int main(int argc, char** argv) {
  // Must be set before the application object is constructed, as QtWebEngine requires shared
  // OpenGL contexts to be configured at that point.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  veldrin::app::VeldrinApplication app(argc, argv);
  // Esc and close requests in many tests close the only window. Without this setting, closing that
  // window would make the application quit in the middle of the run.
  app.setQuitOnLastWindowClosed(false);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
