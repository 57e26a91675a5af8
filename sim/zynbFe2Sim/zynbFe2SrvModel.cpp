// The stand-in front-end server's module models: which module holds one,
// and the procedure calls they answer (payload bytes out of the request
// words and the reply back into words).
#include <algorithm>
#include <cstdio>

#include "zynbFe2Srv.h"

void zynbFE2SRV::SetModel(int module, std::unique_ptr<zynbFE2MODEL> model) {
  if (module < 0 || module > 255) return;
  const std::lock_guard<std::mutex> guard(lock_);
  models_[module] = std::move(model);
}

bool zynbFE2SRV::Model_(int module, int channel, int code, uint32_t size, std::vector<uint32_t>& payload,
                        uint32_t& replySize, uint32_t& status) {
  // The log line: the model's kind, the code and the request's first
  // payload words (long payloads, a snapshot buffer say, by their size).
  char text[96];
  std::string line;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = models_.find(module);
    if (it == models_.end() || !it->second) return false;
    // The announced size never reaches past the words that came.
    const size_t n = std::min<size_t>(size, 4 * payload.size());
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(payload[i / 4] >> (8 * (i % 4)));
    std::snprintf(text, sizeof(text), "%s module %d channel %d code 0x%08x payload", it->second->Kind().c_str(),
                  module, channel, static_cast<unsigned>(code));
    line = text;
    if (n <= 16) {
      for (size_t w = 0; w < (n + 3) / 4; ++w) {
        std::snprintf(text, sizeof(text), " %08x", payload[w]);
        line += text;
      }
    } else {
      line += " of " + std::to_string(n) + " bytes";
    }
    if (!it->second->Answer(channel, code, bytes, status)) return false;
    payload.assign((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i) payload[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    replySize = static_cast<uint32_t>(bytes.size());
  }
  std::snprintf(text, sizeof(text), " status 0x%08x", status);
  Note_(line + text);
  return true;
}
