// Controls without a display: the settings are plain values, the file dialogs are answered from
// queues, message boxes are recorded (and handed to a callback), and "events" are actions queued
// by whoever drives the handlers. The command-line tool and the tests use it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "composer/controls.h"
#include "composer/style_catalogue.h"

namespace veldrin {

class HeadlessControls : public Controls {
 public:
  HeadlessControls();
  ~HeadlessControls() override;

  // --- Controls ---------------------------------------------------------------------------
  int style_index() override;
  void set_size_caption(const std::string& text) override;
  void set_generate_disabled(bool disabled) override;
  std::string interval_text() override;
  void set_busy(bool busy) override;
  bool run_file_dialog(Dialog dialog) override;
  std::string dialog_file_name(Dialog dialog) override;
  void show_information(const std::string& text) override;
  bool ask_question(const std::string& text) override;
  void process_pending_events() override;
  Canvas& canvas() override { return canvas_; }
  void frame_composed() override;

  // --- What the user does -----------------------------------------------------------------
  // Picks an entry in the drop-down list (the selection changes; the caller runs the handler).
  void select_entry(int index) { selection_ = index; }
  void set_interval_text(std::string text) { interval_ = std::move(text); }
  // The next time the dialog opens it is confirmed with `path`, or cancelled for nullopt. A
  // dialog that opens with no answer queued is cancelled.
  void answer_dialog(Dialog dialog, std::optional<std::string> path);
  void clear_dialog_answers();
  // The next question is answered Yes (true) or No; a question with no answer queued gets
  // `default_answer` (No unless changed).
  void answer_question(bool yes) { question_answers_.push_back(yes); }
  void set_default_answer(bool yes) { default_answer_ = yes; }
  // Queues an event; it runs at the next point where a handler processes events.
  void post_event(std::function<void()> event) { events_.push_back(std::move(event)); }
  // Closes the main window: every later read or write of a control's own setting throws
  // WindowGone; the canvas size and the disabled state keep their last stored values.
  void close_window() { window_gone_ = true; }

  // --- What the window shows --------------------------------------------------------------
  bool window_gone() const { return window_gone_; }
  int selection() const { return selection_; }
  const std::string& size_caption() const { return size_caption_; }
  bool generate_disabled() const { return generate_disabled_; }
  // Whether the busy cursor is shown, and every change of it in order.
  bool busy() const { return busy_; }
  const std::vector<bool>& busy_changes() const { return busy_changes_; }
  const std::vector<std::string>& messages() const { return messages_; }
  const std::vector<std::string>& questions() const { return questions_; }
  int dialogs_opened(Dialog dialog) const { return opened_[Index(dialog)]; }
  int event_rounds() const { return event_rounds_; }
  // Events queued and not yet run.
  std::size_t pending_events() const { return events_.size(); }
  int frames_shown() const { return frames_shown_; }

  // Called at each frame_composed, before the window is checked: a test can close the window
  // there, as a user closing it while the frames are composed.
  std::function<void()> on_frame_composed;

  // Called with the text of every information message box (the command-line tool prints it).
  std::function<void(const std::string&)> on_information;
  // Called with the text of every question (the command-line tool prints it).
  std::function<void(const std::string&)> on_question;

  // Makes this object the event pump that the frame listing uses, until it is destroyed or
  // another pump is installed.
  void install_event_pump();

 private:
  static int Index(Dialog dialog) { return dialog == Dialog::Open ? 0 : 1; }
  void CheckWindow() const;

  Canvas canvas_;
  int selection_ = 0;
  std::string size_caption_ = kNoStyleSizeText;
  bool generate_disabled_ = false;
  bool busy_ = false;
  std::vector<bool> busy_changes_;
  std::string interval_ = "8";
  std::string file_names_[2];
  std::deque<std::optional<std::string>> answers_[2];
  int opened_[2] = {0, 0};
  std::vector<std::string> messages_;
  std::vector<std::string> questions_;
  std::deque<bool> question_answers_;
  bool default_answer_ = false;
  std::deque<std::function<void()>> events_;
  int event_rounds_ = 0;
  int frames_shown_ = 0;
  bool window_gone_ = false;
  bool pump_installed_ = false;
};

}  // namespace veldrin
