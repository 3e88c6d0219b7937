// A private folder for the files the program makes only for its own use and removes when it is
// done with them: a pasted picture or a code made from text that the import reads as a file,
// standard input kept as a file, a GIF saved only to be copied to standard output.
//
// The folder is either one of its own, made on first use with mkdtemp (0700) and removed at the
// end with everything in it, or an existing folder that the caller has found to be private (this
// user's own, closed to others, no link), of which only the files handed out here are removed.
// New files are created exclusively and never through a link (O_CREAT | O_EXCL), mode 0600: a
// name that is taken is never written over. A folder of its own is also removed, with everything
// in it, when a signal ends the process (SIGTERM, SIGINT, SIGHUP, SIGPIPE and the others whose
// default action ends it; see temporary_files.h); one left by a crash or SIGKILL is removed by a
// later run through RemoveStale.
//
// POSIX only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veldrin::files {

class ScratchFolder {
 public:
  // A folder of its own, made on first use as `parent`/`prefix`XXXXXX. With an empty `parent`,
  // the system's temporary folder (std::filesystem::temp_directory_path: TMPDIR, else /tmp).
  static ScratchFolder MadeIn(std::string parent, std::string prefix);
  // The existing folder `folder`, which the caller has checked; it stays at the end.
  static ScratchFolder Existing(std::string folder);

  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Removes the files handed out, then a folder it made with whatever is left in it.
  ~ScratchFolder();

  // Makes the folder now if it is one of its own not made yet (a failure is tried again at the
  // next use). False with the reason in *error when it cannot be made.
  bool Make(std::string* error);
  // The folder; empty while a folder of its own is not made yet.
  const std::string& path() const { return path_; }

  // Writes `bytes` as a new file `name` in the folder (made first if need be) and returns its
  // full path. "XXXXXX" in `name` (the last one) is replaced by six random letters and digits,
  // tried again while the name is taken; any other name that is taken is refused. Empty, with
  // the reason in *error and no file left, when the file cannot be written whole.
  std::string Write(const std::string& name, std::span<const std::uint8_t> bytes, std::string* error);
  // The full path of `name` in the folder (made first if need be), for a file that another
  // writer puts there; removed at the end as the files written here are. Empty, with the reason
  // in *error, when the folder cannot be made.
  std::string PathFor(const std::string& name, std::string* error);

  // Gives the folder and its files up, for a folder that was moved elsewhere or is to stay:
  // nothing is removed at the end.
  void Release();

  // Removes the folders of `prefix`XXXXXX naming in `parent` (empty: the system's temporary
  // folder) that this user owns, that are no links and that were last changed more than
  // `max_age_seconds` ago: folders of its own that a run ended by SIGKILL or a crash could not
  // remove. Returns how many were removed.
  static int RemoveStale(std::string parent, const std::string& prefix, long long max_age_seconds);

  // The full paths handed out so far, in order.
  const std::vector<std::string>& files() const { return files_; }

 private:
  ScratchFolder(std::string folder, std::string prefix, bool own);
  void RemoveAll();
  void ForgetOnSignal();

  std::string parent_;   // a folder of its own: where it is made
  std::string prefix_;   // and the start of its name
  std::string path_;
  bool own_ = false;     // made here, removed at the end
  std::vector<std::string> files_;
  int parent_fd_ = -1;   // a folder of its own, while made: its parent, open
  int signal_slot_ = -1; // and its entry among what a signal removes
};

}  // namespace veldrin::files
