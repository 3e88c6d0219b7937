#include "files/temporary_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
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

// Async-signal-safe throughout: atomics, unlinkat, sigaction and raise.
void OnTerminationSignal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  for (Slot& slot : g_slots)
    if (slot.state.load(std::memory_order_acquire) == kReady) ::unlinkat(slot.dir_fd, slot.name, 0);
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

int RegisterTemporary(int dir_fd, const char* name) {
  std::call_once(g_install_once, InstallHandlers);
  const std::size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    g_slots[i].dir_fd = dir_fd;
    std::memcpy(g_slots[i].name, name, length + 1);
    g_slots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace veldrin::files::detail
