// The font system's own set-up, started on a thread of its own before the application object
// exists: where Qt draws text through fontconfig, reading its configuration (some sixty files)
// and its font caches is the largest single step of the first text the window draws. Started
// here, it runs on another core while the application object connects to the display; Qt finds
// it done when it lays out its first text, and does not do it again.
#pragma once

#include <thread>

namespace veldrin::app {

class FontSetUp {
 public:
  // Starts the set-up; does nothing where the platform's fonts do not come from fontconfig.
  FontSetUp();
  // Waits for it to end.
  ~FontSetUp();
  FontSetUp(const FontSetUp&) = delete;
  FontSetUp& operator=(const FontSetUp&) = delete;

  // Returns once the set-up has ended (at once when it has, or was never started). Call it
  // before the first text is laid out: Qt would otherwise do the same work again alongside.
  void Wait();

 private:
  std::thread thread_;
};

}  // namespace veldrin::app
