#include "app/program.h"

#include <atomic>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <QDir>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/qr_intake.h"
#include "composer/handlers.h"
#include "composer/style_catalogue.h"
#include "gif/gif_component.h"

namespace veldrin::app {
namespace {

// What the fatal error report needs to reach from anywhere.
struct Program {
  SharedState* state = nullptr;
  GifComponent* gif = nullptr;
};
Program g_program;

std::vector<void (*)()>& cleanups() {
  static std::vector<void (*)()> list;
  return list;
}

std::atomic<std::size_t> g_failed_request{0};

// The registered shut-down clean-up.
void release_shared_state() {
  if (g_program.state) g_program.state->release();
}

void create_shared_state(SharedState& state) {
  g_program.state = &state;
  state.create();
}

// Runs a handler; a memory request that fails inside it ends the program through the report.
template <typename F>
auto guarded(F f) {
  return [f = std::move(f)] {
    try {
      f();
    } catch (const std::bad_alloc&) {
      fatal_error_report(allocation_failure_message());
    }
  };
}

}  // namespace

VeldrinApplication::VeldrinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt's own texts in Chinese, like the program's; English when the translation is missing.
  install_qt_translations();
}

bool VeldrinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::bad_alloc&) {
    fatal_error_report(allocation_failure_message());
  }
}

void register_cleanup(void (*routine)()) {
  for (auto* r : cleanups())
    if (r == routine) return;
  cleanups().push_back(routine);
}

void run_cleanups() {
  auto list = std::move(cleanups());
  cleanups().clear();
  for (auto* r : list) r();
}

void clear_cleanups() { cleanups().clear(); }

void note_failed_allocation(std::size_t bytes) noexcept { g_failed_request.store(bytes); }

std::string allocation_failure_message() {
  const std::size_t bytes = g_failed_request.exchange(0);
  if (bytes == 0) return "分配内存失败!";
  return "分配 " + std::to_string(bytes) + " 字节内存失败!";
}

void fatal_error_report(const std::string& message, int code) {
  const std::string text = fatal_error_text(message, code);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (QCoreApplication::instance()) make_fatal_box(text)->exec();
  clear_cleanups();
  if (g_program.gif) g_program.gif->Notify(gifabi::kNotifyShutdown, 0, 0);
  std::fflush(nullptr);
  std::_Exit(-1);
}

void bind_handlers(MainWindow& window, SharedState& state, GifComponent& gif) {
  FormHandlers h;
  // The banner page is the one in the program directory.
  h.created = [&window] {
    web::handle_window_created(*window.banner(), QString::fromStdString(program_directory()));
  };
  h.style_chosen = guarded([&] { handle_style_chosen(state, window); });
  h.import_qr = guarded([&] { handle_import_qr(state, window); });
  h.generate = guarded([&] { handle_generate(state, window, gif); });
  h.open_website = guarded([] { web::handle_open_website(); });
  window.bind(std::move(h));
  // Paste, drag and drop and codes made from text: a child of the window, gone with it.
  new QrIntake(window, state);
}

int program_entry(const ProgramOptions& options) {
  try {
    // Without its own directory the program would take the component and the style frames
    // from wherever it was started: it shows the component notice instead and loads nothing.
    if (options.program_dir.isEmpty()) {
      make_component_missing_box()->exec();
      return 0;
    }
    // The program directory becomes the current directory.
    const QString dir = QDir::cleanPath(QDir(options.program_dir).absolutePath());
    QDir::setCurrent(dir);
    set_program_directory(dir.toStdString());

    // The GIF component before anything else exists. A failure shows the notice (while a
    // library without a usable entry point is still loaded), then the program ends.
    GifComponent::LoadError error = GifComponent::LoadError::None;
    std::unique_ptr<GifComponent> gif = GifComponent::Load(
        program_directory(), &error, nullptr, [] { make_component_missing_box()->exec(); });
    if (!gif) return 0;
    g_program.gif = gif.get();

    std::fesetenv(FE_DFL_ENV);

    SharedState state;
    create_shared_state(state);
    register_cleanup(&release_shared_state);

    {
      MainWindow window(options.banner);
      bind_handlers(window, state, *gif);
      window.raise_created();
      window.show_centred();
      if (options.on_shown) options.on_shown(window);
      if (!window.gone()) QApplication::exec();
    }

    // Shut-down: the clean-up list, then the component is told and unloaded.
    run_cleanups();
    g_program.state = nullptr;
    gif->Notify(gifabi::kNotifyShutdown, 0, 0);
    g_program.gif = nullptr;
    gif.reset();
    return 0;
  } catch (const std::bad_alloc&) {
    fatal_error_report(allocation_failure_message());
  }
}

}  // namespace veldrin::app
