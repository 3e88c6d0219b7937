/*
 * Gives the questions the names the page knows them by, answers each file dialog once with the
 * name the worker supplied, and stops a call with a thrown QuestionPending when a question has no
 * answer. Take and PutBack copy out and restore everything the page can see, so that a call
 * stopped by a question leaves no trace.
 */
#include "browser/browser_controls.h"

#include <utility>

namespace veldrin::browser {

namespace {

struct NamedQuestion {
  Controls::Question question;
  const char* name;
};

// One table serves both directions. A question left out of it gets "" from QuestionName and can
// never be named in the answers, so every call that asks it stops.
constexpr NamedQuestion kQuestions[] = {
    {Controls::Question::NoQrPicture, "NoQrPicture"},
    {Controls::Question::ReplaceFile, "ReplaceFile"},
    {Controls::Question::CropToCode, "CropToCode"},
    {Controls::Question::RemoveOwnStyle, "RemoveOwnStyle"},
    {Controls::Question::RemoveDamagedStyles, "RemoveDamagedStyles"},
};

}  // namespace

const char* QuestionName(Controls::Question question) {
  for (const NamedQuestion& q : kQuestions)
    if (q.question == question) return q.name;
  return "";
}

std::optional<Controls::Question> QuestionNamed(const std::string& name) {
  for (const NamedQuestion& q : kQuestions)
    if (name == q.name) return q.question;
  return std::nullopt;
}

bool BrowserControls::RunFileDialog(Dialog dialog) {
  std::optional<std::string>& supplied = supplied_[index(dialog)];
  // A supplied name is used once. It is moved into file_names_ and then reset, so a second opening
  // in the same call finds nothing and is cancelled.
  if (!supplied) return false;
  file_names_[index(dialog)] = std::move(*supplied);
  supplied.reset();
  return true;
}

bool BrowserControls::Answer(Question question, const std::string& text, bool yes_by_default) {
  const auto found = answers_.find(question);
  if (found != answers_.end()) return found->second;
  // The throw unwinds the handler out of the whole call; Core::Run catches it and puts the state
  // back.
  throw QuestionPending{question, text, yes_by_default};
}

BrowserControls::Snapshot BrowserControls::Take() const {
  return Snapshot{selection_, size_caption_, tooltip_, interval_, generate_disabled_, busy_,
                  {file_names_[0], file_names_[1]}, canvas_, messages_.size()};
}

// Messages are only cut back to the count taken at the snapshot, never added, so those recorded
// before the snapshot survive.
void BrowserControls::PutBack(Snapshot snapshot) {
  selection_ = snapshot.selection;
  size_caption_ = std::move(snapshot.size_caption);
  tooltip_ = std::move(snapshot.tooltip);
  interval_ = std::move(snapshot.interval);
  generate_disabled_ = snapshot.generate_disabled;
  busy_ = snapshot.busy;
  file_names_[0] = std::move(snapshot.file_names[0]);
  file_names_[1] = std::move(snapshot.file_names[1]);
  canvas_ = std::move(snapshot.canvas);
  // What was said before the question is said again when the call is made with the answer.
  if (messages_.size() > snapshot.messages) messages_.resize(snapshot.messages);
}

}  // namespace veldrin::browser
