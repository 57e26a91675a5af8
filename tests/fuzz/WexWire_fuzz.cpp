// libFuzzer target for the display middleware's messages: the broker's
// requests and the frames of a display-data sample. The first byte picks
// what the rest is:
// - even: broker requests, one per line, frames separated by tabs, answered
//   in order by the broker's request handler against one stream table;
// - odd: a sample envelope (the second frame of a sample) whose metadata is
//   then decoded as 2-D image metadata, as a subscriber and the display
//   gateway do.
// Besides "no crash, no sanitizer report" it checks what the protocol
// promises: every answer is "OK" (with the announce endpoint for SUB) or
// "ERR" with a reason; a publication is in the table and announced, a
// withdrawal removes only the publisher's own entry; a decoded envelope or
// image header encodes back to exactly the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "WexBrokerProtocol.h"
#include "WexSampleWire.h"
#include "wex/WexEncDecImage2D.h"

namespace {

void Fail(int line, const std::string& why = "") {
  std::fprintf(stderr, "WexWire_fuzz: check at line %d failed %s\n", line, why.c_str());
  std::abort();
}
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))

constexpr const char* kAnnounce = "tcp://127.0.0.1:40000";

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    parts.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

void Requests(std::string_view text) {
  std::map<std::string, std::string> streams;
  for (const std::string& line : Split(text, '\n')) {
    // An empty line stands for a request without frames.
    const std::vector<std::string> request = line.empty() ? std::vector<std::string>{} : Split(line, '\t');
    const std::map<std::string, std::string> before = streams;
    const wex::detail::BrokerAnswer answer = wex::detail::AnswerRequest(streams, request, kAnnounce);
    Check(!answer.frames.empty());
    const std::string& verb = request.empty() ? std::string() : request[0];
    if (answer.frames[0] == wex::detail::kRefused) {
      Check(answer.frames.size() == 2 && !answer.frames[1].empty());
      Check(streams == before && !answer.changed);
      continue;
    }
    Check(answer.frames[0] == wex::detail::kOk);
    if (verb == wex::detail::kPublish) {
      Check(request.size() == 3 && answer.frames.size() == 1);
      Check(streams.count(request[1]) == 1 && streams[request[1]] == request[2]);
      Check(answer.changed && answer.stream == request[1]);
      Check(streams.size() == before.size() + (before.count(request[1]) == 0 ? 1 : 0));
    } else if (verb == wex::detail::kUnpublish) {
      Check(request.size() == 3 && answer.frames.size() == 1);
      const auto it = before.find(request[1]);
      const bool own = it != before.end() && it->second == request[2];
      Check(answer.changed == own);
      Check(own ? streams.count(request[1]) == 0 && streams.size() + 1 == before.size() : streams == before);
    } else {
      Check(verb == wex::detail::kSubscribe && request.size() == 2);
      Check(answer.frames.size() == 2 && answer.frames[1] == kAnnounce && streams == before);
    }
  }
}

void Image(const uint8_t* bytes, size_t size) {
  WexEncDecImage2D codec;
  if (codec.Decode(static_cast<int>(size), bytes) != 0) {
    Check(codec.get_meta_data_elements() == MetaDataElementsImage2D{});
    return;
  }
  WexEncDecImage2D again;
  again.Encode(codec.get_meta_data_elements());
  Check(again.get_meta_data() == std::vector<uint8_t>(bytes, bytes + size));
}

void Sample(const uint8_t* bytes, size_t size) {
  wex::detail::Envelope envelope;
  if (wex::detail::DecodeEnvelope(bytes, size, envelope)) {
    Check(envelope.meta >= bytes && envelope.meta + envelope.metaBytes == bytes + size);
    std::vector<uint8_t> encoded;
    wex::detail::EncodeEnvelope(encoded, envelope.topicId, envelope.channel, envelope.meta, envelope.metaBytes);
    Check(encoded == std::vector<uint8_t>(bytes, bytes + size));
    Image(envelope.meta, envelope.metaBytes);
  }
  Image(bytes, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    Requests(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    Sample(data + 1, size - 1);
  }
  return 0;
}
