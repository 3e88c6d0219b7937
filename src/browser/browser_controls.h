// The controls of the browser build, living in the Web Worker beside the core: the page owns
// the real widgets and sends what the user did; these hold the control settings the handlers
// read and write, answer the file dialogs with the names the worker supplies, and record every
// message for the page to show.
//
// A question cannot wait for the user here: the handler runs synchronously inside one call from
// the worker, and the page's answer can only arrive after that call has returned. So a question
// the page has not answered yet stops the call (QuestionPending); the caller puts back what the
// call had changed and hands the question to the page, which asks it and makes the same call
// again with the answer supplied. The handlers ask before they commit anything that cannot be
// put back (the crop question before the preview is drawn, the no-picture question before the
// GIF is begun), so the repeated call does exactly what the first would have done with a box.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "composer/controls.h"

namespace veldrin::browser {

// A question the page must ask before the call can go on.
struct QuestionPending {
  Controls::Question question;
  std::string text;
  bool yes_by_default = false;
};

// The identifiers the page knows the questions by.
const char* QuestionName(Controls::Question question);
std::optional<Controls::Question> QuestionNamed(const std::string& name);

class BrowserControls final : public Controls {
 public:
  BrowserControls() = default;

  // --- Controls ---------------------------------------------------------------------------
  int style_index() override { return selection_; }
  void set_size_caption(const std::string& text) override { size_caption_ = text; }
  void set_generate_disabled(bool disabled) override { generate_disabled_ = disabled; }
  std::string interval_text() override { return interval_; }
  void set_busy(bool busy) override { busy_ = busy; }
  bool RunFileDialog(Dialog dialog) override;
  std::string dialog_file_name(Dialog dialog) override { return file_names_[index(dialog)]; }
  void ShowInformation(const std::string& text) override { messages_.push_back(text); }
  bool AskQuestion(Question question, const std::string& text) override { return Answer(question, text, false); }
  bool AskQuestionYesByDefault(Question question, const std::string& text) override {
    return Answer(question, text, true);
  }
  Canvas& canvas() override { return canvas_; }
  void set_canvas_tooltip(const std::string& text) override { tooltip_ = text; }
  void FrameComposed() override {
    if (on_frame_composed) on_frame_composed(canvas_);
  }

  // --- What the page did ------------------------------------------------------------------
  void SelectEntry(int index) { selection_ = index; }
  void set_interval_text(std::string text) { interval_ = std::move(text); }
  // The next time `dialog` opens it is confirmed with `path` (once); a dialog opening without a
  // supplied name is cancelled.
  void SupplyFileName(Dialog dialog, std::string path) { supplied_[index(dialog)] = std::move(path); }
  // The page's answers for the call about to run; a question not among them stops the call.
  void SupplyAnswers(std::map<Question, bool> answers) { answers_ = std::move(answers); }
  // Drops the names and answers supplied for a call, once it is over.
  void ForgetSupplied() {
    supplied_[0].reset();
    supplied_[1].reset();
    answers_.clear();
  }
  // Called with the canvas after each frame of a generation is composed.
  std::function<void(const Canvas&)> on_frame_composed;

  // --- What the page shows ----------------------------------------------------------------
  const std::string& size_caption() const { return size_caption_; }
  const std::string& tooltip() const { return tooltip_; }
  bool generate_disabled() const { return generate_disabled_; }
  bool busy() const { return busy_; }
  // The messages shown since the last call, in order; taking them empties the list.
  std::vector<std::string> TakeMessages() { return std::exchange(messages_, {}); }

  // Everything the page can see, for putting back after a call that was stopped by a question.
  struct Snapshot {
    int selection;
    std::string size_caption, tooltip, interval;
    bool generate_disabled, busy;
    std::string file_names[2];
    Canvas canvas;
    std::size_t messages;
  };
  Snapshot Take() const;
  void PutBack(Snapshot snapshot);

 protected:
  // Nothing waits to be dispatched: the page's events reach the worker between calls.
  void DispatchEvents() override {}

 private:
  static int index(Dialog dialog) { return dialog == Dialog::Open ? 0 : 1; }
  bool Answer(Question question, const std::string& text, bool yes_by_default);

  Canvas canvas_;
  int selection_ = 0;
  std::string size_caption_ = "0 X 0";
  std::string tooltip_;
  bool generate_disabled_ = false;
  bool busy_ = false;
  std::string interval_ = "8";
  std::string file_names_[2];
  std::optional<std::string> supplied_[2];
  std::map<Question, bool> answers_;
  std::vector<std::string> messages_;
};

}  // namespace veldrin::browser
