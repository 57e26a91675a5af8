// What the sources of the exposure receiver's frame handling share
// (zyndcsAcqRecvFrame.cpp, zyndcsAcqRecvDecide.cpp and
// zyndcsAcqRecvInfo.cpp): the frame type of queued frames and the text
// writer that keeps the per-frame texts' capacity.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zyndcs_recvframe {

inline constexpr uint32_t kTypeQueued = 0x400;     // a frame taken out of the process's queue

// Writes a printf text into `out` without giving up its capacity.
template <typename... Args>
void Format(std::string& out, const char* format, Args... args) {
  std::array<char, 128> text{};
  const int n = std::snprintf(text.data(), text.size(), format, args...);
  out.assign(text.data(), n > 0 ? std::min(static_cast<size_t>(n), text.size() - 1) : 0);
}

}  // namespace zyndcs_recvframe
