#include "composer/headless_controls.h"

#include <utility>

namespace veldrin {

int HeadlessControls::style_index() {
  check_window();
  return selection_;
}

void HeadlessControls::set_size_caption(const std::string& text) {
  check_window();
  size_caption_ = text;
}

void HeadlessControls::set_generate_disabled(bool disabled) {
  // Stored with the form: still written after the window is gone, without an error.
  generate_disabled_ = disabled;
}

void HeadlessControls::set_busy(bool busy) { busy_ = busy; }

std::string HeadlessControls::interval_text() {
  check_window();
  return interval_;
}

void HeadlessControls::answer_dialog(Dialog dialog, std::optional<std::string> path) {
  answers_[index(dialog)].push_back(std::move(path));
}

void HeadlessControls::clear_dialog_answers() {
  answers_[0].clear();
  answers_[1].clear();
}

bool HeadlessControls::run_file_dialog(Dialog dialog) {
  check_window();  // the dialog opens with the control's file name
  const int i = index(dialog);
  // While a modal dialog is open the queued events of the other windows run.
  process_pending_events();
  if (answers_[i].empty()) return false;
  std::optional<std::string> answer = std::move(answers_[i].front());
  answers_[i].pop_front();
  if (!answer) return false;
  file_names_[i] = std::move(*answer);
  return true;
}

std::string HeadlessControls::dialog_file_name(Dialog dialog) {
  check_window();
  return file_names_[index(dialog)];
}

void HeadlessControls::show_information(const std::string& text) {
  if (on_information) on_information(text);
}

bool HeadlessControls::ask_question(const std::string& text) {
  if (on_question) on_question(text);
  // While the box is open the queued events of the other windows run.
  process_pending_events();
  if (question_answers_.empty()) return default_answer_;
  const bool yes = question_answers_.front();
  question_answers_.pop_front();
  return yes;
}

void HeadlessControls::frame_composed() {
  // Only a close request is taken here; nothing else runs.
  check_window();
}

}  // namespace veldrin
