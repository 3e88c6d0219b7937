// The small dialog that makes a QR code from text: a multi-line text box, the error-correction
// level (H by default) and OK/Cancel. OK hands the text and level to the maker; when the maker
// answers with a message (too long, too dense), the message is shown and the dialog stays open.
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
  QString text() const;
  void set_level(qr::EcLevel level);
  qr::EcLevel level() const;
  // The line under the controls that tells the size of the code picture.
  void set_note(const QString& note);

  QPlainTextEdit* text_box() const { return text_box_; }
  QComboBox* level_box() const { return level_box_; }

 public slots:
  void accept() override;

 private:
  Maker maker_;
  QPlainTextEdit* text_box_ = nullptr;
  QComboBox* level_box_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* cap_note_ = nullptr;  // shown once a text was cut
};

}  // namespace veldrin::app
