#include "shell/sealed_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace shell {

namespace {

std::unexpected<std::string> os_failure(const char* what) {
  return fail(std::string(what) + ": " + std::strerror(errno));
}

// The whole pages of [from, to) go back to the system; they read as zeros
// after, which is fine for bytes already copied out.
void give_back(uint8_t* from, uint8_t* to) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace

Result<int> sealed_memfd(std::vector<uint8_t> bytes) {
  int fd = memfd_create("tallyfern-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return os_failure("memfd_create");
  uint8_t* data = bytes.data();
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t piece = std::min(kSealPiece, bytes.size() - done);
    ssize_t n = ::write(fd, data + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto failure = os_failure("write to the answer's memory file");
      ::close(fd);
      return failure;
    }
    if (bytes.size() > kSealPiece) give_back(data + done, data + done + static_cast<size_t>(n));
    done += static_cast<size_t>(n);
  }
  std::vector<uint8_t>().swap(bytes);
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    auto failure = os_failure("seal the answer's memory file");
    ::close(fd);
    return failure;
  }
  return fd;
}

}  // namespace shell
