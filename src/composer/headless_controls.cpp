#include "composer/headless_controls.h"

#include <utility>

namespace veldrin {

int HeadlessControls::style_index() {
  CheckWindow();
  return selection_;
}

void HeadlessControls::set_size_caption(const std::string& text) {
  CheckWindow();
  size_caption_ = text;
}

void HeadlessControls::set_generate_disabled(bool disabled) {
  // Stored with the form: still written after the window is gone, without an error.
  generate_disabled_ = disabled;
}

void HeadlessControls::set_busy(bool busy) { busy_ = busy; }

std::string HeadlessControls::interval_text() {
  CheckWindow();
  return interval_;
}

void HeadlessControls::AnswerDialog(Dialog dialog, std::optional<std::string> path) {
  answers_[index(dialog)].push_back(std::move(path));
}

void HeadlessControls::ClearDialogAnswers() {
  answers_[0].clear();
  answers_[1].clear();
}

bool HeadlessControls::RunFileDialog(Dialog dialog) {
  CheckWindow();  // the dialog opens with the control's file name
  const int i = index(dialog);
  // While a modal dialog is open the queued events of the other windows run.
  ProcessPendingEvents();
  if (answers_[i].empty()) return false;
  std::optional<std::string> answer = std::move(answers_[i].front());
  answers_[i].pop_front();
  if (!answer) return false;
  file_names_[i] = std::move(*answer);
  return true;
}

std::string HeadlessControls::dialog_file_name(Dialog dialog) {
  CheckWindow();
  return file_names_[index(dialog)];
}

void HeadlessControls::ShowInformation(const std::string& text) {
  if (on_information) on_information(text);
}

bool HeadlessControls::AskQuestion(Question question, const std::string& text) {
  if (on_question) on_question(question, text);
  // While the box is open the queued events of the other windows run.
  ProcessPendingEvents();
  if (question_answers_.empty()) return default_answer_;
  const bool yes = question_answers_.front();
  question_answers_.pop_front();
  return yes;
}

void HeadlessControls::FrameComposed() {
  // Only a close request is taken here; nothing else runs.
  CheckWindow();
}

}  // namespace veldrin
