// No fuzz target may start a program: every target links this file, whose
// vfork, posix_spawn and posix_spawnp stand in for the C library's and stop
// the run (naming the program where the call does), with the stack of the
// call that tried. The system's code starts its programs only through
// zynbSpawn (zynb/zynbExec.h), which starts every child with vfork, so the
// promise "no input starts a program" is checked where it would be broken,
// not read from an error text that quotes names the input chose (a refused
// script's text may be cut, or a file name may read like a start failure).
//
// Definitions in the executable take the place of the sanitizer's weak
// interceptors and of the shared C library's symbols for every shared
// library of the target. The C library's own system() and popen() reach
// the spawn through internal names and are left alone: libFuzzer runs its
// helper commands (-minimize_crash, -fork) with them.
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "zynFuzzCheck.h"

namespace zyn_fuzz_no_spawn {

[[noreturn]] void Started(const char* how, const char* program) {
  ZYN_FUZZ_FAIL(std::string("a fuzzed input started a program (") + how + (program != nullptr ? " " : "") +
                (program != nullptr ? program : "") + ")");
}

}  // namespace zyn_fuzz_no_spawn

// zynbSpawn's start: the stack names the program's start that tried.
extern "C" pid_t vfork() noexcept { zyn_fuzz_no_spawn::Started("vfork", nullptr); }

extern "C" int posix_spawn(pid_t*, const char* path, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                           char* const[], char* const[]) {
  zyn_fuzz_no_spawn::Started("posix_spawn", path);
}

extern "C" int posix_spawnp(pid_t*, const char* file, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const[], char* const[]) {
  zyn_fuzz_no_spawn::Started("posix_spawnp", file);
}
