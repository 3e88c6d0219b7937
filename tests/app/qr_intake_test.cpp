// Paste, drag and drop and codes made from text in the real window. Each way in ends where the
// open dialog's import of the same picture ends (the preview's pixels, the stored name), or in
// its one short message; during a generation they are refused without a word.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "app/program.h"
#include "app/qr_intake.h"
#include "app/text_qr_dialog.h"
#include "composer/handlers.h"
#include "composer/style_catalogue.h"
#include "composer/session.h"
#include "qr/qr_reader.h"
#include "qr/gif_frames.h"
#include "qr/qr_writer.h"
#include "test_support.h"

using veldrin::app::MainWindow;
using veldrin::app::QrIntake;
using veldrin::test::build_dir;
using veldrin::test::pump_until;
using veldrin::test::sample_qr;
using veldrin::test::when_modal;

namespace {

constexpr const char* kSampleText = "https://veldrin.example/";

// What the canvas holds.
struct Shown {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Shown&) const = default;
};

Shown shown(const veldrin::Canvas& canvas) {
  Shown s{canvas.stored_width(), canvas.stored_height(), {}};
  s.pixels.assign(canvas.pixels(), canvas.pixels() + std::size_t(s.width) * s.height);
  return s;
}

// Closes every information box that opens (Enter) and keeps its text.
class Boxes : public QObject {
 public:
  Boxes() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      texts << box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    timer_.start();
  }
  QStringList texts;

 private:
  QTimer timer_;
};

std::unique_ptr<QMimeData> mime_image(const QString& file) {
  auto data = std::make_unique<QMimeData>();
  data->setImageData(QImage(file));
  return data;
}
std::unique_ptr<QMimeData> mime_urls(const QList<QUrl>& urls) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  return data;
}
std::unique_ptr<QMimeData> mime_text(const QString& text) {
  auto data = std::make_unique<QMimeData>();
  data->setText(text);
  return data;
}

QStringList cache_files() {
  return QDir(QrIntake::CacheFolder()).entryList(QDir::Files | QDir::Hidden);
}

}  // namespace

class QrIntakeTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString text_file_;
  std::unique_ptr<veldrin::Session> session_;
  // Every test starts from the state a fresh start has.
  std::optional<veldrin::SharedState> state_;
  std::unique_ptr<MainWindow> window_;
  QrIntake* intake_ = nullptr;

  // A key pressed in the window once it is the active window again (after a dialog or box).
  void press(QWidget* at, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(at, key, modifiers);
  }

  void choose(int style) {
    window_->SelectStyle(style);
    veldrin::handle_style_chosen(*state_, *window_);
  }

  // The open dialog's import of `path`, answered through the real dialog.
  void dialog_import(const QString& path) {
    when_modal([path](QWidget* m) {
      auto* d = qobject_cast<QFileDialog*>(m);
      QVERIFY(d);
      veldrin::test::accept_file_name(d, path);
    });
    QTest::mouseClick(window_->import_button(), Qt::LeftButton);
  }

  // What the dialog import of `path` leaves in a fresh window with `style`: canvas, stored
  // name and messages.
  struct Outcome {
    Shown canvas;
    std::string path;
    QStringList messages;
  };
  Outcome dialog_outcome(const QString& path, int style) {
    cleanup();
    init();
    choose(style);
    Boxes boxes;
    dialog_import(path);
    Outcome out{shown(window_->canvas()), state_->qr_image_path, boxes.texts};
    cleanup();
    init();
    return out;
  }

  void send_drop(QWidget* target, const QMimeData* data, bool* accepted_while_dragging) {
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    *accepted_while_dragging = enter.isAccepted() && move.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QApplication::processEvents();
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QDir(QrIntake::CacheFolder()).removeRecursively();
    if (!QFile::exists(build_dir() + "/gif89a.fne")) QSKIP("gif89a.fne not built");
    if (!QFile::exists(sample_qr())) QSKIP("samples/qr.png missing");
    session_ = veldrin::test::build_session();
    QVERIFY(session_);
    text_file_ = dir_.filePath("notes.txt");
    QFile f(text_file_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }

  void init() {
    state_.emplace(session_->state().program_dir);
    window_ = std::make_unique<MainWindow>(veldrin::web::BannerKind::StandIn);
    veldrin::test::bind_handlers(*window_, *state_, session_->gif_sink());
    intake_ = new QrIntake(*window_, *state_);
    QVERIFY(veldrin::test::show_active(*window_));
  }

  void cleanup() {
    veldrin::test::cancel_pending();
    window_.reset();
    intake_ = nullptr;
    state_.reset();
    QGuiApplication::clipboard()->clear();
  }

  void cleanupTestCase() { session_.reset(); }

  // The window shows no new control; the import button tells the other ways in.
  void the_form_stays_as_it_was() {
    QCOMPARE(window_->import_button()->toolTip(),
             QStringLiteral("选择二维码图片；也可以把图片拖进窗口、按 Ctrl+V 粘贴，或按 Ctrl+T 由文字生成"));
    MainWindow plain(veldrin::web::BannerKind::StandIn);
    const auto visible = [](QWidget* w) {
      int n = 0;
      for (QWidget* child : w->findChildren<QWidget*>())
        n += child->isVisibleTo(w);
      return n;
    };
    QCOMPARE(visible(window_.get()), visible(&plain));
    std::unique_ptr<QMenu> menu(intake_->MakeCanvasMenu(window_.get()));
    QStringList entries;
    for (QAction* a : menu->actions()) entries << a->text() + "|" + a->shortcut().toString();
    QCOMPARE(entries, QStringList({"粘贴二维码图片|Ctrl+V", "由文字生成二维码…|Ctrl+T"}));
    QCOMPARE(window_->canvas_widget()->contextMenuPolicy(), Qt::CustomContextMenu);
  }

  // The canvas tells what the import read, in its tooltip, above the hint it always has.
  void import_shows_the_code_text_as_tooltip() {
    if (!veldrin::qr::Available()) QSKIP("built without the QR readers");
    const QString hint = QString::fromUtf8(veldrin::app::kCanvasHint);
    QCOMPARE(window_->canvas_widget()->toolTip(), hint);
    choose(2);
    dialog_import(sample_qr());
    QCOMPARE(window_->canvas_widget()->toolTip(), QStringLiteral("二维码内容：https://veldrin.example/\n\n") + hint);
  }

  // Image data, a file URL and a file's path on the clipboard, taken with Ctrl+V, Shift+Insert
  // or the context menu: the same preview as the dialog import of the sample file.
  void paste_ends_as_the_dialog_import_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("how");
    for (const char* what : {"image data", "file URL", "file path"})
      for (const char* how : {"Ctrl+V", "Shift+Insert", "menu"})
        QTest::addRow("%s, %s", what, how) << what << how;
  }
  void paste_ends_as_the_dialog_import() {
    QFETCH(QString, what);
    QFETCH(QString, how);
    const Outcome expected = dialog_outcome(sample_qr(), 2);
    QVERIFY(expected.messages.isEmpty());
    QCOMPARE(expected.path, QDir::cleanPath(sample_qr()).toStdString());

    choose(2);
    std::unique_ptr<QMimeData> data =
        what == "image data" ? mime_image(sample_qr())
        : what == "file URL" ? mime_urls({QUrl::fromLocalFile(sample_qr())})
                             : mime_text(sample_qr() + "\n");
    QGuiApplication::clipboard()->setMimeData(data.release());
    Boxes boxes;
    if (how == "Ctrl+V")
      press(window_->style_list(), Qt::Key_V, Qt::ControlModifier);
    else if (how == "Shift+Insert")
      press(window_->generate_button(), Qt::Key_Insert, Qt::ShiftModifier);
    else
      std::unique_ptr<QMenu>(intake_->MakeCanvasMenu(window_.get()))->actions().at(0)->trigger();
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY(shown(window_->canvas()) == expected.canvas);
    if (what == "image data") {
      // A PNG file of its own in the cache folder, named as the stored name.
      const QString stored = QString::fromStdString(state_->qr_image_path);
      QCOMPARE(intake_->written_files(), QStringList{stored});
      QCOMPARE(QFileInfo(stored).absolutePath(), QDir::cleanPath(QrIntake::CacheFolder()));
      QVERIFY(stored.endsWith(".png"));
      QCOMPARE(QImage(stored).convertToFormat(QImage::Format_RGB32),
               QImage(sample_qr()).convertToFormat(QImage::Format_RGB32));
      QCOMPARE(state_->qr_info.text, std::string(kSampleText));
    } else {
      QCOMPARE(state_->qr_image_path, expected.path);
      QVERIFY(intake_->written_files().isEmpty());
    }
  }

  // A name with a space, a percent sign and Chinese reaches the import as it is, from a pasted
  // URL, a pasted path and a dropped URL.
  void odd_file_names_come_through() {
    const QString odd = dir_.filePath("二维码 50%25 %.png");
    QFile::remove(odd);
    QVERIFY(QFile::copy(sample_qr(), odd));
    choose(2);
    Boxes boxes;
    for (int way = 0; way < 3; ++way) {
      state_->qr_image_path.clear();
      std::unique_ptr<QMimeData> data = way == 1 ? mime_text(odd) : mime_urls({QUrl::fromLocalFile(odd)});
      if (way < 2) {
        QGuiApplication::clipboard()->setMimeData(data.release());
        press(window_.get(), Qt::Key_V, Qt::ControlModifier);
      } else {
        bool accepted = false;
        send_drop(window_->canvas_widget(), data.get(), &accepted);
        QVERIFY(accepted);
      }
      QCOMPARE(state_->qr_image_path, odd.toStdString());
      QCOMPARE(state_->qr_info.text, std::string(kSampleText));
    }
    QCOMPARE(boxes.texts, QStringList());
  }

  // file:// addresses: the empty host and localhost are this computer; another host is
  // refused with its name (Qt alone reads file://host/path as /host/path).
  void file_addresses_name_this_computer_only() {
    const QString sample = QDir::cleanPath(sample_qr());
    choose(2);
    struct Case {
      QString address;
      QString imported;  // empty: refused
      QString message;
    };
    const QString inside = QDir::cleanPath(dir_.path());
    const Case cases[] = {
        {QStringLiteral("file://") + sample, sample, {}},
        {QStringLiteral("file://localhost") + sample, sample, {}},
        {QStringLiteral("file://LOCALHOST") + sample, sample, {}},
        {QStringLiteral("file://host") + inside + QStringLiteral("/sample.png"), {},
         QStringLiteral("不能导入其他计算机上的文件（host）。")},
    };
    for (const Case& c : cases) {
      for (int way = 0; way < 2; ++way) {
        state_->qr_image_path.clear();
        Boxes boxes;
        QGuiApplication::clipboard()->setMimeData(
            (way == 0 ? mime_text(c.address) : mime_urls({QUrl(c.address)})).release());
        press(window_.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(QString::fromStdString(state_->qr_image_path), c.imported);
        QCOMPARE(boxes.texts, c.message.isEmpty() ? QStringList() : QStringList{c.message});
      }
    }
  }

  // A clipboard without a picture, and a pasted file name that is not a picture.
  void paste_without_a_picture_data() {
    QTest::addColumn<int>("clipboard");  // 0 empty, 1 plain text, 2 a missing file, 3 a text file
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << 0 << "剪贴板中没有图片。";
    QTest::newRow("plain text") << 1 << "剪贴板中没有图片。";
    QTest::newRow("missing file") << 2 << "剪贴板中没有图片。";
    QTest::newRow("text file") << 3 << "无法读取这个图片：不是能识别的图片格式";
  }
  void paste_without_a_picture() {
    QFETCH(int, clipboard);
    QFETCH(QString, message);
    // The dialog remembers a file that is not a picture and shows the bare frame; a paste of one
    // gives the same message and changes nothing.
    const Outcome expected = dialog_outcome(text_file_, 2);
    QCOMPARE(expected.messages, QStringList{"无法读取这个图片：不是能识别的图片格式"});
    QCOMPARE(expected.path, text_file_.toStdString());
    choose(2);
    const Shown before = shown(window_->canvas());
    if (clipboard == 1) QGuiApplication::clipboard()->setText("hello");
    if (clipboard == 2) QGuiApplication::clipboard()->setText(dir_.filePath("gone.png"));
    if (clipboard == 3) QGuiApplication::clipboard()->setText(text_file_);
    Boxes boxes;
    press(window_.get(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(boxes.texts, QStringList{message});
    QCOMPARE(state_->qr_image_path, std::string());
    QVERIFY(shown(window_->canvas()) == before);
    QVERIFY(intake_->written_files().isEmpty());
  }

  // No style yet: the same message as the button, and the clipboard is not even looked at.
  void paste_before_a_style_says_so() {
    QGuiApplication::clipboard()->setMimeData(mime_image(sample_qr()).release());
    Boxes boxes;
    press(window_.get(), Qt::Key_V, Qt::ControlModifier);
    press(window_.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(boxes.texts, QStringList({"没有选择样式", "没有选择样式"}));
    QCOMPARE(state_->qr_image_path, std::string());
    QVERIFY(intake_->written_files().isEmpty());
  }

  // A picture file and picture data end as the dialog import; a file that is not a picture gets
  // the dialog's message but changes nothing; a folder is taken while dragging and then refused
  // with the message; text and web addresses are refused while dragging (nothing is dropped then).
  void drop_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("taken");      // accepted while dragging
    QTest::addColumn<QString>("message");  // "" for a picture, and when nothing is dropped
    QTest::newRow("picture file") << "picture file" << true << "";
    QTest::newRow("image data") << "image data" << true << "";
    QTest::newRow("text file") << "text file" << true << "无法读取这个图片：不是能识别的图片格式";
    QTest::newRow("folder") << "folder" << true << "不能导入这种文件。";
    QTest::newRow("plain text") << "plain text" << false << "";
    QTest::newRow("web address") << "web address" << false << "";
  }
  void drop() {
    QFETCH(QString, what);
    QFETCH(bool, taken);
    QFETCH(QString, message);
    const QString file = what == "text file" ? text_file_ : sample_qr();
    const Outcome expected = dialog_outcome(file, 2);
    choose(2);
    const Shown before = shown(window_->canvas());
    std::unique_ptr<QMimeData> data =
        what == "picture file" || what == "text file" ? mime_urls({QUrl::fromLocalFile(file)})
        : what == "image data"                        ? mime_image(sample_qr())
        : what == "plain text"                        ? mime_text("hello")
        : what == "folder"                            ? mime_urls({QUrl::fromLocalFile(dir_.path())})
                                                      : mime_urls({QUrl("https://example.org/qr.png")});
    Boxes boxes;
    bool accepted = false;
    // Onto the canvas, the banner and the window's bare background alike.
    for (QWidget* target : {static_cast<QWidget*>(window_->canvas_widget()),
                            static_cast<QWidget*>(window_->banner()), static_cast<QWidget*>(window_.get())}) {
      boxes.texts.clear();
      send_drop(target, data.get(), &accepted);  // the import runs right after the drop
      QCOMPARE(accepted, taken);
      QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
      if (!taken || what == "folder" || what == "text file") {
        QCOMPARE(state_->qr_image_path, std::string());
        QVERIFY(shown(window_->canvas()) == before);
        continue;
      }
      QVERIFY(shown(window_->canvas()) == expected.canvas);
      if (what == "image data")
        QCOMPARE(QFileInfo(QString::fromStdString(state_->qr_image_path)).absolutePath(),
                 QDir::cleanPath(QrIntake::CacheFolder()));
      else
        QCOMPARE(state_->qr_image_path, expected.path);
    }
  }

  // With a code imported, a paste or a drop that brings no readable picture (a text file, a PNG
  // cut short) says why and keeps the code: its name, its preview, its text, and the next
  // generation does not ask for a QR picture.
  void failed_offer_keeps_the_code_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    for (const char* way : {"paste", "drop"}) {
      QTest::addRow("%s a text file", way) << way << "notes.txt" << "不是能识别的图片格式";
      QTest::addRow("%s a cut PNG", way) << way << "cut.png" << "";
    }
  }
  void failed_offer_keeps_the_code() {
    QFETCH(QString, way);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const QString cut = dir_.filePath("cut.png");
    {
      QFile sample(sample_qr()), out(cut);
      QVERIFY(sample.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
      out.write(sample.read(sample.size() / 2));
    }
    const QString path = file == "cut.png" ? cut : text_file_;
    choose(2);
    dialog_import(sample_qr());
    const Shown before = shown(window_->canvas());
    const std::string kept_path = state_->qr_image_path;
    const std::string kept_text = state_->qr_info.text;
    const QString kept_tip = window_->canvas_widget()->toolTip();
    QVERIFY(!kept_path.empty());

    auto boxes = std::make_unique<Boxes>();
    std::unique_ptr<QMimeData> data = mime_urls({QUrl::fromLocalFile(path)});
    if (way == "paste") {
      QGuiApplication::clipboard()->setMimeData(data.release());
      press(window_.get(), Qt::Key_V, Qt::ControlModifier);
    } else {
      bool accepted = false;
      send_drop(window_->canvas_widget(), data.get(), &accepted);
    }
    QTRY_COMPARE(boxes->texts.size(), 1);
    const QString message = boxes->texts[0];
    boxes.reset();
    QVERIFY2(message.startsWith("无法读取这个图片：" + reason), qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("\n已导入的二维码保持不变。")), qPrintable(message));
    QCOMPARE(state_->qr_image_path, kept_path);
    QCOMPARE(state_->qr_info.text, kept_text);
    QCOMPARE(window_->canvas_widget()->toolTip(), kept_tip);
    QVERIFY(shown(window_->canvas()) == before);
    QVERIFY(intake_->written_files().isEmpty());
    // The next generation goes straight to the save dialog: no "还没有导入二维码图片" question.
    QStringList seen;
    when_modal([&](QWidget* m) {
      seen << (qobject_cast<QFileDialog*>(m) ? "save dialog" : qobject_cast<QMessageBox*>(m)->text());
      QMetaObject::invokeMethod(m, "reject", Qt::DirectConnection);
    });
    QTest::mouseClick(window_->generate_button(), Qt::LeftButton);
    QCOMPARE(seen, QStringList{"save dialog"});
  }

  // A code that is only part of the picture: while the question is asked the canvas shows the
  // whole picture with the square that Yes would use outlined; Enter answers Yes, Esc No; the
  // outline is gone afterwards.
  void crop_question_shows_the_square_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("cropped");
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
  }
  void crop_question_shows_the_square() {
    QFETCH(int, key);
    QFETCH(bool, cropped);
    if (!veldrin::qr::Available()) QSKIP("built without the QR reader");
    const QImage code(sample_qr());
    QImage card(600, 1000, QImage::Format_RGB32);
    card.fill(QColor(0xdd, 0xdd, 0xdd));
    {
      QPainter p(&card);
      p.fillRect(QRect(70, 370, code.width() + 60, code.height() + 60), Qt::white);
      p.drawImage(100, 400, code);
    }
    const QString file = dir_.filePath("card.png");
    QVERIFY(card.save(file));
    choose(2);
    const veldrin::Canvas& canvas = window_->canvas();
    const std::uint32_t outline = veldrin::kCropOutline & 0xFFFFFF;
    QString asked;
    bool yes_is_default = false;
    std::vector<QPoint> outlined;
    int grey = 0;
    std::unique_ptr<Boxes> later_boxes;
    when_modal([&](QWidget* m) {
      auto* d = qobject_cast<QFileDialog*>(m);
      QVERIFY(d);
      when_modal([&](QWidget* box) {
        auto* mb = qobject_cast<QMessageBox*>(box);
        QVERIFY(mb);
        asked = mb->text();
        yes_is_default = mb->defaultButton() == mb->button(QMessageBox::Yes);
        for (int y = 0; y < canvas.area_height(); ++y)
          for (int x = 0; x < canvas.area_width(); ++x) {
            const std::uint32_t p = canvas.pixel(x, y);
            if (p == outline) outlined.push_back({x, y});
            grey += p == 0xdddddd;
          }
        QTest::keyClick(box, Qt::Key(key));
        // The whole card squeezed into the square may bring a warning: closed, not checked here.
        later_boxes = std::make_unique<Boxes>();
      }, d);
      veldrin::test::accept_file_name(d, file);
    });
    QTest::mouseClick(window_->import_button(), Qt::LeftButton);
    QCOMPARE(asked, QString::fromUtf8(veldrin::kCropQuestion));
    QVERIFY(yes_is_default);
    QCOMPARE(state_->qr_info.cropped, cropped);
    // The card was shown, scaled to the canvas's height (1000 to 414 rows), grey around the code.
    QVERIFY2(grey > 10000, qPrintable(QString::number(grey)));
    // The outline is the square that the crop uses, scaled the same way, 2 pixels wide.
    QVERIFY(!outlined.empty());
    const double scale = double(canvas.area_height()) / card.height();
    const int offset_x = (canvas.area_width() - int(std::lround(card.width() * scale))) / 2;
    int min_x = INT_MAX, min_y = INT_MAX, max_x = 0, max_y = 0;
    for (const QPoint& p : outlined) {
      min_x = std::min(min_x, p.x()), min_y = std::min(min_y, p.y());
      max_x = std::max(max_x, p.x()), max_y = std::max(max_y, p.y());
    }
    if (cropped) {
      const veldrin::QrImportInfo& i = state_->qr_info;
      QVERIFY(std::abs(min_x - (offset_x + int(std::lround(i.left * scale)))) <= 1);
      QVERIFY(std::abs(min_y - int(std::lround(i.top * scale))) <= 1);
      QVERIFY(std::abs(max_x + 1 - (offset_x + int(std::lround((i.left + i.width) * scale)))) <= 1);
      QVERIFY(std::abs(max_y + 1 - int(std::lround((i.top + i.height) * scale))) <= 1);
    }
    // Around the code: its picture sits at 100,400 in the card.
    const double centre_x = offset_x + (100 + code.width() / 2.0) * scale, centre_y = (400 + code.height() / 2.0) * scale;
    QVERIFY2(std::abs((min_x + max_x + 1) / 2.0 - centre_x) <= 3 && std::abs((min_y + max_y + 1) / 2.0 - centre_y) <= 3,
             qPrintable(QStringLiteral("%1,%2..%3,%4 around %5,%6").arg(min_x).arg(min_y).arg(max_x).arg(max_y)
                            .arg(centre_x).arg(centre_y)));
    // Afterwards the preview: no outline, the style frame.
    int left_over = 0;
    for (int y = 0; y < canvas.area_height(); ++y)
      for (int x = 0; x < canvas.area_width(); ++x) left_over += canvas.pixel(x, y) == outline;
    QCOMPARE(left_over, 0);
  }

  // While the frames are listed the generation lets events run: a paste, a drop and Ctrl+T
  // then do nothing and say nothing.
  void refused_while_generating() {
    choose(2);
    dialog_import(sample_qr());
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    const std::string before = state_->qr_image_path;
    QGuiApplication::clipboard()->setMimeData(mime_image(sample_qr()).release());
    std::unique_ptr<QMimeData> dropped = mime_urls({QUrl::fromLocalFile(text_file_)});
    bool tried = false, accepted = true;
    QMetaObject::invokeMethod(window_.get(), [&] {
      // The keys reach the window's shortcuts: it is the active window, and nothing is modal.
      tried = !window_->generate_button()->isEnabled() && QApplication::activeWindow() == window_.get() &&
              !QApplication::activeModalWidget();
      QTest::keyClick(window_.get(), Qt::Key_V, Qt::ControlModifier);
      QTest::keyClick(window_.get(), Qt::Key_T, Qt::ControlModifier);
      send_drop(window_->canvas_widget(), dropped.get(), &accepted);
    }, Qt::QueuedConnection);
    QStringList seen;
    when_modal([&](QWidget* m) {
      seen << (qobject_cast<QFileDialog*>(m) ? "save dialog" : m->metaObject()->className());
      QMetaObject::invokeMethod(m, "reject", Qt::DirectConnection);  // cancel the save
    });
    QTest::mouseClick(window_->generate_button(), Qt::LeftButton);
    QVERIFY(tried);
    QCOMPARE(seen, QStringList{"save dialog"});
    QVERIFY(!accepted);
    QApplication::processEvents();
    QCOMPARE(state_->qr_image_path, before);
    QVERIFY(intake_->written_files().isEmpty());
  }

  // A short address at H in every style's rectangle: drawn 1:1 (only black and white inside
  // the rectangle), read back from the canvas by ZXing and from the file by zbarimg.
  void text_dialog_makes_a_code_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("text");
    for (int style = 1; style <= 3; ++style)
      QTest::addRow("style %d", style) << style << QStringLiteral("https://example.org/新年");
    // Version 7: 3 pixels per module leave the code less than 80 % of style 3's rectangle, where
    // a picture of the user's would bring the question whether to use only the code.
    QTest::addRow("style 3, version 7") << 3 << QStringLiteral("https://example.org/a/rather/long/path/to/a/page?x=1234");
  }
  // Megabytes of pasted text are cut to what the box takes before they are laid out (they froze
  // the window for over a minute), and the dialog says so.
  void text_dialog_cuts_a_long_paste() {
    choose(2);
    qsizetype length = -1;
    bool said = false, still_said = false, gone_after_paste = false, said_again = false, gone_after_typing = false;
    when_modal([&](QWidget* m) {
      auto* d = qobject_cast<veldrin::app::TextQrDialog*>(m);
      QVERIFY(d);
      QGuiApplication::clipboard()->setText(QString(5 * 1024 * 1024, QLatin1Char('x')));
      d->text_box()->insertPlainText(QStringLiteral("ab"));
      d->text_box()->paste();
      length = d->text_box()->toPlainText().size();
      const auto* note = d->findChild<QLabel*>(QStringLiteral("文字太长"));
      said = note != nullptr && note->isVisibleTo(d) && note->text().contains(QStringLiteral("4096"));
      // Typing at the end of the full box leaves the note; the text replaced by a short one,
      // pasted or typed, takes it away.
      d->text_box()->moveCursor(QTextCursor::End);
      QTest::keyClick(d->text_box(), Qt::Key_Backspace);
      still_said = note != nullptr && note->isVisibleTo(d);
      QGuiApplication::clipboard()->setText(QStringLiteral("https://example.org/"));
      d->text_box()->selectAll();
      d->text_box()->paste();
      gone_after_paste = note != nullptr && !note->isVisibleTo(d);
      QGuiApplication::clipboard()->setText(QString(5000, QLatin1Char('y')));
      d->text_box()->paste();
      said_again = note != nullptr && note->isVisibleTo(d);
      d->text_box()->selectAll();
      QTest::keyClicks(d->text_box(), QStringLiteral("abc"));
      gone_after_typing = note != nullptr && !note->isVisibleTo(d) && d->text_box()->toPlainText() == QStringLiteral("abc");
      d->reject();
    });
    Boxes boxes;
    press(window_->style_list(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(length, qsizetype(veldrin::app::TextQrDialog::kMaxTextCharacters));
    QVERIFY(said);
    QVERIFY(still_said);
    QVERIFY(gone_after_paste);
    QVERIFY(said_again);
    QVERIFY(gone_after_typing);
  }

  void text_dialog_makes_a_code() {
    QFETCH(int, style);
    QFETCH(QString, text);
    if (!veldrin::qr::WriterAvailable()) QSKIP("built without ZXing-C++");
    choose(style);
    QString level;
    when_modal([&](QWidget* m) {
      auto* d = qobject_cast<veldrin::app::TextQrDialog*>(m);
      QVERIFY(d);
      level = d->level_box()->currentText();
      // Typed, with the Chinese part committed as an input method does.
      const qsizetype ascii = std::find_if(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7F; }) - text.begin();
      QTest::keyClicks(d->text_box(), text.left(ascii));
      d->text_box()->insertPlainText(text.mid(ascii));
      QTest::mouseClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Boxes boxes;
    press(window_->style_list(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(level.startsWith("H"));
    QCOMPARE(boxes.texts, QStringList());
    const QString stored = QString::fromStdString(state_->qr_image_path);
    QCOMPARE(intake_->written_files(), QStringList{stored});
    QCOMPARE(QString::fromStdString(state_->qr_info.text), text);
    QVERIFY(!state_->qr_info.cropped);

    // The rectangle shows the code exactly as made: only black and white, pixel for pixel.
    const veldrin::QrRect r = *veldrin::StyleRect(style);
    const veldrin::qr::CodeResult made =
        veldrin::qr::MakeCode(text.toStdString(), veldrin::qr::EcLevel::H, r.width, r.height);
    QVERIFY(made.picture);
    QCOMPARE(QImage(stored).size(), QSize(r.width, r.height));
    const veldrin::Canvas& canvas = window_->canvas();
    int grey = 0, different = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const std::uint32_t p = canvas.pixel(r.left + x, r.top + y);
        grey += p != 0 && p != 0xFFFFFF;
        different += (p | 0xFF000000u) != made.picture->pixels[std::size_t(y) * r.width + x];
      }
    QCOMPARE(grey, 0);
    QCOMPARE(different, 0);
    QCOMPARE(made.picture->module_px, r.width / (made.picture->symbol.modules + 8));

    if (!QStandardPaths::findExecutable("zbarimg").isEmpty()) {
      QProcess zbar;
      zbar.start("zbarimg", {"-q", "--raw", stored});
      QVERIFY(zbar.waitForFinished(60000));
      QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), text);
    }
  }

  // Pasted picture data and a made code are read from memory from the import on: another code
  // written over their file in the cache folder, or renamed over its name, between the import
  // and the generation changes neither the preview nor the GIF.
  void swapped_cache_file_changes_nothing_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("swap");
    for (const char* way : {"pasted", "made from text"})
      for (const char* swap : {"overwritten", "renamed over"}) QTest::addRow("%s, %s", way, swap) << way << swap;
  }
  void swapped_cache_file_changes_nothing() {
    QFETCH(QString, way);
    QFETCH(QString, swap);
    if (!veldrin::qr::Available() || !veldrin::qr::WriterAvailable()) QSKIP("built without the QR readers");
    choose(2);
    Boxes boxes;
    if (way == "pasted") {
      QGuiApplication::clipboard()->setMimeData(mime_image(sample_qr()).release());
      press(window_->style_list(), Qt::Key_V, Qt::ControlModifier);
    } else {
      when_modal([](QWidget* m) {
        auto* d = qobject_cast<veldrin::app::TextQrDialog*>(m);
        QVERIFY(d);
        d->text_box()->setPlainText(kSampleText);
        QTest::mouseClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
      });
      press(window_->style_list(), Qt::Key_T, Qt::ControlModifier);
    }
    QCOMPARE(state_->qr_info.text, std::string(kSampleText));
    const Shown before = shown(window_->canvas());

    // Another code where the cache file was.
    const QString stored = QString::fromStdString(state_->qr_image_path);
    const veldrin::QrRect r = *veldrin::StyleRect(2);
    const veldrin::qr::CodeResult other =
        veldrin::qr::MakeCode("https://swapped.example/", veldrin::qr::EcLevel::H, r.width, r.height);
    QVERIFY(other.picture);
    const std::vector<std::uint8_t> png = veldrin::qr::EncodePng(*other.picture);
    const QByteArray bytes(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
    if (swap == "overwritten") {
      QFile f(stored);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QCOMPARE(f.write(bytes), bytes.size());
    } else {
      const QString beside = stored + ".new";
      QFile f(beside);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QCOMPARE(f.write(bytes), bytes.size());
      f.close();
      QVERIFY(std::rename(beside.toLocal8Bit().constData(), stored.toLocal8Bit().constData()) == 0);
    }

    // The preview drawn again from the import (another style and back) is the same.
    choose(3);
    choose(2);
    QVERIFY(shown(window_->canvas()) == before);

    // Every frame of the GIF carries the imported code.
    const QString out = dir_.filePath("swapped-" + QString::number(QRandomGenerator::global()->generate()) + ".gif");
    when_modal([out](QWidget* m) {
      auto* d = qobject_cast<QFileDialog*>(m);
      QVERIFY(d);
      veldrin::test::accept_file_name(d, out);
    });
    QTest::mouseClick(window_->generate_button(), Qt::LeftButton);
    QVERIFY(pump_until([&] { return window_->generate_button()->isEnabled() && !boxes.texts.isEmpty(); }));
    int frames = 0, carrying = 0;
    const veldrin::gifread::Result read = veldrin::gifread::ReadFrames(out.toStdString(), [&](const veldrin::gifread::Frame& f) {
      ++frames;
      const veldrin::qr::Reading code =
          veldrin::qr::ReadWith(veldrin::qr::Engine::ZXing, f.pixels, f.width, f.height);
      carrying += code.found && code.text == kSampleText;
      return true;
    });
    QCOMPARE(read.status, veldrin::gifread::Status::Ok);
    QVERIFY(frames > 1);
    QCOMPARE(carrying, frames);
  }

  // Enter confirms as in a one-line box; Shift+Enter and Ctrl+Enter start a new line; line
  // breaks and spaces at the end never reach the code.
  void text_dialog_enter_confirms_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("break_modifiers");  // -1: no key between the two parts
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("confirm_key");
    QTest::addColumn<QString>("read");
    const int none = -1, enter = Qt::Key_Enter, ret = Qt::Key_Return;
    QTest::addRow("address, Return") << "https://example.org/x" << none << "" << ret << "https://example.org/x";
    QTest::addRow("address, keypad Enter") << "https://example.org/x" << none << "" << enter << "https://example.org/x";
    QTest::addRow("Shift+Return breaks the line") << "a" << int(Qt::ShiftModifier) << "b" << ret << "a\nb";
    QTest::addRow("Ctrl+Return breaks the line") << "a" << int(Qt::ControlModifier) << "b" << ret << "a\nb";
    QTest::addRow("trailing spaces and breaks") << "abc \t" << int(Qt::ShiftModifier) << "  　" << ret << "abc";
  }
  void text_dialog_enter_confirms() {
    QFETCH(QString, first);
    QFETCH(int, break_modifiers);
    QFETCH(QString, second);
    QFETCH(int, confirm_key);
    QFETCH(QString, read);
    if (!veldrin::qr::WriterAvailable()) QSKIP("built without ZXing-C++");
    choose(2);
    bool hint_shown = false;
    when_modal([&](QWidget* m) {
      auto* d = qobject_cast<veldrin::app::TextQrDialog*>(m);
      QVERIFY(d);
      auto* hint = d->findChild<QLabel*>(QStringLiteral("输入提示"));
      hint_shown = hint && hint->isVisible() && hint->text().contains("Shift+Enter");
      QTest::keyClicks(d->text_box(), first.left(first.size() - 1));
      d->text_box()->insertPlainText(first.right(1));  // a tab or a full-width character is not typed
      if (break_modifiers >= 0)
        QTest::keyClick(d->text_box(), Qt::Key_Return, Qt::KeyboardModifiers(break_modifiers));
      d->text_box()->insertPlainText(second);
      QTest::keyClick(d->text_box(), Qt::Key(confirm_key),
                      confirm_key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      // Still open here means Enter did not confirm: close it so the test goes on.
      if (d->isVisible()) QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    });
    Boxes boxes;
    press(window_->style_list(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(QString::fromStdString(state_->qr_info.text), read);
    QVERIFY(hint_shown);
  }

  // Too long a text at H is refused with the message and the dialog stays; Cancel then changes
  // nothing, after an earlier import too.
  void text_dialog_refuses_and_cancels() {
    if (!veldrin::qr::WriterAvailable()) QSKIP("built without ZXing-C++");
    choose(2);
    dialog_import(sample_qr());
    const Shown before = shown(window_->canvas());
    const std::string path = state_->qr_image_path;
    QString refused;
    bool still_open = false;
    when_modal([&](QWidget* m) {
      auto* d = qobject_cast<veldrin::app::TextQrDialog*>(m);
      QVERIFY(d);
      d->text_box()->setPlainText(QString(1300, QLatin1Char('a')));
      when_modal([&, d](QWidget* box) {
        auto* mb = qobject_cast<QMessageBox*>(box);
        QVERIFY(mb);
        refused = mb->text();
        QTest::keyClick(mb, Qt::Key_Return);
        QTimer::singleShot(0, d, [&, d] {
          still_open = d->isVisible();
          QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
        });
      }, d);
      QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    press(window_.get(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(refused, QStringLiteral("文字太长，纠错等级 H 的二维码放不下：这段文字有 1300 字节（UTF-8），"
                                     "最多约 1273 字节。请缩短文字或选用较低的纠错等级。"));
    QVERIFY(still_open);
    QCOMPARE(state_->qr_image_path, path);
    QVERIFY(shown(window_->canvas()) == before);
    QVERIFY(intake_->written_files().isEmpty());

    // A text whose modules would be 1 pixel in style 3's rectangle.
    choose(3);
    const Shown style3 = shown(window_->canvas());
    refused.clear();
    when_modal([&](QWidget* m) {
      auto* d = qobject_cast<veldrin::app::TextQrDialog*>(m);
      QVERIFY(d);
      d->text_box()->setPlainText(QString(400, QLatin1Char('x')));
      when_modal([&, d](QWidget* box) {
        refused = qobject_cast<QMessageBox*>(box)->text();
        QTest::keyClick(box, Qt::Key_Return);
        QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
      }, d);
      QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    press(window_.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY2(refused.contains("205×205 区域后每个模块不足 2 像素"), qPrintable(refused));
    QCOMPARE(state_->qr_image_path, path);
    QVERIFY(shown(window_->canvas()) == style3);
    QVERIFY(intake_->written_files().isEmpty());
  }

  // A cache folder that is a link (to a folder others may write) is not written into: the
  // pasted picture goes to a fresh folder that only this user can enter. A cache folder of an
  // earlier version (0755) is closed to others before a picture goes in.
  void a_cache_folder_that_is_a_link_is_not_used() {
    const QString cache = QrIntake::CacheFolder();
    const QString elsewhere = dir_.filePath("elsewhere");
    for (int way = 0; way < 2; ++way) {
      cleanup();
      QDir(cache).removeRecursively();
      QFile::remove(cache);
      QDir().mkpath(QFileInfo(cache).absolutePath());
      QDir().mkpath(elsewhere);
      if (way == 0) {
        QVERIFY(QFile::link(elsewhere, cache));
      } else {
        QVERIFY(QDir().mkpath(cache));
        QVERIFY(QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther));
      }
      init();
      choose(1);
      Boxes boxes;
      QGuiApplication::clipboard()->setMimeData(mime_image(sample_qr()).release());
      press(window_.get(), Qt::Key_V, Qt::ControlModifier);
      QCOMPARE(boxes.texts, QStringList());
      QCOMPARE(intake_->written_files().size(), 1);
      const QString stored = intake_->written_files().first();
      QCOMPARE(QString::fromStdString(state_->qr_info.text), QString::fromUtf8(kSampleText));
      QVERIFY(QDir(elsewhere).entryList(QDir::Files).isEmpty());
      const QString folder = QFileInfo(stored).absolutePath();
      if (way == 1) QCOMPARE(folder, QDir::cleanPath(cache));
      QVERIFY(!QFileInfo(folder).isSymLink());
      QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
               QFileDevice::Permissions());
      cleanup();
      QVERIFY(!QFile::exists(stored));
      QFile::remove(cache);
      QDir(cache).removeRecursively();
      init();
    }
  }

  // Files that a run ended by a signal or a crash left behind go at the next start, a day after
  // they were written: only those of the intake's own naming.
  void old_leftovers_are_removed_at_start() {
    cleanup();
    const QString cache = QrIntake::CacheFolder();
    QVERIFY(QDir().mkpath(cache));
    const QDateTime two_days_ago = QDateTime::currentDateTime().addDays(-2);
    struct Case {
      const char* name;
      bool old;
      bool removed;
    };
    const Case cases[] = {{"pasted-AbC123.png", true, true},  {"text-zz9Q0x.png", true, true},
                          {"pasted-AbC124.png", false, false}, {"notes-AbC123.png", true, false},
                          {"pasted-AbC123.png.keep", true, false}};
    for (const Case& c : cases) {
      QFile f(cache + "/" + c.name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("x");
      QVERIFY(f.flush());  // before the time is set: a later write would set it again
      if (c.old) QVERIFY(f.setFileTime(two_days_ago, QFileDevice::FileModificationTime));
    }
    init();
    for (const Case& c : cases) QCOMPARE(QFile::exists(cache + "/" + c.name), !c.removed);
    for (const Case& c : cases) QFile::remove(cache + "/" + c.name);
  }

  // The pasted and made files live until the program ends, then they are gone.
  void cache_files_go_with_the_program() {
    choose(1);
    Boxes boxes;
    QGuiApplication::clipboard()->setMimeData(mime_image(sample_qr()).release());
    press(window_.get(), Qt::Key_V, Qt::ControlModifier);
    press(window_.get(), Qt::Key_V, Qt::ControlModifier);
    const QStringList files = intake_->written_files();
    QCOMPARE(files.size(), 2);
    QCOMPARE(cache_files().size(), 2);
    QCOMPARE(boxes.texts, QStringList());
    window_.reset();
    QCOMPARE(cache_files(), QStringList());
  }
};

int main(int argc, char** argv) {
  veldrin::app::VeldrinApplication app(argc, argv);
  QrIntakeTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "qr_intake_test.moc"
