// The message boxes and file dialogs of the program, built with their fixed settings. Each
// builder returns the dialog ready to exec(); keeping construction apart from running lets the
// settings be checked without a user.
#pragma once

#include <memory>
#include <string>

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include "composer/controls.h"
#include "composer/session.h"

namespace veldrin::app {

// The information message box: title "信息：", no icon, one OK button, and every window of the
// program disabled while it is open. Its owner is the main window while that is open: the box
// stays above it and is minimised with it. Like every box here it has a close box but no
// minimise or maximise button, is wide enough for its title and centres its text.
std::unique_ptr<QMessageBox> MakeInformationBox(const QString& text, QWidget* owner = nullptr);
// A question in the same box: Yes and No, No by default and for Esc.
std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& text, QWidget* owner = nullptr);

// Shown when gif89a.fne or its entry point is missing: title "提示", no icon, OK.
std::unique_ptr<QMessageBox> MakeComponentMissingBox();

// The fatal error report's text, exactly as composed (CR LF line ends).
std::string FatalErrorText(const std::string& message, int code);
// The fatal error report's box: title "错误", stop icon, OK, no owner.
std::unique_ptr<QMessageBox> MakeFatalBox(const std::string& text);

// 通用对话框1 (open) or 通用对话框2 (save): no filter, no default extension, the file must exist
// (open), the folder must exist and overwriting is confirmed (save). `file_name`, when there is
// one, is offered (and the dialog shows its folder); otherwise the dialog opens in `folder`.
std::unique_ptr<QFileDialog> MakeFileDialog(Controls::Dialog kind, const QString& file_name,
                                              const QString& folder, QWidget* parent);

// Where the file dialogs open the first time: the user's Pictures folder, or the home folder when
// there is none.
QString FirstDialogFolder();

// Makes Qt's own texts (dialog buttons, file dialog labels, its questions) Chinese, from Qt's
// translation file qtbase_zh_CN in Qt's translations folder (QLibraryInfo::TranslationsPath),
// or from `folder` when one is given. Without the file Qt's texts stay English; false then.
bool InstallQtTranslations(const QString& folder = QString());

}  // namespace veldrin::app
