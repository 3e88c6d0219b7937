// Start-up, the program-wide values, shut-down and the fatal error report.
#pragma once

#include <functional>
#include <string>

#include <QApplication>
#include <QString>
#include <QStringList>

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
  // A QR picture given on the command line (`veldrin FILE`), "" for none: once the window has
  // painted, 样式一 is chosen as the user would choose it and the file is imported as the open
  // dialog imports a file chosen in it (also remembered as the dialog's file).
  QString open_file;
};

// What `veldrin ARGS` asks for. Qt's own options (-platform, -display, ...) are the application
// object's: ParseEarly looks only for what needs no display, ParseCommandLine at what Qt left.
struct CommandLine {
  enum class Action { Run, Help, Version, Error } action = Action::Run;
  QString file;     // Run: the picture to open, "" for none
  QString message;  // Error: what is wrong, one line
};
// Before the application object: --help (-h) and --version, which print and end without a display.
// Anything else is Run, to be parsed again once Qt has taken its own options.
CommandLine ParseEarly(int argc, char** argv);
// After: at most one FILE (after "--" anything is a file), which must be an existing file;
// any other option is an error.
CommandLine ParseCommandLine(const QStringList& arguments_without_program);
// The text `veldrin --help` prints.
extern const char* const kCommandLineHelp;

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
