// veldrin: the window program.
#include <cstdio>
#include <cstdlib>
#include <new>

#include <QCoreApplication>
#include <QStringList>

#include "app/font_setup.h"
#include "app/program.h"
#include "composer/style_catalogue.h"
#include "files/executable_directory.h"

// Every memory request of the program goes through here, so that a request that cannot be met
// is reported with its size.
void* operator new(std::size_t bytes) {
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  veldrin::app::NoteFailedAllocation(bytes);
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  using veldrin::app::CommandLine;
  // --help and --version print and end before anything needs a display.
  const CommandLine early = veldrin::app::ParseEarly(argc, argv);
  if (early.action == CommandLine::Action::Help || early.action == CommandLine::Action::Version) {
    if (early.action == CommandLine::Action::Help)
      std::fputs(veldrin::app::kCommandLineHelp, stdout);
    else
      std::printf("veldrin %s\n", VELDRIN_VERSION);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  // Fonts are set up on another thread while the application object connects to the display.
  veldrin::app::FontSetUp fonts;
  // No Qt::AA_ShareOpenGLContexts: it would start the GL driver before the window shows. The
  // banner makes the shared context itself before it loads the web engine.
  veldrin::app::VeldrinApplication app(argc, argv);
  // What Qt left of the command line: at most one picture to open.
  QStringList rest = QCoreApplication::arguments();
  if (!rest.isEmpty()) rest.removeFirst();
  const CommandLine line = veldrin::app::ParseCommandLine(rest);
  if (line.action == CommandLine::Action::Error) {
    std::fprintf(stderr, "veldrin: %s\nsee veldrin --help\n", line.message.toLocal8Bit().constData());
    return 2;
  }
  veldrin::app::ProgramOptions options;
  options.fonts = &fonts;
  options.open_file = line.file;
  // Only the executable's own directory: no guess from argv[0] or the current directory.
  options.program_dir = QString::fromStdString(veldrin::files::ExecutableDirectory().value_or(""));
  return veldrin::app::program_entry(options);
}
