#include "app/dialogs.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QTranslator>

namespace veldrin::app {
namespace {

// The narrowest box: room for a short text and the title bar's own buttons.
constexpr int kBoxMinimumWidth = 240;
// Beside the title: the window manager's close box, frame and margins.
constexpr int kTitleBarRoom = 160;
// A box's frame and margins beside its text.
constexpr int kBoxFrameRoom = 80;

// Marks that never start a line (Chinese and Western closing punctuation).
bool NoLineStart(QChar c) {
  static const QString kMarks = QStringLiteral("。，、；：？！）」』》〉】”’…·.,;:?!)]}%");
  return kMarks.contains(c);
}

// The breaks of one line of text that is too wide: see BoxLines.
void BreakLine(const QString& line, const QFontMetrics& metrics, int width, QStringList& out) {
  // Where a line may end: after a grapheme (any character), and the better places.
  std::vector<qsizetype> graphemes;
  QTextBoundaryFinder g(QTextBoundaryFinder::Grapheme, line);
  for (qsizetype p = g.toNextBoundary(); p > 0; p = g.toNextBoundary()) graphemes.push_back(p);
  std::vector<bool> opportunity(line.size() + 1, false);
  QTextBoundaryFinder l(QTextBoundaryFinder::Line, line);
  for (qsizetype p = l.toNextBoundary(); p > 0; p = l.toNextBoundary()) opportunity[p] = true;
  for (qsizetype p = 1; p < line.size(); ++p)
    if (line[p - 1] == QLatin1Char('/')) opportunity[p] = true;

  qsizetype start = 0;
  while (start < line.size()) {
    // The longest run of whole graphemes from start that fits (at least one grapheme).
    qsizetype fit = -1, first = -1;
    for (qsizetype end : graphemes) {
      if (end <= start) continue;
      if (first < 0) first = end;
      if (metrics.horizontalAdvance(line.mid(start, end - start)) > width) break;
      fit = end;
    }
    if (fit < 0) fit = first;  // a single character wider than the box: shown alone
    qsizetype cut = fit;
    if (fit < line.size()) {
      // The last space in the run, else the last other opportunity, else any grapheme boundary
      // that does not put a closing mark at the start of the next line.
      qsizetype space = -1, other = -1, any = -1;
      for (qsizetype p = fit; p > start; --p) {
        if (space < 0 && line[p - 1].isSpace() && p - 1 > start) space = p;
        if (other < 0 && opportunity[p] && !NoLineStart(line[p])) other = p;
      }
      for (auto it = graphemes.rbegin(); it != graphemes.rend(); ++it)
        if (*it <= fit && *it > start && !NoLineStart(line[*it])) {
          any = *it;
          break;
        }
      cut = space > 0 ? space : other > 0 ? other : any > 0 ? any : fit;
    }
    QString piece = line.mid(start, cut - start);
    while (!piece.isEmpty() && piece.back().isSpace() && cut < line.size()) piece.chop(1);
    out << piece;
    start = cut;
    while (start < line.size() && line[start].isSpace()) ++start;  // the space at the break
  }
}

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
  // The text in lines that fit the box: a label of its own shows them in place of the box's
  // label, which keeps the text as given (for text() and for copying) but is not shown. Qt's
  // word wrap breaks only at spaces and between some characters: a path or a long name would
  // run out of the box and be cut.
  if (label && grid) {
    const int limit = BoxTextLimit(box->screen());
    const QStringList lines = BoxLines(label->text(), label->fontMetrics(), limit);
    auto* shown = new QLabel(lines.join(QLatin1Char('\n')), box.get());
    shown->setObjectName(QStringLiteral("box_text"));
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(false);
    shown->setAlignment(label->alignment());
    shown->setContentsMargins(label->contentsMargins());
    // The box sizes itself to its layout's minimum: the label asks for all of its lines.
    shown->setMinimumSize(std::max(label->minimumWidth(), shown->sizeHint().width()), shown->sizeHint().height());
    // Selectable, so that an address or a path in a box can be copied.
    shown->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
    // The layout hands back the item that held the box's label: it is ours to delete.
    delete grid->replaceWidget(label, shown);
    label->hide();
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

QStringList BoxLines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (metrics.horizontalAdvance(line) <= width)
      out << line;
    else
      BreakLine(line, metrics, width, out);
  }
  return out;
}

int BoxTextLimit(const QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  const int screen_width = screen ? screen->availableGeometry().width() : 1024;
  // QMessageBox never grows past this (its own rule); a box held wider would be cut.
  const int qt_limit = screen_width <= 1024 ? screen_width : std::min(screen_width - 480, 1000);
  return std::max(kBoxMinimumWidth, std::min(screen_width * 6 / 10, qt_limit) - kBoxFrameRoom);
}

std::optional<QPoint> PlaceBeside(const QSize& box, const QRect& keep, const QRect& screen, int gap) {
  const auto within = [](int v, int low, int high) { return std::max(low, std::min(v, high)); };
  // Level with the square's middle, kept on the screen.
  const int level_y = within(keep.center().y() - box.height() / 2, screen.top(), screen.bottom() + 1 - box.height());
  const int level_x = within(keep.center().x() - box.width() / 2, screen.left(), screen.right() + 1 - box.width());
  struct Side {
    int room;  // from the square to the screen's edge on this side
    int need;  // what the box takes there
    QPoint at;
  };
  const Side sides[] = {
      {screen.right() - keep.right(), box.width() + gap, {keep.right() + 1 + gap, level_y}},
      {keep.left() - screen.left(), box.width() + gap, {keep.left() - gap - box.width(), level_y}},
      {screen.bottom() - keep.bottom(), box.height() + gap, {level_x, keep.bottom() + 1 + gap}},
      {keep.top() - screen.top(), box.height() + gap, {level_x, keep.top() - gap - box.height()}},
  };
  const Side* best = nullptr;
  for (const Side& side : sides)
    if (side.room >= side.need && box.width() <= screen.width() && box.height() <= screen.height() &&
        (!best || side.room - side.need > best->room - best->need))
      best = &side;
  if (!best) return std::nullopt;
  return best->at;
}

std::unique_ptr<QMessageBox> MakeInformationBox(const QString& text, QWidget* owner) {
  return Finished(PlainBox(QStringLiteral("信息："), text, QMessageBox::NoIcon, owner));
}

std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& text, QWidget* owner,
                                             QMessageBox::StandardButton default_button) {
  auto box = PlainBox(QStringLiteral("信息："), text, QMessageBox::NoIcon, owner);
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(default_button == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No);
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
