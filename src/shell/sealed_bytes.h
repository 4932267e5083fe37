#pragma once
// A binary answer handed to the web process as a file it maps, instead of
// a stream the app's main loop feeds chunk by chunk. Plain POSIX; any thread.
#include <cstdint>
#include <vector>

#include "common/result.h"

namespace shell {

// The bytes are written in pieces of this size, each given back to the
// system once written: the buffer and the file together never hold more
// than the answer and one piece.
inline constexpr size_t kSealPiece = size_t{1} << 20;

// A memory file holding `bytes`, sealed so that its size and contents can
// no longer change (a mapping of it never faults for a shrunk file). The
// buffer is used up (emptied, also on failure). The caller owns the
// descriptor.
Result<int> sealed_memfd(std::vector<uint8_t> bytes);

}  // namespace shell
