// The message boxes and file dialogs of the program, built with their fixed settings. Each
// builder returns the dialog ready to exec(); keeping construction apart from running lets the
// settings be checked without a user.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QFileDialog>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QScreen;

#include "composer/controls.h"
#include "composer/session.h"

namespace veldrin::app {

// The lines a box shows `text` in, none wider than `width` pixels in `metrics`: the text's own
// lines, each broken where it is too wide, at the last space if the part has one, otherwise at
// the last "/" or other line-break opportunity (between Chinese characters, never before a
// closing punctuation mark), otherwise after any character. A character is never cut, spaces at
// a break are dropped, and nothing else is lost.
QStringList BoxLines(const QString& text, const QFontMetrics& metrics, int width);
// The widest a box's text may be on `screen` (nullptr: the primary screen): 60 % of the screen's
// width less the box's frame, and never more than Qt lets a message box grow.
int BoxTextLimit(const QScreen* screen);

// Where a box of outer size `box` (its frame included) goes so that `keep` stays in sight: beside
// it, `gap` pixels off, on the side with the most room on `screen` that holds the whole box, and
// level with its middle as far as the screen allows. Nothing when no side holds it.
std::optional<QPoint> PlaceBeside(const QSize& box, const QRect& keep, const QRect& screen, int gap = 16);

// The information message box: title "信息：", no icon, one OK button, and every window of the
// program disabled while it is open. Its owner is the main window while that is open: the box
// stays above it and is minimised with it. Like every box here it has a close box but no
// minimise or maximise button, is wide enough for its title and centres its text. The text is
// shown in the lines of BoxLines, the box as wide as its longest line (up to BoxTextLimit) and
// as high as all of them; QMessageBox::text() stays the text as given.
std::unique_ptr<QMessageBox> MakeInformationBox(const QString& text, QWidget* owner = nullptr);
// A question in the same box: Yes and No, No by default (or `default_button`) and No for Esc.
std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& text, QWidget* owner = nullptr,
                                             QMessageBox::StandardButton default_button = QMessageBox::No);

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
