// The small dialog that makes a QR code from text: a multi-line text box, the error-correction
// level (H by default) and OK/Cancel. OK hands the text and level to the maker; when the maker
// answers with a message (too long, too dense), the message is shown and the dialog stays open.
// Enter in the text box is OK, as in a one-line box: an address typed and confirmed must not end
// in a line break. Shift+Enter and Ctrl+Enter start a new line. Line breaks and spaces at the end
// of the text are left out of the code (the line under the box says so).
#pragma once

#include <functional>
#include <string>

#include <QDialog>

#include "qr/qr_writer.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace veldrin::app {

class TextQrDialog : public QDialog {
  Q_OBJECT
 public:
  // Makes the code for `text` (UTF-8) at `level`; returns "" when it is made, otherwise what to
  // tell the user.
  using Maker = std::function<std::string(const std::string& text, qr::EcLevel level)>;

  TextQrDialog(Maker maker, QWidget* owner);

  // The most characters the text box takes; more is cut where it is pasted, dropped or set.
  static constexpr int kMaxTextCharacters = 4096;

  void set_text(const QString& text);
  // The text the code is made of: the box's text without its trailing line breaks and spaces.
  QString text() const;
  // `text` without the line breaks and white space (ASCII, ideographic, line and paragraph
  // separators) at its end.
  static QString WithoutTrailingSpace(const QString& text);
  void set_level(qr::EcLevel level);
  qr::EcLevel level() const;
  // The line under the controls that tells the size of the code picture.
  void set_note(const QString& note);

  QPlainTextEdit* text_box() const { return text_box_; }
  QComboBox* level_box() const { return level_box_; }

 public slots:
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Maker maker_;
  QPlainTextEdit* text_box_ = nullptr;
  QComboBox* level_box_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* cap_note_ = nullptr;  // shown once a text was cut
};

}  // namespace veldrin::app
