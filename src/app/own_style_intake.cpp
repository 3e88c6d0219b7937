/*
 * Brings a user's animation in as a new style and removes kept ones, working on the main window's
 * controls and the shared style library. UseOwnAnimation opens the dialog, ReadAnimation reads the
 * file under a busy cursor, and StartPlacing puts the first frame on the canvas with a
 * SquarePlacer over it. Whether placing is under way is whether placement_ holds a value. Confirm
 * keeps the style through the import, adds it to the library and the list, then chooses it. Cancel
 * ends placing and redraws from the before_ snapshot that StartPlacing took.
 */
#include "app/own_style_intake.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/canvas_widget.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/square_placer.h"
#include "composer/animation_import.h"
#include "composer/handlers.h"
#include "composer/own_styles.h"
#include "composer/style_library.h"

namespace veldrin::app {
namespace {

// The busy cursor over the program while an animation is read.
class BusyCursor {
 public:
  // The override cursor is stacked, so each object pushes one entry and its destructor pops that
  // same one; copying is deleted so a single object never pops twice.
  BusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// The dialog is Qt's own so that its layout can be reached. Each extension is offered in lower and
// upper case, so the ten names give twenty patterns, such as "*.gif *.GIF".
std::unique_ptr<QFileDialog> MakeAnimationDialog(const QString& folder, QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("选择动图"), folder);
  dialog->setObjectName(QStringLiteral("对话框_动图"));
  // Qt's own dialog: the note below goes into its layout.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  QStringList kinds;
  for (const char* ext : {"gif", "png", "apng", "webp", "bmp", "jpg", "jpeg", "ico", "cur", "pcx"})
    kinds << QStringLiteral("*.") + QLatin1String(ext) << QStringLiteral("*.") + QString::fromLatin1(ext).toUpper();
  dialog->setNameFilters({QStringLiteral("动图和图片 (%1)").arg(kinds.join(QLatin1Char(' '))),
                          QStringLiteral("所有文件 (*)")});
  dialog->setWindowModality(Qt::ApplicationModal);
  auto* note = new QLabel(Text(kStillPictureNote), dialog.get());
  note->setObjectName(QStringLiteral("note"));
  note->setWordWrap(true);
  // qobject_cast gives null when the layout is not a grid; the note then stays a child of the
  // dialog but is not placed. When it is a grid, the note takes a new row spanning every column.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
    grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
  return dialog;
}

// As a child of the window, this object is destroyed with it, and so are its actions, buttons and
// hint.
OwnStyleIntake::OwnStyleIntake(MainWindow& window, SharedState& state)
    : QObject(&window), window_(window), state_(state) {
  use_action_ = new QAction(Text(kUseOwnAnimationText), this);
  use_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  use_action_->setShortcutContext(Qt::WindowShortcut);
  connect(use_action_, &QAction::triggered, this, &OwnStyleIntake::UseOwnAnimation);
  window_.addAction(use_action_);
  remove_action_ = new QAction(Text(kRemoveOwnStyleText), this);
  connect(remove_action_, &QAction::triggered, this, &OwnStyleIntake::RemoveChosen);

  // Enter and Esc while placing, wherever the focus is in the window: added to the window only
  // then, so that Esc otherwise still closes it.
  confirm_action_ = new QAction(this);
  // Both the main Return key and the keypad Enter confirm. These two actions join the window only
  // in StartPlacing and leave it in EndPlacing.
  confirm_action_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  confirm_action_->setShortcutContext(Qt::WindowShortcut);
  connect(confirm_action_, &QAction::triggered, this, &OwnStyleIntake::Confirm);
  cancel_action_ = new QAction(this);
  cancel_action_->setShortcut(QKeySequence(Qt::Key_Escape));
  cancel_action_->setShortcutContext(Qt::WindowShortcut);
  connect(cancel_action_, &QAction::triggered, this, &OwnStyleIntake::Cancel);

  // 确定 and 取消 take the places of the import and generate buttons while placing.
  confirm_button_ = new QPushButton(QStringLiteral("确定"), &window_);
  confirm_button_->setObjectName(QStringLiteral("按钮_确定方框"));
  // Each button copies the geometry that the import or generate button has at this moment, and
  // sits there hidden until placing starts.
  confirm_button_->setGeometry(window_.import_button()->geometry());
  cancel_button_ = new QPushButton(QStringLiteral("取消"), &window_);
  cancel_button_->setObjectName(QStringLiteral("按钮_取消方框"));
  cancel_button_->setGeometry(window_.generate_button()->geometry());
  for (QPushButton* b : {confirm_button_, cancel_button_}) {
    b->setFocusPolicy(Qt::NoFocus);  // the arrow keys stay with the square
    b->setAutoDefault(false);
    b->hide();
  }
  connect(confirm_button_, &QPushButton::clicked, this, &OwnStyleIntake::Confirm);
  connect(cancel_button_, &QPushButton::clicked, this, &OwnStyleIntake::Cancel);
  hint_ = new QLabel(Text(kPlacingHint), &window_);
  hint_->setObjectName(QStringLiteral("标签_放置提示"));
  hint_->hide();

  // Whenever the list's selection changes, the remove entry is re-enabled or disabled to match the
  // newly chosen entry.
  connect(window_.style_list(), &QComboBox::currentIndexChanged, this, &OwnStyleIntake::UpdateActions);

  // The kept styles, after 样式三, in the order they were kept.
  // Damaged ones are named once the window shows, with the offer to remove them.
  const bool damaged = !state_.styles->LoadOwn(OwnStylesFolder()).empty();
  for (const OwnStyle& own : state_.styles->own())
    window_.style_list()->addItem(QString::fromStdString(StyleLibrary::EntryText(own)));
  if (damaged) {
    connect(&window_, &MainWindow::first_painted, this, [this] {
      if (damaged_said_ || window_.gone()) return;
      damaged_said_ = true;
      state_.styles->OfferToRemoveDamaged(window_);
    }, Qt::QueuedConnection);
  }
  UpdateActions();
}

OwnStyleIntake::~OwnStyleIntake() = default;

// A disabled generate button is taken to mean a generation is running, so no import or removal
// starts then.
bool OwnStyleIntake::Refused() const {
  return window_.gone() || placing() || !window_.generate_button()->isEnabled();
}

void OwnStyleIntake::UpdateActions() {
  use_action_->setEnabled(!placing());
  // Removal is offered only while the chosen list entry is one of the user's own styles, which is
  // when FindOwn finds it.
  remove_action_->setEnabled(!placing() && state_.styles->FindOwn(window_.style_list()->currentIndex()) != nullptr);
}

void OwnStyleIntake::UseOwnAnimation() {
  if (Refused()) return;
  if (dialog_folder_.isEmpty()) dialog_folder_ = FirstDialogFolder();
  std::unique_ptr<QFileDialog> dialog = MakeAnimationDialog(dialog_folder_, &window_);
  // exec runs a nested event loop during which the window may close, so gone is checked before the
  // window is touched again.
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (window_.gone()) return;
  const QStringList chosen = accepted ? dialog->selectedFiles() : QStringList();
  // The next dialog opens in the chosen file's folder, or after a cancel in the folder the dialog
  // was showing. The dialog is destroyed before the read starts.
  dialog_folder_ = chosen.isEmpty() ? dialog->directory().absolutePath() : QFileInfo(chosen.first()).absolutePath();
  dialog.reset();
  if (!chosen.isEmpty()) ReadAnimation(chosen.first());
}

void OwnStyleIntake::ReadAnimation(const QString& path) {
  if (Refused()) return;
  const std::string root = OwnStylesFolder();
  // An empty root means there is nowhere to keep the style, so nothing is read.
  if (root.empty()) {
    window_.ShowInformation(kOwnAnimationFailure + std::string("找不到保存自定义样式的文件夹（没有设置 HOME）"));
    return;
  }
  auto import = std::make_unique<AnimationImport>(root, QFileInfo(path).fileName().toStdString());
  std::string failure;
  bool read = false;
  {
    BusyCursor busy;
    // A still picture stands for its folder: the readers decide, from the path as chosen.
    read = ReadUserAnimation(QFile::encodeName(path).toStdString(), *import, &failure);
  }
  if (window_.gone()) return;
  if (!read) {
    // A message from the reader takes priority; the import's own failure text is used only when
    // the reader gave none.
    window_.ShowInformation(kOwnAnimationFailure + (failure.empty() ? import->failure() : failure));
    return;
  }
  if (import->scaled()) {
    window_.ShowInformation(QStringLiteral("动图大于 %1 × %1 像素，已从 %2 × %3 缩小为 %4 × %5。")
                                .arg(kOwnStyleMaxSide)
                                .arg(import->source_width())
                                .arg(import->source_height())
                                .arg(import->width())
                                .arg(import->height())
                                .toStdString());
    // The information box is modal, so the window may have closed while it was open.
    if (window_.gone()) return;
  }
  StartPlacing(std::move(import));
}

void OwnStyleIntake::StartPlacing(std::unique_ptr<AnimationImport> import) {
  Canvas& canvas = window_.canvas();
  before_ = Shown{};
  before_.width = canvas.width();
  before_.height = canvas.height();
  before_.blank = canvas.blank();
  // The pixels are copied only when the canvas is not blank. The stored size, not the display
  // size, gives the count, for example 720 × 416 gives 299,520 values.
  if (!before_.blank) {
    before_.stored_width = canvas.stored_width();
    before_.stored_height = canvas.stored_height();
    const std::uint32_t* p = canvas.pixels();
    before_.pixels.assign(p, p + std::size_t(before_.stored_width) * before_.stored_height);
  }
  before_.caption = window_.size_label()->text();

  import_ = std::move(import);
  const int w = import_->width(), h = import_->height();
  // From this line placing() is true, and the square starts where the import's changes suggest.
  placement_.emplace(w, h, import_->changes().SuggestSquare());

  // The first frame fills the drawing area, as the style will show it once kept.
  canvas.set_width(w + 2);
  canvas.set_height(h + 2);
  // Any repaint still pending is run before the frame is drawn. Cancel keeps the same order when
  // it redraws the old picture.
  if (canvas.RepaintPending()) canvas.Repaint();
  canvas.DrawPrepared(PreparedPicture{w, h, PreparedPicture::Blend::Copy, import_->first_frame()}, 0, 0);

  // The placer is a child of the canvas widget. EndPlacing deletes it explicitly, so it does not
  // outlive placing.
  placer_ = new SquarePlacer(*placement_, window_.canvas_widget());
  placer_->setToolTip(Text(kPlacingHint));
  connect(placer_, &SquarePlacer::changed, this, &OwnStyleIntake::ShowPlacedSize);
  placer_->show();

  window_.set_placing(true);
  window_.import_button()->hide();
  window_.generate_button()->hide();
  confirm_button_->show();
  confirm_button_->raise();
  cancel_button_->show();
  cancel_button_->raise();
  // The hint under the frame, where the window has room for it.
  const QRect canvas_place = window_.canvas_widget()->geometry();
  const int hint_top = canvas_place.bottom() + 6;
  // The hint is 20 pixels tall and sits 6 below the canvas. With a window 569 high, a canvas
  // ending at 540 gives a top of 546 and a bottom of 566, so it shows; a canvas ending at 545
  // would need 571, and the hint stays hidden.
  if (hint_top + 20 <= window_.height()) {
    hint_->setGeometry(8, hint_top, window_.width() - 16, 20);
    hint_->show();
  }
  window_.addAction(confirm_action_);
  window_.addAction(cancel_action_);
  UpdateActions();
  ShowPlacedSize();
  // Back from the dialog and the boxes: the keys go to the square.
  window_.activateWindow();
  placer_->setFocus(Qt::OtherFocusReason);
}

void OwnStyleIntake::ShowPlacedSize() {
  if (placement_ && !window_.gone()) window_.set_size_caption(placement_->SizeText());
}

// EndPlacing undoes the window changes made in StartPlacing but leaves the canvas as it is. Cancel
// redraws the canvas afterwards, and Confirm redraws it through ChooseStyle.
void OwnStyleIntake::EndPlacing() {
  window_.removeAction(confirm_action_);
  window_.removeAction(cancel_action_);
  delete placer_;
  placer_ = nullptr;
  placement_.reset();
  import_.reset();  // an import not kept leaves nothing behind
  confirm_button_->hide();
  cancel_button_->hide();
  hint_->hide();
  window_.import_button()->show();
  window_.generate_button()->show();
  window_.set_placing(false);
  UpdateActions();
}

void OwnStyleIntake::Cancel() {
  if (!placing() || window_.gone()) return;
  EndPlacing();
  Canvas& canvas = window_.canvas();
  canvas.set_width(before_.width);
  canvas.set_height(before_.height);
  if (canvas.RepaintPending()) canvas.Repaint();
  // The saved pixels are moved into the drawing, and before_ is cleared afterwards so that the
  // snapshot's memory is released.
  if (!before_.blank)
    canvas.DrawPrepared(PreparedPicture{before_.stored_width, before_.stored_height, PreparedPicture::Blend::Copy,
                                        std::move(before_.pixels)},
                        0, 0);
  window_.size_label()->setText(before_.caption);
  before_ = Shown{};
}

void OwnStyleIntake::Confirm() {
  if (!placing() || window_.gone()) return;
  std::optional<OwnStyle> kept = import_->Keep(placement_->square());
  if (!kept) {
    // The failure text is copied out first, because Cancel resets import_ through EndPlacing.
    const std::string failure = import_->failure();
    Cancel();
    window_.ShowInformation("无法保存这个自定义样式：" + failure);
    return;
  }
  EndPlacing();
  before_ = Shown{};
  // The entry text is taken before kept is moved into the library. The list item goes in at the
  // index AddOwn returns, so list positions and library indices stay aligned.
  const QString entry = QString::fromStdString(StyleLibrary::EntryText(*kept));
  const int index = state_.styles->AddOwn(std::move(*kept));
  window_.style_list()->insertItem(index, entry);
  // Chosen as the user would choose it: the frame, the code in its square and the caption.
  window_.ChooseStyle(index);
}

void OwnStyleIntake::RemoveChosen() {
  if (Refused()) return;
  const int index = window_.style_index();
  const OwnStyle* own = state_.styles->FindOwn(index);
  if (!own) return;
  const std::string question = "要删除自定义样式“" + own->name + "”吗？";
  // The question box is modal; a no, or a window closed while the box was open, stops the removal.
  if (!window_.AskQuestion(Controls::Question::RemoveOwnStyle, question) || window_.gone()) return;
  // The list may have changed while the box was open.
  if (window_.style_index() != index || !state_.styles->FindOwn(index)) return;
  std::string failure;
  if (!state_.styles->RemoveOwn(index, &failure)) {
    window_.ShowInformation("无法删除这个自定义样式：" + failure);
    return;
  }
  // The list entry is removed only after the library removal has succeeded; choosing entry 0 then
  // redraws as a user choice would.
  window_.style_list()->removeItem(index);
  window_.ChooseStyle(0);
}

}  // namespace veldrin::app
