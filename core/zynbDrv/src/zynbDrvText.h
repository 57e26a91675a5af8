// Failure texts of the exported functions, made so that running out of
// memory never leaves a function by an exception.
//
// The functions are plain entry points for callers in C and C++: a failure
// is a result and a text, never an exception. A text is built in memory,
// and memory may run out just then. The short text kOutOfMemory takes its
// place; it is shorter than the room every std::string holds in itself (15
// characters with libstdc++, 22 with libc++), so giving it needs no memory
// and cannot fail.
#pragma once

#include <new>
#include <string>
#include <utility>

namespace zynbdrv {

inline constexpr const char* kOutOfMemory = "out of memory";

// `msg` = make(), or kOutOfMemory when the text cannot be had.
template <typename Make>
void SetText(std::string& msg, Make&& make) noexcept {
  try {
    msg = std::forward<Make>(make)();
  } catch (const std::bad_alloc&) {
    msg.assign(kOutOfMemory);
  }
}

// `msg` = a fixed text, or kOutOfMemory when even that cannot be had.
inline void SetText(std::string& msg, const char* text) noexcept {
  try {
    msg = text;
  } catch (const std::bad_alloc&) {
    msg.assign(kOutOfMemory);
  }
}

}  // namespace zynbdrv
