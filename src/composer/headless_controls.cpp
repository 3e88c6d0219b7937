#include "composer/headless_controls.h"

#include <utility>

namespace veldrin {

HeadlessControls::HeadlessControls() = default;

HeadlessControls::~HeadlessControls() {
  if (pump_installed_) set_event_pump(nullptr);
}

void HeadlessControls::CheckWindow() const {
  if (window_gone_) throw WindowGone();
}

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

void HeadlessControls::set_busy(bool busy) {
  // There is no cursor to show; the changes are kept for whoever drives the handlers.
  if (busy == busy_) return;
  busy_ = busy;
  busy_changes_.push_back(busy);
}

std::string HeadlessControls::interval_text() {
  CheckWindow();
  return interval_;
}

void HeadlessControls::answer_dialog(Dialog dialog, std::optional<std::string> path) {
  answers_[Index(dialog)].push_back(std::move(path));
}

void HeadlessControls::clear_dialog_answers() {
  answers_[0].clear();
  answers_[1].clear();
}

bool HeadlessControls::run_file_dialog(Dialog dialog) {
  CheckWindow();  // the dialog opens with the control's file name
  const int i = Index(dialog);
  ++opened_[i];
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
  CheckWindow();
  return file_names_[Index(dialog)];
}

void HeadlessControls::show_information(const std::string& text) {
  messages_.push_back(text);
  if (on_information) on_information(text);
}

bool HeadlessControls::ask_question(const std::string& text) {
  questions_.push_back(text);
  if (on_question) on_question(text);
  // While the box is open the queued events of the other windows run.
  process_pending_events();
  if (question_answers_.empty()) return default_answer_;
  const bool yes = question_answers_.front();
  question_answers_.pop_front();
  return yes;
}

void HeadlessControls::process_pending_events() {
  ++event_rounds_;
  if (canvas_.RepaintPending()) canvas_.Repaint();
  // Events posted while these run wait for the next round, as messages posted during dispatch do.
  std::deque<std::function<void()>> now;
  now.swap(events_);
  for (auto& event : now) event();
}

void HeadlessControls::frame_composed() {
  // Only the close request is taken here; queued events wait.
  ++frames_shown_;
  if (on_frame_composed) on_frame_composed();
  CheckWindow();
}

void HeadlessControls::install_event_pump() {
  set_event_pump([this] { process_pending_events(); });
  pump_installed_ = true;
}

}  // namespace veldrin
