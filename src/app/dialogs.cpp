#include "app/dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

namespace veldrin::app {
namespace {

// The narrowest box: room for a short text and the title bar's own buttons.
constexpr int kBoxMinimumWidth = 240;
// Beside the title: the window manager's close box, frame and margins.
constexpr int kTitleBarRoom = 160;
// The widest line of text a box shows before it wraps.
constexpr int kBoxTextWidth = 440;

std::unique_ptr<QMessageBox> PlainBox(const QString& title, const QString& text,
                                       QMessageBox::Icon icon, QWidget* owner = nullptr) {
  auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok, owner);
  // A dialog frame with a title and a close box, no minimise or maximise button: a box that could
  // be minimised would leave the main window dead behind it. With an owner the box stays above
  // the main window and is minimised with it.
  box->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                      Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::ApplicationModal);
  box->setEscapeButton(QMessageBox::Ok);
  return box;
}

// The last settings of every box, after its buttons are set: the text centred, and a width that
// leaves the title readable in the title bar.
std::unique_ptr<QMessageBox> Finished(std::unique_ptr<QMessageBox> box) {
  const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
  const int wanted =
      std::max(kBoxMinimumWidth, title_font.horizontalAdvance(box->windowTitle()) + kTitleBarRoom);
  if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    // Centred where no icon stands beside it.
    if (box->icon() == QMessageBox::NoIcon) text->setAlignment(Qt::AlignCenter);
    // The box sizes itself to its layout; a label this wide gives the whole box the width.
    text->setMinimumWidth(wanted);
  }
  // Without an icon the box still indents its text (an empty column and its spacing on the
  // left): the same room on the label's right keeps the text in the middle of the box.
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  if (label && grid && box->icon() == QMessageBox::NoIcon) {
    int indent = 0;
    for (int column = 0; column < grid->columnCount(); ++column) {
      QLayoutItem* item = grid->itemAtPosition(0, column);
      if (!item || item->widget() == label) break;
      if (item->widget() && item->widget()->isHidden()) continue;
      indent += item->sizeHint().width() + std::max(0, grid->horizontalSpacing());
    }
    label->setContentsMargins(0, 0, indent, 0);
  }
  // A line longer than kBoxTextWidth is wrapped there, and the label asks for the height of all
  // its lines (margins included): the box would otherwise keep the height of one line and cut
  // the rest off.
  if (label) {
    int longest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
      longest = std::max(longest, label->fontMetrics().horizontalAdvance(line));
    if (longest > kBoxTextWidth) {
      const int width = std::max(wanted, kBoxTextWidth) + label->contentsMargins().right();
      label->setWordWrap(true);
      label->setMinimumWidth(width);
      label->setMinimumHeight(label->heightForWidth(width));
    }
  }
  return box;
}

// Qt's own save dialog accepts a name in a folder that does not exist; this one refuses it, as
// the system dialogs do.
class FileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    if (acceptMode() == AcceptSave) {
      const QStringList files = selectedFiles();
      if (!files.isEmpty()) {
        const QFileInfo info(files.first());
        if (!info.isDir() && !info.absoluteDir().exists()) {
          QMessageBox::warning(this, windowTitle(),
                               QStringLiteral("文件夹“%1”不存在。请检查路径。")
                                   .arg(QDir::toNativeSeparators(info.absolutePath())));
          return;
        }
      }
    }
    QFileDialog::accept();
  }
};

}  // namespace

std::unique_ptr<QMessageBox> MakeInformationBox(const QString& text, QWidget* owner) {
  return Finished(PlainBox(QStringLiteral("信息："), text, QMessageBox::NoIcon, owner));
}

std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& text, QWidget* owner) {
  auto box = PlainBox(QStringLiteral("信息："), text, QMessageBox::NoIcon, owner);
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return Finished(std::move(box));
}

std::unique_ptr<QMessageBox> MakeComponentMissingBox() {
  return Finished(PlainBox(QStringLiteral("提示"), QString::fromUtf8(kComponentMissingText),
                            QMessageBox::NoIcon));
}

std::string FatalErrorText(const std::string& message, int code) {
  std::string text = "运行时出错!\r\n\r\n";
  if (code != 0) text += "错误代码：" + std::to_string(code) + "\r\n\r\n";
  if (!message.empty()) text += "错误信息：" + message + "\r\n";
  return text;
}

std::unique_ptr<QMessageBox> MakeFatalBox(const std::string& text) {
  // The box lays out line feeds; the composed text keeps its CR LF pairs.
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return Finished(PlainBox(QStringLiteral("错误"), shown.trimmed(), QMessageBox::Critical));
}

std::unique_ptr<QFileDialog> MakeFileDialog(Controls::Dialog kind, const QString& file_name,
                                              const QString& folder, QWidget* parent) {
  auto dialog = std::make_unique<FileDialog>(parent);
  dialog->setObjectName(kind == Controls::Dialog::Open ? QStringLiteral("通用对话框1")
                                                       : QStringLiteral("通用对话框2"));
  if (kind == Controls::Dialog::Open) {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  }
  dialog->setDefaultSuffix(QString());
  dialog->setOption(QFileDialog::ReadOnly, false);
  dialog->setWindowModality(Qt::ApplicationModal);
  if (!file_name.isEmpty())
    dialog->selectFile(file_name);
  else if (!folder.isEmpty())
    dialog->setDirectory(folder);
  return dialog;
}

QString FirstDialogFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

bool InstallQtTranslations(const QString& folder) {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  const QString where =
      folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), where)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace veldrin::app
