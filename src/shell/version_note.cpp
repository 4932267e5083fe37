#include "shell/version_note.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace shell {

namespace {

constexpr std::string_view kOwner{"TallyFern\0", 10};
constexpr uint32_t kVersionType = 1;
// Note segments hold a few small notes; anything larger is not ours to read.
constexpr size_t kMostNoteBytes = 64 * 1024;
constexpr size_t kMostHeaders = 256;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool read_at(int fd, void* out, size_t n, off_t at) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// Name and description each start on the segment's alignment (4 bytes, or
// 8 where GNU properties live), counted from the note's start.
std::optional<std::string> version_in(const std::vector<char>& notes, size_t alignment) {
  auto padded = [&](size_t n) { return (n + alignment - 1) & ~(alignment - 1); };
  size_t at = 0;
  while (at < notes.size() && notes.size() - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    std::memcpy(&note, notes.data() + at, sizeof note);
    if (note.n_namesz > notes.size() || note.n_descsz > notes.size()) return std::nullopt;
    size_t name = at + sizeof note;
    size_t desc = at + padded(sizeof note + note.n_namesz);
    size_t next = desc + padded(note.n_descsz);
    if (name + note.n_namesz > notes.size() || desc + note.n_descsz > notes.size()) return std::nullopt;
    if (note.n_type == kVersionType && std::string_view(notes.data() + name, note.n_namesz) == kOwner) {
      std::string_view version(notes.data() + desc, note.n_descsz);
      if (version.empty() || version.back() != '\0') return std::nullopt;
      version.remove_suffix(1);
      if (version.find('\0') != std::string_view::npos) return std::nullopt;
      return std::string(version);
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_version_note(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;

  ElfW(Ehdr) header;
  if (!read_at(file.fd, &header, sizeof header, 0)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != (__ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB) ||
      header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMostHeaders)
    return std::nullopt;

  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!segments.empty() &&
      !read_at(file.fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(header.e_phoff)))
    return std::nullopt;
  for (const auto& segment : segments) {
    if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > kMostNoteBytes) continue;
    std::vector<char> notes(segment.p_filesz);
    if (!read_at(file.fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset))) continue;
    if (auto version = version_in(notes, segment.p_align == 8 ? 8 : 4)) return version;
  }
  return std::nullopt;
}

}  // namespace shell
