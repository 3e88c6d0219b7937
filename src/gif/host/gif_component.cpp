#include "gif/host/gif_component.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veldrin {
namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(std::size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  return reinterpret_cast<void*>(LoadLibraryW(wide.c_str()));
}
void* Symbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void CloseLibrary(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
std::string LastError() { return "error " + std::to_string(GetLastError()); }
const char kSeparator = '\\';
#else
void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(void* lib, const char* name) { return dlsym(lib, name); }
void CloseLibrary(void* lib) { dlclose(lib); }
std::string LastError() {
  const char* e = dlerror();
  return e ? e : "";
}
const char kSeparator = '/';
#endif

#if !defined(_WIN32)
// The ELF machine this program was built for; 0 where it is not known here (not checked then).
constexpr int kNativeMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__i386__)
    EM_386;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__riscv)
    EM_RISCV;
#elif defined(__powerpc64__)
    EM_PPC64;
#else
    0;
#endif
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif

bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The loader maps every loadable segment of the file; a segment reaching past the end of the
// file (a truncated copy) is mapped all the same and the first touch of the missing part kills
// the process with SIGBUS. So the file is checked before it is loaded: a readable regular file,
// a shared object of this machine's class, byte order and machine, whose program headers and
// every loadable and dynamic segment lie within the file. An empty text means it may be loaded.
std::string CheckLibraryFile(const std::string& path, bool* missing) {
  *missing = false;
  // Non-blocking, so that a FIFO in the file's place cannot hold the program up.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *missing = err == ENOENT || err == ENOTDIR;
    return std::strerror(err);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  ElfW(Ehdr) header{};
  if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return "too short for an ELF header";
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  if (header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData)
    return "an ELF file of another word size or byte order";
  if (kNativeMachine != 0 && header.e_machine != kNativeMachine) return "an ELF file for another machine";
  if (header.e_type != ET_DYN) return "not a shared library";
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) return "no usable program headers";
  const std::uint64_t headers_size = std::uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
  if (header.e_phoff > size || headers_size > size - header.e_phoff)
    return "the program headers lie beyond the end of the file";
  bool any_load = false;
  for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) ph{};
    if (!ReadAt(fd, &ph, sizeof ph, header.e_phoff + i * sizeof ph))
      return "the program headers cannot be read";
    if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
    any_load = any_load || ph.p_type == PT_LOAD;
    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
      return "truncated: a segment reaches past the end of the file";
  }
  if (!any_load) return "no loadable segment";
  return {};
}
#endif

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
#if !defined(_WIN32)
  bool missing = false;
  if (std::string why = CheckLibraryFile(path, &missing); !why.empty())
    return fail(missing ? LoadError::FileMissing : LoadError::FileInvalid, path + ": " + why);
#endif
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
  const auto* info = static_cast<const std::uint8_t*>(get_new_inf());
  if (!info) return fail_loaded(LoadError::RecordInvalid, "GetNewInf gave no record");
  const gifabi::CommandRoutine* table = nullptr;
  std::memcpy(&table, info + gifabi::kInfoCommandTableOffset, sizeof table);
  if (!table) return fail_loaded(LoadError::RecordInvalid, "the record holds no command table");
  std::unique_ptr<GifComponent> component(new GifComponent());
  std::memcpy(component->commands_, table, sizeof component->commands_);
  // The program calls the five operations only; each must be there.
  for (int command = 0; command <= gifabi::kCmdSave; ++command)
    if (!component->commands_[command])
      return fail_loaded(LoadError::RecordInvalid, "command " + std::to_string(command) + " is missing");
  std::memcpy(&component->notify_, info + gifabi::kInfoNotifyOffset, sizeof component->notify_);
  component->handle_ = lib;
  component->Notify(gifabi::kNotifyStartup, reinterpret_cast<std::intptr_t>(&ServiceRoutine), 0);
  return component;
}

GifComponent::~GifComponent() {
  if (handle_) Notify(gifabi::kNotifyShutdown, 0, 0);
}

std::int32_t GifComponent::Notify(std::int32_t code, std::intptr_t p1, std::intptr_t p2) {
  if (!handle_) return 0;  // after code 6 nothing more is sent
  const std::int32_t result = notify_ ? notify_(code, p1, p2) : 0;
  if (code == gifabi::kNotifyShutdown) {
    CloseLibrary(handle_);
    handle_ = nullptr;
  }
  return result;
}

gifabi::ArgRecord GifComponent::Call(int command, gifabi::ArgRecord* args, std::int32_t count) {
  gifabi::ArgRecord result{0, 0, 0};
  if (handle_ && commands_[command]) commands_[command](&result, count, args);
  return result;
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
  // The byte set's memory form: dimension count 1, length, then the bytes.
  std::unique_ptr<std::uint8_t[]> set(new std::uint8_t[8 + frame.size()]);
  const std::uint32_t head[2] = {1, static_cast<std::uint32_t>(frame.size())};
  std::memcpy(set.get(), head, 8);
  if (!frame.empty()) std::memcpy(set.get() + 8, frame.data(), frame.size());
  gifabi::ArgRecord args[] = {gifabi::MakePointerArg(maker, gifabi::kTypeGifMaker),
                              gifabi::MakePointerArg(frame_info, gifabi::kTypeFrameInfo),
                              gifabi::ArgRecord{0, 0, gifabi::kTypeOmitted},
                              gifabi::MakePointerArg(set.get(), gifabi::kTypeByteSet)};
  const gifabi::ArgRecord r = Call(gifabi::kCmdAddFrame, args, 4);
  return r.type == gifabi::kTypeBool && r.low != 0;
}

bool GifComponent::Save(std::uint32_t* maker, const std::string& file_name) {
  gifabi::ArgRecord args[] = {gifabi::MakePointerArg(maker, gifabi::kTypeGifMaker),
                              gifabi::MakePointerArg(file_name.c_str(), gifabi::kTypeText)};
  const gifabi::ArgRecord r = Call(gifabi::kCmdSave, args, 2);
  return r.type == gifabi::kTypeBool && r.low != 0;
}

}  // namespace veldrin
