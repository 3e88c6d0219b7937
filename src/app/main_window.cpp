#include "app/main_window.h"

#include <cstdint>
#include <span>
#include <variant>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <optional>
#include <QTimer>

#include "app/canvas_widget.h"
#include "app/dialogs.h"
#include "app/interval_filter.h"
#include "composer/style_catalogue.h"
#include "composer/style_frames.h"
#include "pictures/pictures.h"

// The resources live in a static library: they are registered by hand.
static void InitAppResources() { Q_INIT_RESOURCE(app); }

namespace veldrin::app {
namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kFace = 0xFF000000u | kButtonFace;

void SetColours(QWidget* w, QRgb text, QRgb background) {
  QPalette pal = w->palette();
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(role, QColor::fromRgba(text));
  pal.setColor(QPalette::Window, QColor::fromRgba(background));
  pal.setColor(QPalette::Base, QColor::fromRgba(background));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect place,
                   QRgb text_colour, QRgb background) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setTextFormat(Qt::PlainText);  // an ampersand is an ordinary character
  label->setText(text);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setWordWrap(false);
  label->setFrameShape(QFrame::NoFrame);
  label->setFocusPolicy(Qt::NoFocus);
  label->setGeometry(place);
  SetColours(label, text_colour, background);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setGeometry(place);
  return button;
}

}  // namespace

