#include "app/program.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "app/dialogs.h"
#include "app/font_setup.h"
#include "app/main_window.h"
#include "app/own_style_intake.h"
#include "app/preview_player.h"
#include "app/qr_intake.h"
#include "composer/handlers.h"
#include "composer/session.h"

namespace veldrin::app {
namespace {

// The size of the memory request that failed last. The program's operator new records it
// before it throws; it has no other way to hand it on.
std::atomic<std::size_t> g_failed_request{0};

// Runs a handler; a memory request that fails inside it ends the program through the report.
template <typename F>
auto Guarded(Session& session, F f) {
  return [&session, f = std::move(f)] {
    try {
      f();
    } catch (const std::bad_alloc&) {
      FatalErrorReport(&session, AllocationFailureMessage());
    }
  };
}

}  // namespace

VeldrinApplication::VeldrinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt's own texts in Chinese, like the program's; English when the translation is missing.
  InstallQtTranslations();
}

bool VeldrinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::bad_alloc&) {
    FatalErrorReport(session_, AllocationFailureMessage());
  }
}

void NoteFailedAllocation(std::size_t bytes) noexcept { g_failed_request.store(bytes); }

std::string AllocationFailureMessage() {
  const std::size_t bytes = g_failed_request.exchange(0);
  if (bytes == 0) return "分配内存失败!";
  return "分配 " + std::to_string(bytes) + " 字节内存失败!";
}

void FatalErrorReport(Session* session, const std::string& message, int code) {
  const std::string text = FatalErrorText(message, code);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (QCoreApplication::instance()) MakeFatalBox(text)->exec();
  if (session) session->Abandon();
  std::fflush(nullptr);
  std::_Exit(-1);
}

const char* const kCommandLineHelp =
    "usage: veldrin [FILE]\n"
    "       veldrin --help | --version\n"
    "\n"
    "Opens the Veldrin window, which turns a QR code picture into an animated fingerprint QR code GIF.\n"
    "With FILE, a QR code picture (BMP, JPEG, PNG, GIF, WebP, ICO, CUR or PCX), the window opens with\n"
    "\"样式一\" chosen and FILE imported as \"导入二维码\" imports a file chosen in its dialog; another\n"
    "style can be chosen afterwards. \"Open with Veldrin\" in a file manager starts it this way.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "  --             what follows is a file name, even when it starts with '-'\n"
    "Qt's own options for the window (-platform, -display, ...) are taken as well.\n"
    "\n"
    "Without a display, veldrin-cli makes the same GIFs: see veldrin-cli --help.\n";

CommandLine ParseEarly(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (arg == "--version") {
      line.action = CommandLine::Action::Version;
      return line;
    }
  }
  return line;
}

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine line;
  const auto error = [&line](const QString& message) {
    line.action = CommandLine::Action::Error;
    line.message = message;
    return line;
  };
  QStringList files;
  bool options_end = false;
  for (const QString& arg : arguments) {
    if (!options_end && arg == QLatin1String("--")) {
      options_end = true;
    } else if (!options_end && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      return error(QStringLiteral("unknown option '%1'").arg(arg));
    } else {
      files << arg;
    }
  }
  if (files.size() > 1)
    return error(QStringLiteral("one picture at a time (%1 were given); the window imports one QR code").arg(files.size()));
  if (files.isEmpty()) return line;
  const QString& file = files.first();
  if (file == QLatin1String("-"))
    return error(QStringLiteral("'-' (standard input) is not read by the window; veldrin-cli generate --qr - reads it"));
  const QFileInfo info(file);
  if (!info.exists()) return error(QStringLiteral("%1: no such file").arg(file));
  if (info.isDir()) return error(QStringLiteral("%1: is a folder, not a picture").arg(file));
  line.file = info.absoluteFilePath();
  return line;
}

