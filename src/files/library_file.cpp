/*
 * Opens a candidate library without blocking, makes sure it is a regular file, then reads its ELF
 * header and program header table with bounded reads. It compares word size, byte order, machine
 * and type with this build's own and checks each loaded and dynamic segment against the size that
 * fstat gives. With LibraryExtent::Whole it also checks every other non-null segment, the section
 * header table and each section with contents. The first failing check returns its reason; an
 * empty text means all passed.
 */
#include "files/library_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veldrin::files {
namespace {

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
// The word size is taken from the pointer size, so a 32-bit build accepts only ELFCLASS32 files.
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif

// Loops pread until `size` bytes are in, retrying on EINTR; an early end of file (pread returning
// 0) gives false. For example, asking for 64 bytes where only 40 remain reads 40, then gets 0 and
// fails.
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

// Reads a table of `count` entries at `offset` that the caller found to lie within the file.
template <typename Entry>
bool ReadTable(int fd, std::uint64_t offset, std::size_t count, std::vector<Entry>* table) {
  // The vector is sized first so that data() covers count * sizeof(Entry) bytes for ReadAt to
  // fill.
  table->assign(count, Entry{});
  return ReadAt(fd, table->data(), count * sizeof(Entry), offset);
}

}  // namespace

std::string CheckLibraryFile(const std::string& path, LibraryExtent extent, bool* missing) {
  // Reset first so that every later return leaves *missing false.
  if (missing) *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Only a missing name or a missing folder on the way counts as missing; EACCES and the like do
    // not.
    if (missing) *missing = err == ENOENT || err == ENOTDIR;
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
  // Compares the length with size - offset only once offset <= size holds, so offset + length
  // cannot overflow: with size 1000, offset 900 and length 200, 200 <= 100 fails.
  const auto fits = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  ElfW(Ehdr) header{};
  if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) return "too short for an ELF header";
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  if (header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData)
    return "an ELF file of another word size or byte order";
  if (kNativeMachine != 0 && header.e_machine != kNativeMachine) return "an ELF file for another machine";
  if (header.e_type != ET_DYN) return "not a shared library";
  // A table entry size other than the struct's own would be misread once the table is read as an
  // array of ElfW(Phdr).
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) return "no usable program headers";
  // The count is widened to 64 bits before multiplying by the entry size.
  if (!fits(header.e_phoff, std::uint64_t(header.e_phnum) * sizeof(ElfW(Phdr))))
    return "the program headers lie beyond the end of the file";
  std::vector<ElfW(Phdr)> segments;
  if (!ReadTable(fd, header.e_phoff, header.e_phnum, &segments))
    return "the program headers cannot be read";
  bool any_load = false;
  for (const ElfW(Phdr)& ph : segments) {
    const bool mapped = ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC;
    any_load = any_load || ph.p_type == PT_LOAD;
    // PT_LOAD and PT_DYNAMIC are always checked; under Whole every other type is checked too,
    // except PT_NULL.
    if (!mapped && (extent == LibraryExtent::Mapped || ph.p_type == PT_NULL)) continue;
    if (!fits(ph.p_offset, ph.p_filesz)) return "truncated: a segment reaches past the end of the file";
  }
  if (!any_load) return "no loadable segment";
  // A file with no section headers (e_shnum 0) has nothing more to check.
  if (extent == LibraryExtent::Mapped || header.e_shnum == 0) return {};

  if (header.e_shentsize != sizeof(ElfW(Shdr))) return "no usable section headers";
  if (!fits(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(ElfW(Shdr))))
    return "truncated: the section headers lie beyond the end of the file";
  std::vector<ElfW(Shdr)> sections;
  if (!ReadTable(fd, header.e_shoff, header.e_shnum, &sections))
    return "the section headers cannot be read";
  // SHT_NOBITS sections occupy no bytes in the file, so their size says nothing about truncation.
  for (const ElfW(Shdr)& sh : sections)
    if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL && !fits(sh.sh_offset, sh.sh_size))
      return "truncated: a section reaches past the end of the file";
  return {};
}

}  // namespace veldrin::files
