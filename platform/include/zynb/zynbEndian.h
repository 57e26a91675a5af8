// Byte order of the host.
#pragma once

#include <bit>

// 1 on a big-endian host, 0 on a little-endian one.
inline int zynbEndian() { return std::endian::native == std::endian::big ? 1 : 0; }
