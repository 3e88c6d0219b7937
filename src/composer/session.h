// One run of the program, from loading the GIF component to shut-down. The window, the
// command-line tool and the benchmarks all start and end through it.
//
// Start-up: the component is loaded from the program directory (and told that the program
// starts), the floating-point environment is reset, then the shared state is created. Shut-down
// is the members' destruction order: the shared state is released first, then the component is
// told to release its data and is unloaded.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "composer/handlers.h"
#include "gif/host/gif_component.h"
#include "gif/host/gif_sink.h"

namespace veldrin {

// What the user is told when the component is missing or cannot be used.
inline constexpr const char* kComponentMissingText = "请把原版gif89a.fne放在运行程序目录下。";

class Session {
 public:
  // Starts a session for the program in `program_dir` (absolute). nullptr when the directory is
  // not known (nullopt) or the component cannot be loaded from it: `notice` is then called once
  // (while a library without a usable entry point is still loaded), *error says why.
  static std::unique_ptr<Session> Start(const std::optional<std::string>& program_dir,
                                        const std::function<void()>& notice,
                                        GifComponent::LoadError* error = nullptr);
  // The same with the component linked into the program (gif/component/linked.h) instead of
  // loaded from `program_dir`, which still holds the style frames: for a program that cannot load
  // libraries (the browser build).
  static std::unique_ptr<Session> StartLinked(const std::optional<std::string>& program_dir,
                                              GifComponent::Entry entry,
                                              GifComponent::LoadError* error = nullptr);
  ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SharedState& state() { return *state_; }
  GifComponent& gif() { return *gif_; }
  // The component with the shared state's records: what generation sends its animation to.
  GifSink& gif_sink() { return *sink_; }

  // The fatal path: the component is told to release its data and is unloaded now; the shared
  // state is left as it is (the process ends without releasing it).
  void Abandon() noexcept;

 private:
  Session() = default;
  // The shared state for `dir` and the sink over the component, once the component is there.
  void Open(const std::string& dir);

  std::unique_ptr<GifComponent> gif_;   // loaded first, unloaded last
  std::optional<SharedState> state_;    // created after the component, released before it
  std::optional<ComponentSink> sink_;   // refers to both: made last, released first
};

}  // namespace veldrin
