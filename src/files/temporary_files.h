// The temporary files being written right now and the program's private folders, removed if a
// signal ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT and the others whose
// default action is to end it, faults aside) before they are renamed or removed. Only the writer
// of atomic_file.h and the scratch folder use this.
#pragma once

#include <signal.h>

namespace veldrin::files::detail {

// Blocks those signals on the calling thread for its lifetime, so that creating a file
// and registering it cannot be split by one of them.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Registers the file `name` in the folder open as `dir_fd` (which stays open until the file is
// unregistered). Returns a slot to unregister, or -1 when all slots are taken (the file is then
// not removed on a signal). The first registration installs the signal handlers; a signal that
// is ignored stays ignored, and a handler installed before is called after the clean-up.
int RegisterTemporary(int dir_fd, const char* name);
// The same for a folder, removed on such a signal with everything in it (no link followed).
int RegisterTemporaryFolder(int dir_fd, const char* name);
void UnregisterTemporary(int slot);

}  // namespace veldrin::files::detail
