#include "app/text_qr_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "app/dialogs.h"

namespace veldrin::app {
namespace {

constexpr qr::EcLevel kLevels[] = {qr::EcLevel::L, qr::EcLevel::M, qr::EcLevel::Q, qr::EcLevel::H};

// The text box, holding at most kMaxTextCharacters: no code holds more than 2,953 bytes, and
// laying out megabytes of pasted text would freeze the window for minutes. What is pasted or
// dropped beyond the room left is cut before it reaches the box, and the note says so.
class CappedTextBox : public QPlainTextEdit {
 public:
  CappedTextBox(QLabel* note, QWidget* parent) : QPlainTextEdit(parent), note_(note) {}

  // `text` cut to what fits in place of the selection.
  QString Fitting(const QString& text) {
    const qsizetype room = TextQrDialog::kMaxTextCharacters -
                           (document()->characterCount() - 1 - textCursor().selectedText().size());
    if (text.size() <= room) return text;
    qsizetype keep = std::max<qsizetype>(room, 0);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    note_->setText(QStringLiteral("文字最多 %1 个字符（一个二维码最多容纳 2953 个字节），多出的部分没有放进来。")
                       .arg(TextQrDialog::kMaxTextCharacters));
    note_->show();
    return text.left(keep);
  }

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override { return source->hasText(); }
  void insertFromMimeData(const QMimeData* source) override {
    if (source->hasText()) insertPlainText(Fitting(source->text()));
  }

 private:
  QLabel* note_;
};

}  // namespace

TextQrDialog::TextQrDialog(Maker maker, QWidget* owner) : QDialog(owner), maker_(std::move(maker)) {
  setObjectName(QStringLiteral("由文字生成二维码"));
  setWindowTitle(QStringLiteral("由文字生成二维码"));
  // Like the message boxes: a title and a close box, no minimise or maximise button (a minimised
  // modal dialog would leave the main window dead behind it), and a fixed size.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowModality(Qt::ApplicationModal);

  auto* grid = new QGridLayout(this);
  auto* text_label = new QLabel(QStringLiteral("文字或网址（UTF-8）："), this);
  cap_note_ = new QLabel(this);
  cap_note_->setObjectName(QStringLiteral("文字太长"));
  cap_note_->setWordWrap(true);
  cap_note_->hide();
  text_box_ = new CappedTextBox(cap_note_, this);
  text_box_->setObjectName(QStringLiteral("文字"));
  text_box_->setTabChangesFocus(true);
  text_box_->setMinimumSize(360, 120);
  text_label->setBuddy(text_box_);
  text_box_->installEventFilter(this);
  // The note is about the text that was cut: once the box holds less than a cut leaves (the text
  // replaced or shortened), it no longer applies and goes. A cut fills the box to the limit, or to
  // one character under it when the last character that would fit is half of a pair.
  connect(text_box_, &QPlainTextEdit::textChanged, this, [this] {
    if (!cap_note_->isHidden() && text_box_->document()->characterCount() - 1 < kMaxTextCharacters - 1)
      cap_note_->hide();
  });
  auto* hint = new QLabel(QStringLiteral("按 Enter 确定，Shift+Enter 换行；末尾的换行和空格不会放进二维码。"), this);
  hint->setObjectName(QStringLiteral("输入提示"));
  hint->setWordWrap(true);

  auto* level_label = new QLabel(QStringLiteral("纠错等级："), this);
  level_box_ = new QComboBox(this);
  level_box_->setObjectName(QStringLiteral("纠错等级"));
  level_box_->addItems({QStringLiteral("L（约 7%）"), QStringLiteral("M（约 15%）"), QStringLiteral("Q（约 25%）"),
                        QStringLiteral("H（约 30%）")});
  level_label->setBuddy(level_box_);
  set_level(qr::EcLevel::H);

  note_ = new QLabel(this);
  note_->setWordWrap(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TextQrDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TextQrDialog::reject);

  grid->addWidget(text_label, 0, 0, 1, 2);
  grid->addWidget(text_box_, 1, 0, 1, 2);
  grid->addWidget(hint, 2, 0, 1, 2);
  grid->addWidget(level_label, 3, 0);
  grid->addWidget(level_box_, 3, 1);
  grid->addWidget(note_, 4, 0, 1, 2);
  grid->addWidget(cap_note_, 5, 0, 1, 2);
  grid->addWidget(buttons, 6, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  text_box_->setFocus();
}

void TextQrDialog::set_text(const QString& text) {
  text_box_->clear();
  text_box_->setPlainText(static_cast<CappedTextBox*>(text_box_)->Fitting(text));
  text_box_->selectAll();
}

QString TextQrDialog::text() const { return WithoutTrailingSpace(text_box_->toPlainText()); }

QString TextQrDialog::WithoutTrailingSpace(const QString& text) {
  qsizetype end = text.size();
  while (end > 0) {
    const QChar c = text[end - 1];
    if (!c.isSpace() && c != QChar::LineSeparator && c != QChar::ParagraphSeparator) break;
    --end;
  }
  return text.left(end);
}

bool TextQrDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_box_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
      if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) {
        text_box_->textCursor().insertText(QStringLiteral("\n"));
      } else if (mods == Qt::NoModifier) {
        accept();
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TextQrDialog::set_level(qr::EcLevel level) {
  for (int i = 0; i < 4; ++i)
    if (kLevels[i] == level) level_box_->setCurrentIndex(i);
}

qr::EcLevel TextQrDialog::level() const {
  const int i = level_box_->currentIndex();
  return i >= 0 && i < 4 ? kLevels[i] : qr::EcLevel::H;
}

void TextQrDialog::set_note(const QString& note) { note_->setText(note); }

void TextQrDialog::accept() {
  const std::string message = maker_ ? maker_(text().toStdString(), level()) : std::string();
  if (!message.empty()) {
    MakeInformationBox(QString::fromStdString(message), this)->exec();
    text_box_->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace veldrin::app
