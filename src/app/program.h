// Start-up, the program-wide values, shut-down and the fatal error report.
#pragma once

#include <functional>
#include <string>

#include <QApplication>
#include <QString>

#include "web/banner.h"

namespace veldrin {
class Session;
}  // namespace veldrin

namespace veldrin::app {

class FontSetUp;
class MainWindow;

// The application object: a std::bad_alloc that reaches the event loop ends the program
// through the fatal error report, which tells the running session's component.
class VeldrinApplication : public QApplication {
 public:
  VeldrinApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // The session that program_entry runs, while it runs (nullptr otherwise).
  void set_session(Session* session) { session_ = session; }

 private:
  Session* session_ = nullptr;
};

struct ProgramOptions {
  // The executable's directory; empty when it could not be found (the program then shows the
  // component notice and ends).
  QString program_dir;
  web::BannerOptions banner;  // a web banner from banner_web.so beside the program
  // Called once the window is shown (before the message loop runs); tests and the start-up
  // benchmark drive the window from here. Empty in the program.
  std::function<void(MainWindow&)> on_shown;
  // The font system's set-up started by whoever made the application object (see font_setup.h);
  // waited for before the first text is laid out. May be null.
  FontSetUp* fonts = nullptr;
};

// The program's entry: everything from making the program directory current to the end of
// shut-down. Needs the application object to exist. Returns the process exit code.
int program_entry(const ProgramOptions& options);

// Binds the form's events to the handlers of the composer and the web links.
void BindHandlers(MainWindow& window, Session& session);

// The fatal error report: shows the box, then the session's component (when there is one) is
// told and unloaded without the shared state being released, and the process ends with exit
// code -1.
[[noreturn]] void FatalErrorReport(Session* session, const std::string& message, int code = 0);

// The message for a memory request that could not be met: the number of bytes when the failed
// request is known (see NoteFailedAllocation), a message without it otherwise.
std::string AllocationFailureMessage();
// Records the size of a memory request that is about to fail with std::bad_alloc.
void NoteFailedAllocation(std::size_t bytes) noexcept;

}  // namespace veldrin::app
