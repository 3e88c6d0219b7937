// Runs the program and lets a memory request fail inside the event loop: the program must end
// through the fatal error report with exit code -1. app_session_test starts it.
#include <new>

#include <QMessageBox>
#include <QTimer>

#include "app/main_window.h"
#include "app/program.h"
#include "test_support.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  veldrin::app::VeldrinApplication app(argc, argv);
  veldrin::app::ProgramOptions options;
  options.program_dir = QString::fromLocal8Bit(argv[1]);
  options.banner = veldrin::web::BannerKind::StandIn;
  options.on_shown = [](veldrin::app::MainWindow&) {
    QTimer::singleShot(0, [] {
      veldrin::test::when_modal([](QWidget* box) {
        // Tell the test what the box looked like, then press OK.
        auto* mb = qobject_cast<QMessageBox*>(box);
        std::fprintf(stdout, "box:%s|%d\n", mb ? qPrintable(mb->windowTitle()) : "?",
                     mb ? int(mb->icon()) : -1);
        std::fflush(stdout);
        if (mb) mb->accept();
      });
      veldrin::app::NoteFailedAllocation(1234);
      throw std::bad_alloc();
    });
  };
  veldrin::app::program_entry(options);
  return 3;  // not reached
}
