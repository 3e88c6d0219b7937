// Writing a file without ever leaving a half-written one: the bytes go to a temporary file
// beside the target, which replaces the target only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veldrin::gif {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file in the target's directory. False (and *error set) when that
  // directory cannot be written.
  bool Open(const std::string& target, std::string* error);
  bool Write(const void* data, std::size_t n);
  // Flushes, closes and renames over the target. On failure the target is untouched and the
  // temporary file is gone.
  bool Commit(std::string* error);
  void Abandon();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool failed_ = false;
  std::uint8_t buffer_[1 << 16];
  std::size_t used_ = 0;
  bool Flush();
};

}  // namespace veldrin::gif
