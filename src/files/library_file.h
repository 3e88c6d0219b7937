// Checking a shared library file before it is mapped into the process.
//
// The dynamic loader maps every loadable segment of a file; a segment reaching past the end of
// the file (a truncated copy) is mapped all the same, and the first touch of the missing part
// kills the process with SIGBUS. So a library file is checked before it is loaded: a readable
// regular file (opened without blocking, so that a named pipe in its place cannot hold the
// program up), a shared object of this program's word size, byte order and machine, whose
// program headers and loadable and dynamic segments lie within the file.
//
// POSIX (ELF) only.
#pragma once

#include <string>

namespace veldrin::files {

// How much of the file must be there besides what the loader maps.
enum class LibraryExtent {
  // Only what the loader maps: a copy cut right after its last segment passes, although its
  // section header table (which the loader never reads) is missing.
  Mapped,
  // The whole file: also every other segment, the section header table and every section with
  // contents lie within the file.
  Whole,
};

// Checks the file at `path`. Returns an empty text when it may be loaded, otherwise why not
// ("not an ELF file", "truncated: a segment reaches past the end of the file", ...). *missing
// (when given) is set to true when there is no such file, false otherwise.
std::string CheckLibraryFile(const std::string& path, LibraryExtent extent, bool* missing = nullptr);

}  // namespace veldrin::files
