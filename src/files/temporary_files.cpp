#include "files/temporary_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#ifndef __EMSCRIPTEN__
#include <sys/syscall.h>
#endif
#include <unistd.h>

namespace veldrin::files::detail {
namespace {

// The handler reads the slots without locks: each slot is claimed, filled and only then marked
// ready, and it is marked free before it is reused.
static_assert(std::atomic<int>::is_always_lock_free);

enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  bool folder = false;  // a folder, removed with everything in it
  char name[NAME_MAX + 1] = {};
};

constexpr int kSlots = 64;
Slot g_slots[kSlots];

// Every signal whose default action ends the process and that is sent to it from outside or
// by the kernel for what it does (a closed terminal, a broken pipe, a file size or CPU limit,
// abort()). Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) are left to the default
// action and to sanitizers: the process state is not to be trusted then. Timer, profiling and
// I/O signals (SIGALRM, SIGVTALRM, SIGPROF, SIGIO) are left alone: the program never arms them,
// and the tools that do (profilers, fuzzers) handle them, where a handler of ours in between
// would make their interrupted calls fail.
constexpr int kSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGABRT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2,
    SIGXCPU, SIGXFSZ,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kSignalCount = static_cast<int>(sizeof kSignals / sizeof kSignals[0]);
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount] = {};
std::once_flag g_install_once;

int SignalIndex(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return 0;
}

// Folders nested deeper than this under a registered folder are left (the program's own folders
// hold files and at most a folder or two of them).
constexpr int kMaxFolderDepth = 8;
// Passes over a folder's entries: removing entries while they are listed may hide some from the
// listing, so it is listed again until it is seen empty.
constexpr int kMaxPasses = 16;
// Times a folder that is found not empty when it is removed is emptied again.
constexpr int kMaxAttempts = 64;

void RemoveTree(int parent_fd, const char* name, int depth);

// Removes what the open folder `fd` holds, listing it again until it is seen empty.
void EmptyFolder(int fd, int depth) {
  struct Entry {  // as getdents64 gives it
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buffer[2048];
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool any = false;
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
#ifdef __EMSCRIPTEN__
      // The browser build has no such system call, and no signal ends it: the handler that calls
      // this is never installed there.
      const long got = 0;
      (void)buffer;
#else
      const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
#endif
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
        at += entry->length;
        const char* n = entry->name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        any = true;
        if (entry->type == DT_DIR || (::unlinkat(fd, n, 0) != 0 && errno == EISDIR)) {
          if (depth < kMaxFolderDepth) RemoveTree(fd, n, depth + 1);
        }
      }
    }
    if (!any) return;
  }
}

// Removes the folder `name` in `parent_fd` and everything in it, without following any link.
// Async-signal-safe: openat, getdents64, unlinkat and close only, and no memory but the stack.
// Another thread may still be adding files while the handler runs on one thread: the folder is
// emptied again as long as removing it finds it not empty.
void RemoveTree(int parent_fd, const char* name, int depth) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    EmptyFolder(fd, depth);
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) break;
  }
  ::close(fd);
}

// Async-signal-safe throughout: atomics, openat, getdents64, unlinkat, close, sigaction and raise.
void OnTerminationSignal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != kReady) continue;
    if (slot.folder)
      RemoveTree(slot.dir_fd, slot.name, 0);
    else
      ::unlinkat(slot.dir_fd, slot.name, 0);
  }
  const struct sigaction& previous = g_previous[SignalIndex(sig)];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // The default action ends the process: restore it and send the signal again. It is blocked
    // while this handler runs and takes effect as soon as the handler returns.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
  errno = saved_errno;
}

void InstallHandlers() {
  for (int sig : kSignals) {
    struct sigaction current = {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    g_previous[SignalIndex(sig)] = current;
    struct sigaction mine = {};
    mine.sa_sigaction = OnTerminationSignal;
    mine.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&mine.sa_mask);
    for (int other : kSignals) sigaddset(&mine.sa_mask, other);
    g_installed[SignalIndex(sig)] = ::sigaction(sig, &mine, nullptr) == 0;
  }
}

// This code may live in a library that is unloaded (gif89a.fne): the handlers it installed are
// put back to what they were then, so that no signal reaches code that is gone.
struct RestoreHandlersAtUnload {
  ~RestoreHandlersAtUnload() {
    for (int sig : kSignals) {
      if (!g_installed[SignalIndex(sig)]) continue;
      struct sigaction current = {};
      if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
          current.sa_sigaction == OnTerminationSignal)
        ::sigaction(sig, &g_previous[SignalIndex(sig)], nullptr);
    }
  }
} g_restore_at_unload;

}  // namespace

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &saved_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

namespace {

int Register(int dir_fd, const char* name, bool folder) {
  std::call_once(g_install_once, InstallHandlers);
  const std::size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    g_slots[i].dir_fd = dir_fd;
    g_slots[i].folder = folder;
    std::memcpy(g_slots[i].name, name, length + 1);
    g_slots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

int RegisterTemporary(int dir_fd, const char* name) { return Register(dir_fd, name, false); }

int RegisterTemporaryFolder(int dir_fd, const char* name) { return Register(dir_fd, name, true); }

void UnregisterTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace veldrin::files::detail
