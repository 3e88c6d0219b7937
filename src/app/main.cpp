// veldrin: the window program.
#include <cstdlib>
#include <new>

#include <QCoreApplication>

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
  // Fonts are set up on another thread while the application object connects to the display.
  veldrin::app::FontSetUp fonts;
  // No Qt::AA_ShareOpenGLContexts: it would start the GL driver before the window shows. The
  // banner makes the shared context itself before it loads the web engine.
  veldrin::app::VeldrinApplication app(argc, argv);
  veldrin::app::ProgramOptions options;
  options.fonts = &fonts;
  // Only the executable's own directory: no guess from argv[0] or the current directory.
  options.program_dir = QString::fromStdString(veldrin::files::ExecutableDirectory().value_or(""));
  return veldrin::app::program_entry(options);
}
