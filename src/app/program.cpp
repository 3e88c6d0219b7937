#include "app/program.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include <QAction>
#include <QDir>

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