QIcon ProgramIcon() {
  InitAppResources();
  // Decoded by the program's own PNG reader: Qt's image reader would first load every image
  // format plugin installed (GIF, ICO, JPEG, ...) to ask each whether it reads the file, before
  // the window is first shown.
  QFile file(QStringLiteral(":/veldrin/icons/veldrin.png"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  const pictures::DecodeResult decoded = pictures::Decode(std::span(
      reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
  const auto* picture = std::get_if<pictures::Picture>(&decoded);
  if (!picture || picture->kind != pictures::Kind::Png) return {};
  QImage image(picture->width, picture->height, QImage::Format_ARGB32);
  const std::uint8_t* bgra = picture->bgra.data();
  for (int y = 0; y < picture->height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture->width; ++x, bgra += 4) row[x] = qRgba(bgra[2], bgra[1], bgra[0], bgra[3]);
  }
  return QIcon(QPixmap::fromImage(std::move(image)));
}

MainWindow::MainWindow(const web::BannerOptions& banner) : QWidget(nullptr) {
  BuildUi(banner);
  set_canvas_tooltip(std::string());
  UpdateEnabled();
}

MainWindow::~MainWindow() {
  set_busy(false);
  gone_ = true;
  canvas_.on_changed = nullptr;
}

void MainWindow::BuildUi(const web::BannerOptions& banner) {
  setObjectName(QStringLiteral("启动窗口"));
  setWindowTitle(QStringLiteral("Veldrin"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  setWindowIcon(ProgramIcon());
  SetColours(this, 0xFF000000, kWhite);
  setFont(QApplication::font());

  // 1 组合框_样式类型: a drop-down list that cannot be typed into.
  style_list_ = new QComboBox(this);
  style_list_->setObjectName(QStringLiteral("组合框_样式类型"));
  style_list_->setEditable(false);
  style_list_->addItems({QStringLiteral("请选择指纹样式类型"), QStringLiteral("样式一"),
                         QStringLiteral("样式二"), QStringLiteral("样式三")});
  style_list_->setCurrentIndex(0);
  style_list_->setGeometry(8, 114, 184, 20);
  style_list_->setFocusPolicy(Qt::StrongFocus);
  SetColours(style_list_, 0xFF000000, kWhite);
  style_list_->setAutoFillBackground(false);
  // The event runs after the notification, once the list shows the new selection.
  connect(style_list_, &QComboBox::activated, this, &MainWindow::OnStyleActivated,
          Qt::QueuedConnection);
  connect(style_list_, &QComboBox::currentIndexChanged, this, &MainWindow::OnStyleIndexChanged);

  // 2 画板_目标
  canvas_widget_ = new CanvasWidget(canvas_, this);
  canvas_widget_->move(2, 144);
  canvas_.on_changed = [this] {
    if (canvas_widget_) canvas_widget_->Sync();
  };

  // 3 按钮_导入二维码
  import_button_ = MakeButton(this, "按钮_导入二维码", QStringLiteral("导入二维码"),
                               QRect(448, 108, 80, 32));
  connect(import_button_, &QPushButton::clicked, this, [this] {
    if (handlers_.import_qr) handlers_.import_qr();
  });

  // 4 标签1, 5 标签_尺寸
  caption_label_ = MakeLabel(this, "标签1", QStringLiteral("当前样式推荐二维码尺寸："),
                              QRect(200, 112, 136, 24), 0xFF000000, kWhite);
  // Twelve full-width characters are wider than the label at the usual 12 pixels: the font is
  // made as much smaller as it takes for the whole caption, its colon included, to show.
  {
    QFont caption_font = caption_label_->font();
    if (caption_font.pixelSize() <= 0) caption_font.setPixelSize(QFontInfo(caption_font).pixelSize());
    const int room = caption_label_->contentsRect().width();
    while (caption_font.pixelSize() > 8 &&
           QFontMetrics(caption_font).horizontalAdvance(caption_label_->text()) > room)
      caption_font.setPixelSize(caption_font.pixelSize() - 1);
    caption_label_->setFont(caption_font);
  }
  size_label_ = MakeLabel(this, "标签_尺寸", QString::fromUtf8(kNoStyleSizeText),
                           QRect(343, 112, 97, 24), 0xFFFF0000, kWhite);
  QFont size_font = font();
  size_font.setPixelSize(12);
  size_font.setWeight(QFont::Bold);
  size_label_->setFont(size_font);

  // 6 通用对话框1 and 10 通用对话框2 have no window: see RunFileDialog.

  // 7 按钮_生成GIF
  generate_button_ = MakeButton(this, "按钮_生成GIF", QStringLiteral("生成指纹二维码"),
                                 QRect(536, 107, 112, 32));
  connect(generate_button_, &QPushButton::clicked, this, [this] {
    if (handlers_.generate) handlers_.generate();
  });

  // 8 标签2 and 9 编辑框_间隔 lie beyond the right edge: never seen, still typed into.
  interval_label_ = MakeLabel(this, "标签2", QStringLiteral("帧间隔："), QRect(750, 48, 48, 24),
                               0xFF000000, kFace);
  interval_edit_ = new QLineEdit(QString::fromUtf8(kDefaultIntervalText), this);
  interval_edit_->setObjectName(QStringLiteral("编辑框_间隔"));
  interval_edit_->setGeometry(800, 48, 40, 24);
  interval_edit_->setAlignment(Qt::AlignCenter);
  interval_edit_->setFrame(true);
  interval_edit_->setFocusPolicy(Qt::StrongFocus);
  interval_edit_->setCursorPosition(0);
  SetColours(interval_edit_, 0xFF000000, kWhite);
  interval_edit_->installEventFilter(new IntervalKeyFilter(interval_edit_));
  interval_edit_->setPlaceholderText(QString::fromUtf8(kOwnDelaysPlaceholder));

  // 11 互联网浏览器1
  banner_ = new web::BannerBrowser(banner, this);
  banner_->setGeometry(0, 0, 728, 90);

  // 12 按钮1
  website_button_ = MakeButton(this, "按钮1", QStringLiteral("官方网站"), QRect(656, 107, 65, 32));
  connect(website_button_, &QPushButton::clicked, this, [this] {
    if (handlers_.open_website) handlers_.open_website();
  });

  // Tab order: the order of creation among the tab stops.
  setTabOrder(style_list_, import_button_);
  setTabOrder(import_button_, generate_button_);
  setTabOrder(generate_button_, interval_edit_);
  setTabOrder(interval_edit_, banner_);
  setTabOrder(banner_, website_button_);
}

void MainWindow::UpdateEnabled() {
  // Nothing starts disabled; generation disables its own button while it runs, and placing a
  // square the list and the buttons that would change the style or the preview.
  style_list_->setEnabled(!placing_);
  import_button_->setEnabled(!placing_);
  const bool enable = !generate_disabled_ && !placing_;
  if (!enable && focusWidget() == generate_button_) {
    // A disabled button cannot keep the focus, and Qt would pass it on to the next tab stop: the
    // unseen interval box, with its text selected, where a typed digit would silently change the
    // interval of the next GIF. The window itself holds the focus meanwhile; keys then reach only
    // the window (Esc still closes it).
    setFocus(Qt::OtherFocusReason);
    focus_parked_ = true;
  }
  generate_button_->setEnabled(enable);
  if (enable && focus_parked_) {
    focus_parked_ = false;
    // Back to the button, unless the focus was moved elsewhere meanwhile.
    if (focusWidget() == this || focusWidget() == nullptr)
      generate_button_->setFocus(Qt::OtherFocusReason);
  }
}

void MainWindow::RaiseCreated() {
  if (handlers_.created) handlers_.created();
}

void MainWindow::ShowCentred() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect s = screen->geometry();
    // The form's outer size decides the place; the window manager draws its own frame.
    move(s.x() + (s.width() - kFormOuterWidth) / 2, s.y() + (s.height() - kFormOuterHeight) / 2);
  }
  setWindowState(Qt::WindowNoState);
  show();
}

void MainWindow::CheckAlive() const {
  if (gone_) throw WindowGone();
}

void MainWindow::OnStyleActivated() {
  if (gone_ || setting_selection_) return;
  if (taking_close_) {
    // Frames are being composed: the event waits for the next point where events run.
    QMetaObject::invokeMethod(this, &MainWindow::OnStyleActivated, Qt::QueuedConnection);
    return;
  }
  if (handlers_.style_chosen) handlers_.style_chosen();
}

void MainWindow::SelectStyle(int index) {
  CheckAlive();
  setting_selection_ = true;
  style_list_->setCurrentIndex(index);
  setting_selection_ = false;
}

void MainWindow::ChooseStyle(int index) {
  SelectStyle(index);
  QMetaObject::invokeMethod(this, &MainWindow::OnStyleActivated, Qt::QueuedConnection);
}

void MainWindow::set_placing(bool placing) {
  placing_ = placing;
  UpdateEnabled();
}

void MainWindow::OnStyleIndexChanged(int index) {
  // The box is the user's once typed into (Qt marks it modified then; the program's own writes
  // clear the mark).
  const std::optional<std::string> text = interval_default_.StyleChosen(
      index >= kFirstOwnStyle, interval_edit_->text().toStdString(), interval_edit_->isModified());
  if (text) interval_edit_->setText(QString::fromStdString(*text));
}

int MainWindow::style_index() {
  CheckAlive();
  return style_list_->currentIndex();
}

void MainWindow::set_size_caption(const std::string& text) {
  CheckAlive();
  size_label_->setText(QString::fromStdString(text));
}

void MainWindow::set_generate_disabled(bool disabled) {
  // Also stored with the form: after the window is gone this only updates the value.
  generate_disabled_ = disabled;
  UpdateEnabled();
}

void MainWindow::set_busy(bool busy) {
  // Set and restored in pairs, over every window of the program; also after the window is gone.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::BusyCursor);
  else
    QApplication::restoreOverrideCursor();
}

std::string MainWindow::interval_text() {
  CheckAlive();
  return interval_edit_->text().toStdString();
}

bool MainWindow::RunFileDialog(Dialog dialog) {
  CheckAlive();
  QString& name = file_names_[dialog == Dialog::Open ? 0 : 1];
  if (dialog_folder_.isEmpty()) dialog_folder_ = FirstDialogFolder();
  auto box = MakeFileDialog(dialog, name, dialog_folder_, this);
  const bool accepted = box->exec() == QDialog::Accepted;
  const QStringList chosen = accepted ? box->selectedFiles() : QStringList();
  // Either dialog opens next time where the user was last, in this one or the other.
  dialog_folder_ = chosen.isEmpty() ? box->directory().absolutePath()
                                    : QFileInfo(chosen.first()).absolutePath();
  if (chosen.isEmpty()) return false;
  name = chosen.first();
  return true;
}

void MainWindow::RememberChosenFile(Dialog dialog, const QString& path) {
  file_names_[dialog == Dialog::Open ? 0 : 1] = path;
  dialog_folder_ = QFileInfo(path).absolutePath();
}

std::string MainWindow::dialog_file_name(Dialog dialog) {
  CheckAlive();
  return file_names_[dialog == Dialog::Open ? 0 : 1].toStdString();
}

QWidget* MainWindow::BoxOwner() { return gone_ || !isVisible() ? nullptr : this; }

void MainWindow::ShowInformation(const std::string& text) {
  MakeInformationBox(QString::fromStdString(text), BoxOwner())->exec();
}

bool MainWindow::AskQuestion(Question, const std::string& text) {
  return MakeQuestionBox(QString::fromStdString(text), BoxOwner())->exec() == QMessageBox::Yes;
}

bool MainWindow::AskQuestionYesByDefault(Question, const std::string& text) {
  return MakeQuestionBox(QString::fromStdString(text), BoxOwner(), QMessageBox::Yes)->exec() == QMessageBox::Yes;
}

bool MainWindow::AskQuestionYesByDefaultBeside(Question, const std::string& text, const CanvasRegion& region) {
  QWidget* owner = BoxOwner();
  auto box = MakeQuestionBox(QString::fromStdString(text), owner, QMessageBox::Yes);
  if (owner && region.width > 0 && region.height > 0) {
    // The surface is drawn one pixel in from the canvas's edge, inside its frame line.
    const QRect keep(canvas_widget_->mapToGlobal(QPoint(region.left + 1, region.top + 1)), QSize(region.width, region.height));
    // The box's size once laid out, with a frame like the window's (the window manager's).
    box->adjustSize();
    const QRect outer = frameGeometry(), inner = geometry();
    const QSize framed = box->size() + QSize(outer.width() - inner.width(), outer.height() - inner.height());
    QScreen* screen = this->screen();
    if (screen) {
      if (const std::optional<QPoint> at = PlaceBeside(framed, keep, screen->availableGeometry())) box->move(*at);
    }
  }
  return box->exec() == QMessageBox::Yes;
}

void MainWindow::set_canvas_tooltip(const std::string& text) {
  // The widget outlives the form's settings; after the window is gone nobody sees it.
  if (gone_) return;
  QString tip = QString::fromStdString(text);
  if (!tip.isEmpty()) tip += QStringLiteral("\n\n");
  canvas_widget_->setToolTip(tip + QString::fromUtf8(kCanvasHint));
}

void MainWindow::DispatchEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void MainWindow::FrameComposed() {
  CheckAlive();
  // Straight to the screen: the event loop does not run while frames are composed, so the canvas
  // paints the surface now instead of waiting for its scheduled update.
  canvas_widget_->repaint();
  TakeCloseRequest();
  CheckAlive();
}

void MainWindow::TakeCloseRequest() {
  // The close box and Alt+F4 reach the window as a request from the window system, which only
  // event processing delivers (Qt counts that request as input, so holding back input events
  // while processing would hold it back too). While events run here, eventFilter discards input
  // (the window takes none while frames are composed; a modal dialog would drop it later anyway)
  // and holds back timers (a held-back timer fires again later), and a queued list event puts
  // itself back (OnStyleActivated): what runs is the window system's own traffic, the close
  // among it, and the paints.
  taking_close_ = true;
  qApp->installEventFilter(this);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  qApp->removeEventFilter(this);
  taking_close_ = false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (taking_close_) {
    switch (event->type()) {
      case QEvent::Timer:
      case QEvent::InputMethod:
      case QEvent::Shortcut:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::DragLeave:
      case QEvent::Drop:
        return true;
      default:
        if (event->isInputEvent()) return true;  // keys, mouse, wheel, touch, context menu
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // No control claims Esc: it reaches the window, which closes like its close box.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  gone_ = true;
  event->accept();
}

bool MainWindow::event(QEvent* e) {
  const bool result = QWidget::event(e);
  if (e->type() == QEvent::Paint && !painted_) {
    painted_ = true;
    // The paint reaches the screen when this update is flushed; report it right after.
    QTimer::singleShot(0, this, [this] { emit first_painted(); });
  }
  return result;
}

}  // namespace veldrin::app
