// Controls without a display, for the command-line tool and the benchmarks: the settings are
// plain values, the file dialogs are answered from queues, questions from a queue or a default,
// and message boxes and questions are handed to callbacks. There is no window to close and no
// other event source, so letting events run dispatches nothing.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "canvas/canvas.h"
#include "composer/controls.h"
#include "composer/style_catalogue.h"

namespace veldrin {

class HeadlessControls : public Controls {
 public:
  HeadlessControls() = default;
  ~HeadlessControls() override = default;

  // --- Controls ---------------------------------------------------------------------------
  int style_index() override;
  void set_size_caption(const std::string& text) override;
  void set_generate_disabled(bool disabled) override;
  std::string interval_text() override;
  void set_busy(bool busy) override;
  bool RunFileDialog(Dialog dialog) override;
  std::string dialog_file_name(Dialog dialog) override;
  void ShowInformation(const std::string& text) override;
  bool AskQuestion(Question question, const std::string& text) override;
  Canvas& canvas() override { return canvas_; }
  void set_canvas_tooltip(const std::string& text) override { canvas_tooltip_ = text; }
  void FrameComposed() override;

  // --- What the user does -----------------------------------------------------------------
  // Picks an entry in the drop-down list (the selection changes; the caller runs the handler).
  void SelectEntry(int index) { selection_ = index; }
  void set_interval_text(std::string text) { interval_ = std::move(text); }
  // The next time the dialog opens it is confirmed with `path`, or cancelled for nullopt. A
  // dialog that opens with no answer queued is cancelled.
  void AnswerDialog(Dialog dialog, std::optional<std::string> path);
  void ClearDialogAnswers();
  // The next question is answered Yes (true) or No; a question with no answer queued gets
  // `default_answer` (No unless changed).
  void AnswerQuestion(bool yes) { question_answers_.push_back(yes); }
  void set_default_answer(bool yes) { default_answer_ = yes; }

  // Called with the text of every information message box (the command-line tool prints it).
  std::function<void(const std::string&)> on_information;
  // Called with the text of every question, before it is answered (the command-line tool
  // prints it, and may queue the answer from here).
  std::function<void(Question, const std::string&)> on_question;

  // --- What the window shows --------------------------------------------------------------
  int selection() const { return selection_; }
  const std::string& size_caption() const { return size_caption_; }
  const std::string& canvas_tooltip() const { return canvas_tooltip_; }
  bool generate_disabled() const { return generate_disabled_; }
  bool busy() const { return busy_; }

 protected:
  void DispatchEvents() override {}
  // Whether the window is gone: every later read or write of a control's own setting throws
  // WindowGone. Never here; test controls close theirs.
  virtual bool WindowClosed() const { return false; }
  void CheckWindow() const {
    if (WindowClosed()) throw WindowGone();
  }

 private:
  static int index(Dialog dialog) { return dialog == Dialog::Open ? 0 : 1; }

  Canvas canvas_;
  int selection_ = 0;
  std::string size_caption_ = kNoStyleSizeText;
  std::string canvas_tooltip_;
  bool generate_disabled_ = false;
  bool busy_ = false;
  std::string interval_ = "8";
  std::string file_names_[2];
  std::deque<std::optional<std::string>> answers_[2];
  std::deque<bool> question_answers_;
  bool default_answer_ = false;
};

}  // namespace veldrin
