// Procedure-call payloads of the interface: the item copier with the
// interface's byte order and the payload text converter.
#include <algorithm>
#include <cstring>
#include <string>

#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"
#include "zynbDfeNum.h"

// Copies payload items between buffers, reversing the bytes of each item when payloadOrder is
// non-zero, and turns text into 32-bit words packed one after another. The two functions share no
// state: words parsed from text are stored in host byte order, whatever payloadOrder says.
void zynbIFC::RpcCopy(void* dst, const void* src, unsigned long size, unsigned long count) {
  if (dst == nullptr || src == nullptr || size == 0) return;
  auto* to = static_cast<unsigned char*>(dst);
  const auto* from = static_cast<const unsigned char*>(src);
  for (unsigned long i = 0; i < count; ++i) {
    unsigned char* item = to + i * size;
    std::memmove(item, from + i * size, size);
    if (payloadOrder != 0) std::reverse(item, item + size);
  }
}

// Returns the number of bytes stored, 0 for null text or text of separators only, or -1 with err
// set.
int zynbIFC::Str2Payload(const char* text, unsigned char* out, unsigned int size, std::string& err) {
  if (text == nullptr) return 0;
  const std::string_view all(text);
  unsigned int used = 0;
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t start = all.find_first_not_of(" \t\r\n,", pos);
    if (start == std::string_view::npos) break;
    size_t end = all.find_first_of(" \t\r\n,", start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view item = all.substr(start, end - start);
    pos = end;
    uint32_t word = 0;
    if (!zynbDfe::ParseWord32(item, word)) {
      err = zynbFmt("invalid payload item <%.*s>", static_cast<int>(std::min<size_t>(item.size(), 64)),
                    item.data());
      return -1;
    }
    // used never exceeds size, so the unsigned subtraction cannot wrap. With size 10, two words
    // take 8 bytes and a third fails because 2 < 4; the words already stored stay in out.
    if (out == nullptr || size - used < sizeof(word)) {
      err = zynbFmt("payload text exceeds %u bytes", size);
      return -1;
    }
    std::memcpy(out + used, &word, sizeof(word));
    used += sizeof(word);
  }
  return static_cast<int>(used);
}
