// The other ways a QR picture comes into the window besides the "导入二维码" button: paste
// (Ctrl+V, Shift+Insert, the canvas's context menu), drag and drop onto any part of the window,
// and a code made from text (Ctrl+T, the context menu). None of them adds a visible control.
//
// Whatever comes in goes through the import of the open dialog (ImportQrFile): the same
// "没有选择样式" check first, the same reading of the code, the same preview and the same stored
// name; but a pasted or dropped file that is not a readable picture changes nothing
// (ImportOfferedQrFile): the code already imported stays. Picture data that is not a file yet (pasted or dropped image data, a code made from
// text) is first written as a PNG file into the user's cache folder, one file per paste; those
// files are removed when this object goes, at the end of the program. While a generation runs
// (its button disabled) paste, drop and the text dialog are refused without a word, as the
// buttons are.
#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include "composer/handlers.h"
#include "files/scratch_folder.h"
#include "qr/qr_writer.h"

class QAction;
class QMenu;
class QMimeData;

namespace veldrin {
struct SharedState;
}

namespace veldrin::app {

class MainWindow;

inline constexpr const char* kImportToolTip =
    "选择二维码图片；也可以把图片拖进窗口、按 Ctrl+V 粘贴，或按 Ctrl+T 由文字生成";
inline constexpr const char* kNothingPasted = "剪贴板中没有图片。";
inline constexpr const char* kNothingDropped = "不能导入这种文件。";

// A file:// address naming a file on another computer ("file://host/path"); localhost and the
// empty host are this computer.
inline constexpr const char* kOtherComputer = "不能导入其他计算机上的文件（%1）。";

// What a clipboard or a drop holds, as far as the import is concerned.
struct Incoming {
  enum class Kind { None, File, Image, OtherComputer };
  Kind kind = Kind::None;
  QString path;  // File: the full path of a local file; OtherComputer: the host named
  QImage image;  // Image: the picture data (only when asked to fetch it)
};
// Looks at the formats: a local file named by a URL (the first one that is a file), picture
// data, or a text that is a file:// URL or the full path of an existing file. With `fetch`
// false the picture data is not fetched (only its presence is seen), as while dragging.
Incoming ReadIncoming(const QMimeData* data, bool fetch);

class QrIntake : public QObject {
  Q_OBJECT
 public:
  // Installs itself on `window` (a child of it). `state` outlives the window.
  QrIntake(MainWindow& window, SharedState& state);
  ~QrIntake() override;  // removes the files it wrote

  // Ctrl+V: imports what the clipboard holds.
  void Paste();
  // What a drop does with `data` (the import itself runs right after the drop event).
  void Drop(const QMimeData* data);
  // Ctrl+T: the text dialog.
  void MakeFromText();
  // The canvas's context menu: paste, the text dialog, then the actions added below (after a
  // separator).
  QMenu* MakeCanvasMenu(QWidget* parent);
  void AddCanvasAction(QAction* action) { more_actions_ << action; }

  QAction* paste_action() const { return paste_action_; }
  QAction* text_action() const { return text_action_; }
  // The files written into the cache folder so far.
  QStringList written_files() const;
  // The user's cache folder (made 0700 when the first file is written, and used when it is
  // the user's own folder and no link; else a private temporary folder is).
  static QString CacheFolder();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool generating() const;
  bool InWindow(QObject* object) const;
  void Take(const Incoming& incoming, const char* nothing_message);
  // Writes pasted or dropped picture data (PNG bytes) into a new file of the cache folder: its
  // full path, or empty with the reason in *error.
  QString WritePastedFile(const QByteArray& png, QString* error);
  // Makes the code's picture and its file: *written its path, *held its bytes.
  std::string MakeCodeFile(const std::string& text, qr::EcLevel level, QString* written, HeldPicture* held);
  // The folder the files go to: the cache folder when it is private, else a temporary one.
  files::ScratchFolder& FolderForFiles();
  // Removes this intake's files left in the cache folder more than a day ago.
  void RemoveLeftovers();

  MainWindow& window_;
  SharedState& state_;
  QAction* paste_action_ = nullptr;
  QAction* text_action_ = nullptr;
  QList<QAction*> more_actions_;
  std::optional<files::ScratchFolder> folder_;  // FolderForFiles, once known; removes the files written
  QString last_text_;
  qr::EcLevel last_level_ = qr::EcLevel::H;
};

}  // namespace veldrin::app
