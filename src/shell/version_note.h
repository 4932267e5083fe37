#pragma once
// An executable names its own version in an ELF note (owner "TallyFern",
// type 1, the version as NUL-terminated text), so the updater can tell which
// version a file on disk is without running it: an update is never put over
// a newer build that was installed since the running one started.
#include <optional>
#include <string>

// Puts the note into the executable; VERSION is a string literal. Use once,
// at namespace scope, in the file that carries the program's version.
#define SHELL_VERSION_NOTE(VERSION)                           \
  __asm__(".pushsection .note.tallyfern.version,\"a\",%note\n" \
          ".balign 4\n"                                       \
          ".long 2f - 1f\n"                                   \
          ".long 4f - 3f\n"                                   \
          ".long 1\n"                                         \
          "1: .asciz \"TallyFern\"\n"                         \
          "2: .balign 4\n"                                    \
          "3: .asciz \"" VERSION "\"\n"                       \
          "4: .balign 4\n"                                    \
          ".popsection\n")

namespace shell {

// The version the executable at `path` names in its note; none when the file
// cannot be read, is not an ELF program of this machine's kind or has no
// such note.
std::optional<std::string> read_version_note(const std::string& path);

}  // namespace shell
