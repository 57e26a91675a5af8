// Calibration-buffer uploads, sent in chunks.
#include <algorithm>

#include "zynpp/zynppInt.h"
#include "zynppCall.h"

using zynpp::detail::Call;
using zynpp::detail::Fail;
using zynpp::wire::Op;
using zynpp::wire::Writer;

int zynppUploadBuf(int fd, const void* data, int id, int size, int chunk, std::string& text) {
  std::vector<std::uint8_t> reply;
  // Null data becomes one request with total 0, offset 0 and no bytes; size and chunk are not
  // looked at.
  if (data == nullptr) {
    Writer request(Op::kUpload);
    request.I32(id).U32(0).U32(0).Text({});
    return Call(fd, request, reply, text);
  }
  if (size <= 0) return Fail(text, 1, "invalid upload size " + std::to_string(size));
  if (chunk <= 0) return Fail(text, 1, "invalid upload chunk size " + std::to_string(chunk));
  const auto step = std::min<std::uint32_t>(static_cast<std::uint32_t>(chunk), zynpp::wire::kMaxChunk);
  const auto* bytes = static_cast<const char*>(data);
  const auto total = static_cast<std::uint32_t>(size);
  // Each request repeats the total and gives its own offset: 10 bytes in steps of 4 go out as 4 at
  // 0, 4 at 4 and 2 at 8. Total and step both come from positive ints, so offset + step cannot
  // wrap around 32 bits.
  for (std::uint32_t offset = 0; offset < total; offset += step) {
    const std::uint32_t n = std::min(step, total - offset);
    Writer request(Op::kUpload);
    request.I32(id).U32(total).U32(offset).Text(std::string_view(bytes + offset, n));
    const int rc = Call(fd, request, reply, text);
    // The first failure ends the upload; chunks already sent are not taken back here.
    if (rc != 0) return rc;
  }
  return 0;
}

int zynppMemSync(int fd, int id, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kMemSync);
  request.I32(id);
  return Call(fd, request, reply, text);
}
