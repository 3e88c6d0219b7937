// Controls for driving the handlers in tests: the headless controls plus what a test needs to
// play the user and the window system (events queued to run where a handler lets events run,
// closing the window) and to see what happened (messages, questions, dialogs, event rounds).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "composer/headless_controls.h"

namespace veldrin::testing {

class TestControls : public HeadlessControls {
 public:
  // Queues an event; it runs at the next point where a handler lets events run.
  void PostEvent(std::function<void()> event) { events_.push_back(std::move(event)); }
  // Closes the main window: every later read or write of a control's own setting throws
  // WindowGone; the canvas size and the disabled state keep their last stored values.
  void CloseWindow() { window_gone_ = true; }
  // Called at each FrameComposed, before the window is checked: a test can close the window
  // there, as a user closing it while the frames are composed.
  std::function<void()> on_frame_composed;

  bool window_gone() const { return window_gone_; }
  const std::vector<bool>& busy_changes() const { return busy_changes_; }
  const std::vector<std::string>& messages() const { return messages_; }
  const std::vector<std::string>& questions() const { return questions_; }
  const std::vector<Question>& asked() const { return asked_; }  // which questions, in order
  int dialogs_opened(Dialog dialog) const { return opened_[dialog == Dialog::Open ? 0 : 1]; }
  int event_rounds() const { return event_rounds_; }
  std::size_t pending_events() const { return events_.size(); }  // queued, not yet run
  int frames_shown() const { return frames_shown_; }

  void set_busy(bool busy) override {
    if (busy != this->busy()) busy_changes_.push_back(busy);
    HeadlessControls::set_busy(busy);
  }
  bool RunFileDialog(Dialog dialog) override {
    if (!window_gone_) ++opened_[dialog == Dialog::Open ? 0 : 1];
    return HeadlessControls::RunFileDialog(dialog);
  }
  void ShowInformation(const std::string& text) override {
    messages_.push_back(text);
    HeadlessControls::ShowInformation(text);
  }
  bool AskQuestion(Question question, const std::string& text) override {
    questions_.push_back(text);
    asked_.push_back(question);
    return HeadlessControls::AskQuestion(question, text);
  }
  void FrameComposed() override {
    ++frames_shown_;
    if (on_frame_composed) on_frame_composed();
    HeadlessControls::FrameComposed();
  }

 protected:
  void DispatchEvents() override {
    ++event_rounds_;
    // Events posted while these run wait for the next round, as messages posted during dispatch do.
    std::deque<std::function<void()>> now;
    now.swap(events_);
    for (auto& event : now) event();
  }
  bool WindowClosed() const override { return window_gone_; }

 private:
  std::deque<std::function<void()>> events_;
  std::vector<bool> busy_changes_;
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  std::vector<Question> asked_;
  int opened_[2] = {0, 0};
  int event_rounds_ = 0;
  int frames_shown_ = 0;
  bool window_gone_ = false;
};

}  // namespace veldrin::testing
