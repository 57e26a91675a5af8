// Procedure replies as text: the layouts by procedure code.
#include "zyndcsRpcText.h"
#include "zynb/zynbStr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace zyndcs_rpc {
namespace {

// Chooses a layout by procedure code and appends the reply's fields as text, with a hexadecimal
// dump for other codes. U32 and F32 fetch the fields and swap their bytes on request, and Names
// serves the three counted lists. A reply too short for its fixed layout adds nothing.
constexpr int kMonInfo = 0x20003;
constexpr int kChanCount = 0x20002;
constexpr int kMonThr = 0x20004;
constexpr int kBuildInfo = 5;
constexpr int kPorts = 0x50001;
constexpr int kSignals = 0x50002;
constexpr int kDacList = 0x60001;
constexpr size_t kMaxDump = 8000;

uint32_t U32(const unsigned char* at, int swap) {
  uint32_t w = 0;
  // Copied rather than cast, because a field may lie at an unaligned address.
  std::memcpy(&w, at, sizeof w);
  return swap != 0 ? __builtin_bswap32(w) : w;
}

double F32(const unsigned char* at, int swap) {
  // The bytes are swapped as an integer, before the bits are taken as a float.
  const uint32_t bits = U32(at, swap);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return static_cast<double>(value);
}

// The counted name lists: a count, then names of `size` bytes.
void Names(const unsigned char* b, size_t length, size_t size, const char* format, unsigned first, int swap,
           zynbReply& out) {
  if (length < 4) return;
  // The count in the reply is capped by the names that fit: 40 bytes with 16-byte names hold two,
  // even if the count says five.
  const size_t items = std::min<size_t>(U32(b, swap), (length - 4) / size);
  for (size_t i = 0; i < items; ++i) {
    if (i > 0) out.Append("\n");
    out.AppendPrintf(format, static_cast<unsigned>(i) + first, zynbStrField(b + 4 + i * size, size).c_str());
  }
}

}  // namespace

void OtherText(const unsigned char* b, size_t length, int code, int swap, zynbReply& out) {
  switch (code) {
    case kMonInfo:
      // The last field starts at offset 64 and takes four bytes, hence 68.
      if (length < 68) return;
      // The bracketed values are printed in the order of offsets 56, 48, 52 and 60, not in stored
      // order.
      out.AppendPrintf("%s: %.6f %s [%.6f, %.6f, %.6f, %.6f] (flags=0x%08x)", zynbStrField(b, 32).c_str(),
                       F32(b + 40, swap), zynbStrField(b + 32, 8).c_str(), F32(b + 56, swap), F32(b + 48, swap),
                       F32(b + 52, swap), F32(b + 60, swap), U32(b + 64, swap));
      return;
    case kChanCount:
      if (length >= 4) out.AppendPrintf("%u", U32(b, swap));
      return;
    case kMonThr:
      if (length < 24) return;
      // The same reordering as for the monitor information, here with offsets 12, 4, 8 and 16.
      out.AppendPrintf("%u: [%.6f, %.6f, %.6f, %.6f] (flags=0x%08x)", U32(b, swap), F32(b + 12, swap), F32(b + 4, swap),
                       F32(b + 8, swap), F32(b + 16, swap), U32(b + 20, swap));
      return;
    case kBuildInfo: {
      // NUL-separated lines; two NULs in a row end the text.
      const size_t end = length > 0 ? std::min(length - 1, kMaxDump) : 0;
      std::string text;
      // The range stops one byte before the end of the reply, so its last byte is not shown, and
      // 8000 bytes are the limit.
      for (size_t i = 0; i < end; ++i) {
        if (b[i] == 0) {
          if (i + 1 < end && b[i + 1] == 0) break;
          text += '\n';
        } else {
          text += static_cast<char>(b[i]);
        }
      }
      out.Append(text);
      return;
    }
    case kPorts:
      Names(b, length, 16, "MON%u: %s", 1, swap, out);
      return;
    case kSignals:
      Names(b, length, 16, "%u: %s", 0, swap, out);
      return;
    case kDacList:
      Names(b, length, 32, "%u: %s", 0, swap, out);
      return;
    default: {
      const size_t n = std::min(length, kMaxDump);
      for (size_t i = 0; i < n; ++i) {
        out.AppendPrintf("%02x ", b[i]);
        // Rows hold four bytes, and a shorter last row is closed too: six bytes give rows of four
        // and two.
        if ((i + 1) % 4 == 0 || i + 1 == n) out.Append("\n");
      }
      return;
    }
  }
}

}  // namespace zyndcs_rpc
