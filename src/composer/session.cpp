/*
 * Builds a Session in two steps. A factory gets the component, either loaded from the program
 * directory or linked in. Only once the component exists does Open create the shared state and
 * then the sink that refers to both. Abandon takes the sink and the component down by hand.
 */
#include "composer/session.h"

#include <cfenv>

#include "composer/style_catalogue.h"

namespace veldrin {

std::unique_ptr<Session> Session::Start(const std::optional<std::string>& program_dir,
                                        const std::function<void()>& notice,
                                        GifComponent::LoadError* error) {
  // This stays FileMissing when no directory is known, so *error reports that case as a missing
  // component.
  GifComponent::LoadError load_error = GifComponent::LoadError::FileMissing;
  std::unique_ptr<Session> session(new Session);
  // Without its own directory the program would take the component and the style frames from
  // wherever it was started: nothing is loaded then.
  const std::string dir = program_dir ? ProgramDirectoryText(*program_dir) : std::string();
  if (program_dir) session->gif_ = GifComponent::Load(dir, &load_error, nullptr, notice);
  else if (notice) notice();
  if (error) *error = session->gif_ ? GifComponent::LoadError::None : load_error;
  if (!session->gif_) return nullptr;
  session->Open(dir);
  return session;
}

std::unique_ptr<Session> Session::StartLinked(const std::optional<std::string>& program_dir,
                                              GifComponent::Entry entry, GifComponent::LoadError* error) {
  GifComponent::LoadError load_error = GifComponent::LoadError::FileMissing;
  std::unique_ptr<Session> session(new Session);
  session->gif_ = GifComponent::Linked(entry, &load_error);
  if (error) *error = session->gif_ ? GifComponent::LoadError::None : load_error;
  if (!session->gif_) return nullptr;
  session->Open(program_dir ? ProgramDirectoryText(*program_dir) : std::string());
  return session;
}

void Session::Open(const std::string& dir) {
  // The default floating-point environment is set before the state is built, so everything after
  // runs under it.
  std::fesetenv(FE_DFL_ENV);
  state_.emplace(dir);
  // The sink refers to the component and to the state's records, so it is made after both.
  sink_.emplace(*gif_, state_->records);
}

void Session::Abandon() noexcept {
  // The sink goes first because it refers to the component that is shut down and unloaded next.
  sink_.reset();
  if (gif_) gif_->ShutDown();
  gif_.reset();
}

}  // namespace veldrin