namespace {

// Takes the file given on the command line (ProgramOptions::open_file).
void OpenGivenFile(MainWindow& window, SharedState& state, const QString& path) {
  // After any box start-up shows (the damaged own styles): one modal box at a time.
  if (window.gone()) return;
  if (QApplication::activeModalWidget()) {
    QTimer::singleShot(50, &window, [&window, &state, path] { OpenGivenFile(window, state, path); });
    return;
  }
  // 样式一 as the user would choose it, then the file as the open dialog takes a chosen file.
  window.SelectStyle(1);
  handle_style_chosen(state, window);
  if (window.gone()) return;
  window.RememberChosenFile(Controls::Dialog::Open, path);
  ImportQrFile(state, window, path.toStdString());
}

}  // namespace

void BindHandlers(MainWindow& window, Session& session) {
  SharedState& state = session.state();
  FormHandlers h;
  // The banner page is the one in the program directory.
  h.created = [&window, &state] {
    web::handle_window_created(*window.banner(), QString::fromStdString(state.program_dir));
  };
  h.style_chosen = Guarded(session, [&] { handle_style_chosen(state, window); });
  h.import_qr = Guarded(session, [&] { handle_import_qr(state, window); });
  h.generate = Guarded(session, [&] { handle_generate(state, window, session.gif_sink()); });
  // Without a browser the user still learns the address, in a box where it can be selected.
  h.open_website = Guarded(session, [&window] {
    if (!web::handle_open_website()) window.ShowInformation(web::NoBrowserMessage().toStdString());
  });
  window.bind(std::move(h));
  // Paste, drag and drop and codes made from text, the animation preview and the user's own
  // styles (whose kept ones join the style list here): children of the window, gone with it.
  // The preview's and the own styles' entries join the canvas's context menu.
  auto* intake = new QrIntake(window, state);
  auto* player = new PreviewPlayer(window, state);
  auto* own = new OwnStyleIntake(window, state);
  intake->AddCanvasAction(player->play_action());
  auto* separator = new QAction(intake);
  separator->setSeparator(true);
  intake->AddCanvasAction(separator);
  intake->AddCanvasAction(own->use_action());
  intake->AddCanvasAction(own->remove_action());
}

int program_entry(const ProgramOptions& options) {
  auto* app = dynamic_cast<VeldrinApplication*>(QCoreApplication::instance());
  try {
    // The program directory becomes the current directory. Without it the program would take
    // the component and the style frames from wherever it was started: the session shows the
    // component notice instead and loads nothing.
    std::optional<std::string> dir;
    if (!options.program_dir.isEmpty()) {
      const QString clean = QDir::cleanPath(QDir(options.program_dir).absolutePath());
      QDir::setCurrent(clean);
      dir = clean.toStdString();
    }
    // The GIF component, then the shared state. A failure shows the notice (while a library
    // without a usable entry point is still loaded), then the program ends.
    const auto fonts_ready = [&options] {
      if (options.fonts) options.fonts->Wait();
    };
    std::unique_ptr<Session> session = Session::Start(dir, [&fonts_ready] {
      fonts_ready();
      MakeComponentMissingBox()->exec();
    });
    if (!session) return 0;
    if (app) app->set_session(session.get());
    try {
      fonts_ready();
      MainWindow window(options.banner);
      BindHandlers(window, *session);
      if (!options.open_file.isEmpty()) {
        SharedState& state = session->state();
        Session& running = *session;
        QObject::connect(&window, &MainWindow::first_painted, &window,
                         Guarded(running, [&window, &state, path = options.open_file] { OpenGivenFile(window, state, path); }),
                         Qt::QueuedConnection);
      }
      window.RaiseCreated();
      window.ShowCentred();
      if (options.on_shown) options.on_shown(window);
      if (!window.gone()) QApplication::exec();
    } catch (const std::bad_alloc&) {
      FatalErrorReport(session.get(), AllocationFailureMessage());
    }
    // Shut-down: the shared state is released, then the component is told and unloaded.
    if (app) app->set_session(nullptr);
    session.reset();
    return 0;
  } catch (const std::bad_alloc&) {
    FatalErrorReport(nullptr, AllocationFailureMessage());
  }
}

}  // namespace veldrin::app
