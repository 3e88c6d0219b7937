#include "app/dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace veldrin::app {
namespace {

std::unique_ptr<QMessageBox> plain_box(const QString& title, const QString& text,
                                       QMessageBox::Icon icon) {
  auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::ApplicationModal);
  box->setEscapeButton(QMessageBox::Ok);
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

std::unique_ptr<QMessageBox> make_information_box(const QString& text) {
  return plain_box(QStringLiteral("信息："), text, QMessageBox::NoIcon);
}

std::unique_ptr<QMessageBox> make_question_box(const QString& text) {
  auto box = plain_box(QStringLiteral("信息："), text, QMessageBox::NoIcon);
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return box;
}

std::unique_ptr<QMessageBox> make_component_missing_box() {
  return plain_box(QStringLiteral("提示"), QString::fromUtf8(kComponentMissingText),
                   QMessageBox::NoIcon);
}

std::string fatal_error_text(const std::string& message, int code) {
  std::string text = "运行时出错!\r\n\r\n";
  if (code != 0) text += "错误代码：" + std::to_string(code) + "\r\n\r\n";
  if (!message.empty()) text += "错误信息：" + message + "\r\n";
  return text;
}

std::unique_ptr<QMessageBox> make_fatal_box(const std::string& text) {
  // The box lays out line feeds; the composed text keeps its CR LF pairs.
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return plain_box(QStringLiteral("错误"), shown.trimmed(), QMessageBox::Critical);
}

std::unique_ptr<QFileDialog> make_file_dialog(Controls::Dialog kind, const QString& file_name,
                                              QWidget* parent) {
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
  if (!file_name.isEmpty()) dialog->selectFile(file_name);
  return dialog;
}

}  // namespace veldrin::app
