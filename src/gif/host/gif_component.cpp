#include "gif/host/gif_component.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/atomic_file.h"

#include <cstring>
#include <filesystem>

#include <dlfcn.h>

#include "files/library_file.h"

namespace veldrin {
namespace {

void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(void* lib, const char* name) { return dlsym(lib, name); }
void CloseLibrary(void* lib) { dlclose(lib); }
std::string LastError() {
  const char* e = dlerror();
  return e ? e : "";
}
const char kSeparator = '/';

// The program's service routine for components. This program offers no services.
std::int32_t VELDRIN_STDCALL ServiceRoutine(std::int32_t, std::intptr_t, std::intptr_t) { return 0; }

}  // namespace

std::string GifComponent::LibraryPath(const std::string& program_dir) {
  // Always a full path, so that the library search (LD_LIBRARY_PATH, the system's folders, the
  // current directory) never takes part.
  std::string path = program_dir;
  if (path.empty() || path.back() != kSeparator) path += kSeparator;
  path += "gif89a.fne";
  if (!std::filesystem::path(path).is_absolute()) return {};
  return path;
}

std::unique_ptr<GifComponent> GifComponent::Load(const std::string& program_dir, LoadError* error,
                                                 std::string* detail,
                                                 const std::function<void()>& notice) {
  if (error) *error = LoadError::None;
  auto fail = [&](LoadError why, std::string text) -> std::unique_ptr<GifComponent> {
    if (error) *error = why;
    if (detail) *detail = std::move(text);
    if (notice) notice();
    return nullptr;
  };
  const std::string path = LibraryPath(program_dir);
  if (path.empty()) return fail(LoadError::FileMissing, "the program directory is not known");
  // Only what the loader maps must be there: a copy of the component cut right after its last
  // loadable segment holds all of its code and data and is loaded (the section header table it
  // lacks is never read by the loader).
  bool missing = false;
  if (std::string why = files::CheckLibraryFile(path, files::LibraryExtent::Mapped, &missing);
      !why.empty())
    return fail(missing ? LoadError::FileMissing : LoadError::FileInvalid, path + ": " + why);
  void* lib = OpenLibrary(path);
  if (!lib) return fail(LoadError::FileMissing, LastError());
  // From here a failure shows the notice while the library is loaded, then frees it.
  auto fail_loaded = [&](LoadError why, std::string text) {
    fail(why, std::move(text));
    CloseLibrary(lib);
    return nullptr;
  };
  auto get_new_inf = reinterpret_cast<gifabi::GetNewInfRoutine>(Symbol(lib, "GetNewInf"));
  if (!get_new_inf) return fail_loaded(LoadError::EntryPointMissing, LastError());
  LoadError why = LoadError::None;
  std::string text;
  std::unique_ptr<GifComponent> component = FromEntry(get_new_inf, &why, &text);
  if (!component) return fail_loaded(why, text);
  component->handle_ = lib;
  component->Notify(gifabi::kNotifyStartup, reinterpret_cast<std::intptr_t>(&ServiceRoutine), 0);
  return component;
}

std::unique_ptr<GifComponent> GifComponent::Linked(gifabi::GetNewInfRoutine get_new_inf, LoadError* error) {
  LoadError why = LoadError::None;
  std::string text;
  std::unique_ptr<GifComponent> component = get_new_inf ? FromEntry(get_new_inf, &why, &text) : nullptr;
  if (!get_new_inf) why = LoadError::EntryPointMissing;
  if (error) *error = component ? LoadError::None : why;
  if (!component) return nullptr;
  component->linked_ = true;
  component->Notify(gifabi::kNotifyStartup, reinterpret_cast<std::intptr_t>(&ServiceRoutine), 0);
  return component;
}

std::unique_ptr<GifComponent> GifComponent::FromEntry(gifabi::GetNewInfRoutine get_new_inf, LoadError* why,
                                                      std::string* text) {
  const auto fail = [&](std::string reason) -> std::unique_ptr<GifComponent> {
    *why = LoadError::RecordInvalid;
    *text = std::move(reason);
    return nullptr;
  };
  const auto* info = static_cast<const std::uint8_t*>(get_new_inf());
  if (!info) return fail("GetNewInf gave no record");
  const gifabi::CommandRoutine* table = nullptr;
  std::memcpy(&table, info + gifabi::kInfoCommandTableOffset, sizeof table);
  if (!table) return fail("the record holds no command table");
  std::unique_ptr<GifComponent> component(new GifComponent());
  std::memcpy(component->commands_, table, sizeof component->commands_);
  // The program calls the five operations only; each must be there.
  for (int command = 0; command <= gifabi::kCmdSave; ++command)
    if (!component->commands_[command]) return fail("command " + std::to_string(command) + " is missing");
  std::memcpy(&component->notify_, info + gifabi::kInfoNotifyOffset, sizeof component->notify_);
  return component;
}

GifComponent::~GifComponent() {
  if (loaded()) Notify(gifabi::kNotifyShutdown, 0, 0);
}

std::int32_t GifComponent::Notify(std::int32_t code, std::intptr_t p1, std::intptr_t p2) {
  if (!loaded()) return 0;  // after code 6 nothing more is sent
  const std::int32_t result = notify_ ? notify_(code, p1, p2) : 0;
  if (code == gifabi::kNotifyShutdown) {
    if (handle_) CloseLibrary(handle_);
    handle_ = nullptr;
    linked_ = false;
  }
  return result;
}

gifabi::ArgRecord GifComponent::Call(int command, gifabi::ArgRecord* args, std::int32_t count) {
  gifabi::ArgRecord result{0, 0, 0};
  if (loaded() && commands_[command]) commands_[command](&result, count, args);
  return result;
}

void GifComponent::ShutDown() { Notify(gifabi::kNotifyShutdown, 0, 0); }

void GifComponent::PrepareA(GifRecords& records) { PrepareA(records.gif_maker); }
void GifComponent::PrepareB(GifRecords& records) { PrepareB(records.gif_maker); }
void GifComponent::Begin(GifRecords& records) { Begin(records.gif_maker, records.animation_info); }
bool GifComponent::AddFrameInPlace(GifRecords& records, std::vector<std::uint8_t>& set) {
  const gifabi::ArgRecord r = CallAddFrame(records.gif_maker, records.frame_info, set);
  return !(r.type == gifabi::kTypeBool && r.low == 0);
}
bool GifComponent::SaveKeepingFile(GifRecords& records, const std::string& file_name, int* written, int* failure) {
  return SaveKeepingFile(records.gif_maker, file_name, written, failure);
}

void GifComponent::PrepareA(std::uint32_t* maker) {
  gifabi::ArgRecord args[] = {gifabi::MakePointerArg(maker, gifabi::kTypeGifMaker)};
  Call(gifabi::kCmdPrepareA, args, 1);
}

void GifComponent::PrepareB(std::uint32_t* maker) {
  gifabi::ArgRecord args[] = {gifabi::MakePointerArg(maker, gifabi::kTypeGifMaker)};
  Call(gifabi::kCmdPrepareB, args, 1);
}

void GifComponent::Begin(std::uint32_t* maker, std::uint8_t* animation_info) {
  gifabi::ArgRecord args[] = {gifabi::MakePointerArg(maker, gifabi::kTypeGifMaker),
                              gifabi::MakePointerArg(animation_info, gifabi::kTypeAnimationInfo)};
  Call(gifabi::kCmdBegin, args, 2);
}

bool GifComponent::AddFrame(std::uint32_t* maker, std::uint8_t* frame_info,
                            std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> set(kFrameHeadroom + frame.size());
  if (!frame.empty()) std::memcpy(set.data() + kFrameHeadroom, frame.data(), frame.size());
  return AddFrameInPlace(maker, frame_info, set);
}

bool GifComponent::AddFrameInPlace(std::uint32_t* maker, std::uint8_t* frame_info,
                                   std::vector<std::uint8_t>& set) {
  const gifabi::ArgRecord r = CallAddFrame(maker, frame_info, set);
  return r.type == gifabi::kTypeBool && r.low != 0;
}

gifabi::ArgRecord GifComponent::CallAddFrame(std::uint32_t* maker, std::uint8_t* frame_info,
                                             std::vector<std::uint8_t>& set) {
  // The byte set's memory form: dimension count 1, length, then the bytes.
  if (set.size() < kFrameHeadroom) set.resize(kFrameHeadroom);
  const std::uint32_t dimensions = gifabi::kByteSetDimensions;
  const auto length = static_cast<std::uint32_t>(set.size() - kFrameHeadroom);
  std::memcpy(set.data() + gifabi::kByteSetDimensionsOffset, &dimensions, 4);
  std::memcpy(set.data() + gifabi::kByteSetLengthOffset, &length, 4);
  gifabi::ArgRecord args[] = {gifabi::MakePointerArg(maker, gifabi::kTypeGifMaker),
                              gifabi::MakePointerArg(frame_info, gifabi::kTypeFrameInfo),
                              gifabi::ArgRecord{0, 0, gifabi::kTypeOmitted},
                              gifabi::MakePointerArg(set.data(), gifabi::kTypeByteSet)};
  return Call(gifabi::kCmdAddFrame, args, 4);
}

bool GifComponent::Save(std::uint32_t* maker, const std::string& file_name) {
  gifabi::ArgRecord args[] = {gifabi::MakePointerArg(maker, gifabi::kTypeGifMaker),
                              gifabi::MakePointerArg(file_name.c_str(), gifabi::kTypeText)};
  const gifabi::ArgRecord r = Call(gifabi::kCmdSave, args, 2);
  return r.type == gifabi::kTypeBool && r.low != 0;
}

bool GifComponent::SaveKeepingFile(std::uint32_t* maker, const std::string& file_name, int* written, int* failure) {
  *written = -1;
  int error_number = 0;
  // The component's writer runs on this thread and fails with the error number of the call that
  // failed still set (its clean-up after a failure only makes calls that succeed).
  const auto save = [&](const std::string& path) {
    errno = 0;
    const bool ok = Save(maker, path);
    if (!ok) error_number = errno;
    return ok;
  };
  const auto done = [&](bool ok) {
    if (!ok && failure) *failure = error_number;
    return ok;
  };
  // A device or a FIFO is written in place by the component's writer; opening it here as well
  // would block on a FIFO, or hand its reader an end of file, before the component's turn.
  struct stat st {};
  if (::stat(file_name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return done(save(file_name));
  files::AtomicFile staged;
  std::string path;
  if (staged.Open(file_name, nullptr)) path = staged.temporary_path();
  if (path.empty()) {
    // Nothing to stage (or the name cannot be written at all, which the component's own
    // writer then says the same way).
    staged.Abandon();
    return done(save(file_name));
  }
  if (!save(path)) return done(false);  // `staged` removes its temporary file
  const int fd = staged.TakeWritten(nullptr);
  if (fd < 0) return done(false);
  if (!staged.Commit(nullptr)) {
    error_number = errno;
    ::close(fd);
    return done(false);
  }
#ifdef __EMSCRIPTEN__
  // Emscripten's node file system answers fstat by the name a descriptor was opened with, which
  // the rename took away: the file is opened again at its name, where it now is.
  struct stat by_fd {};
  if (::fstat(fd, &by_fd) != 0) {
    ::close(fd);
    *written = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    return true;
  }
#endif
  *written = fd;
  return true;
}

}  // namespace veldrin
