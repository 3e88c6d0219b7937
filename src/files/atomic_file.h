// The one way this program writes a file: the file is either replaced whole or left as it was.
//
// The bytes go to a temporary file with a random name beside the target (".NAME.XXXXXXXX",
// created exclusively; a long NAME is shortened so that the temporary name stays within the
// file-name limit). Once complete it is flushed to disk and renamed over the target.
//
// - A symbolic link named as the target is followed, so the file it leads to is written and the
//   link stays a link, but only where the kernel's protected-symlinks rule would follow it: not
//   when the link lies in a sticky, world-writable folder (such as /tmp) and belongs neither to
//   this user nor to the folder's owner. Such a link is refused with a reason.
// - The new file gets the permission bits of the regular file it replaces, within 0777 (never
//   set-user-ID, set-group-ID or sticky); when the replaced file belongs to another user, no
//   more than this user's umask allows either. A file that did not exist is created the way
//   any program creates one (0666 less the umask, or the folder's default ACL). The process
//   umask is never changed.
// - A target that exists but is neither a regular file nor a folder (a device such as /dev/null,
//   a named pipe) is written in place: there is nothing to replace.
// - When no temporary file can be made beside an existing regular file that this user may write
//   (a writable file in a read-only folder), the bytes are collected in memory and written over
//   the file at Commit. Only then can a failure while writing leave the file changed.
// - While a temporary file exists it is removed if a signal ends the process (SIGINT, SIGTERM,
//   SIGHUP, SIGQUIT, SIGPIPE and the others whose default action ends it; not faults).
//
// POSIX only; the Linux file-name and allocation calls are used where available.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veldrin::files {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // an uncommitted file is abandoned
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Prepares to write `target`. False, with a reason in *error, when it cannot be written (no
  // such folder, a folder of that name, a refused link, no permission). Nothing is changed on
  // disk but the new temporary file.
  bool Open(const std::string& target, std::string* error);
  // Adds bytes; false once anything failed (Commit then reports it).
  bool Write(const void* data, std::size_t n);
  bool Write(std::span<const std::uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }
  // Puts the bytes in place. On failure the target is as it was (except after a failed write
  // in place, see above) and no temporary file is left.
  bool Commit(std::string* error);
  // Drops what was written; the target stays as it was.
  void Abandon();
  // The error number of the first call that failed since Open (0 while all is well).
  int error() const { return error_; }

  // For bytes that another writer puts in the temporary file (the GIF component, which writes
  // through a copy of this writer of its own): after Open, the temporary file's path, valid
  // whatever the target's folder is called ("/proc/self/fd/N/.name.XXXXXXXX"); empty when there
  // is no temporary file (a device or FIFO target, or a folder where none can be made).
  std::string temporary_path() const;
  // Once the other writer has put its file at temporary_path(): opens what is there (a regular
  // file of this user's, not a link) for reading and makes it the file that Commit puts in
  // place, with the permission bits Commit would have given. Returns that descriptor, which the
  // caller owns and which reads the written file whatever is done to any name later; -1 with a
  // reason in *error when nothing fit is there (Commit then fails; Abandon cleans up).
  int TakeWritten(std::string* error);

 private:
  enum class Mode { Closed, Replace, InPlace, Special };
  bool Flush();
  void Fail(int err);
  bool FinishReplace(std::string* error);
  bool FinishInPlace(std::string* error);

  Mode mode_ = Mode::Closed;
  int dir_fd_ = -1;          // the folder of the file being written
  std::string name_;         // its name in that folder
  std::string temp_;         // the temporary file's name in that folder (Replace)
  int temp_slot_ = -1;       // its entry among the files removed on a signal
  int fd_ = -1;
  bool set_mode_ = false;    // Replace: give the new file `mode_bits_`
  unsigned mode_bits_ = 0;
  int error_ = 0;            // the first failure's errno, 0 while all is well
  std::vector<std::uint8_t> buffer_;  // pending bytes (Replace, Special) or all bytes (InPlace)
};

// Writes `bytes` as the whole content of `path` through AtomicFile.
bool WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error);

// True when `path` names a symbolic link that AtomicFile refuses to follow (to explain a failure).
bool IsRefusedLink(const std::string& path);

// True when the file system that holds the folder `folder` has no block left that this process
// may use (root may use the blocks reserved for it), to explain a failure.
bool NoRoomLeft(const std::string& folder);

}  // namespace veldrin::files
