// A binary answer's memory file: exactly its bytes, and sealed so that a
// mapping of it can neither change nor be cut short.
#include "shell/sealed_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using shell::kSealPiece;
using shell::sealed_memfd;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131) ^ (i >> 12));
  return v;
}

TEST(SealedMemfd, HoldsExactlyTheBytesAndRefusesEveryChange) {
  // Empty, under one piece, and several pieces with a ragged end: the
  // buffer is given back as it is written, never before.
  for (size_t size : {size_t{0}, size_t{4097}, 3 * kSealPiece + 12345}) {
    SCOPED_TRACE(size);
    const auto expected = pattern(size);
    auto fd = sealed_memfd(expected);
    ASSERT_TRUE(fd) << fd.error();
    struct stat st {};
    ASSERT_EQ(fstat(*fd, &st), 0);
    ASSERT_EQ(static_cast<size_t>(st.st_size), size);
    const int seals = fcntl(*fd, F_GET_SEALS);
    for (int seal : {F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_WRITE, F_SEAL_SEAL}) EXPECT_TRUE(seals & seal) << seal;

    if (size > 0) {
      // What the page's process maps; a writable shared mapping is refused.
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, *fd, 0);
      ASSERT_NE(map, MAP_FAILED);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), static_cast<const uint8_t*>(map)));
      munmap(map, size);
      EXPECT_EQ(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0), MAP_FAILED);
    }
    const uint8_t more = 1;
    EXPECT_EQ(pwrite(*fd, &more, 1, 0), -1);
    EXPECT_NE(ftruncate(*fd, static_cast<off_t>(size) + 1), 0);
    if (size > 0) {
      EXPECT_NE(ftruncate(*fd, 0), 0);
    }
    EXPECT_NE(fcntl(*fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0);
    close(*fd);
  }
}

}  // namespace
