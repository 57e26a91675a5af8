// Text helpers of the module instruction-file loader.
#include <algorithm>
#include <charconv>
#include <system_error>

#include "zynbDfeNum.h"
#include "zynbModLoad.h"
#include "zynb/zynbStr.h"

namespace zynbModLoad {
namespace {

// A procedure payload larger than this is refused before anything is
// allocated: a file's size field must not decide how much memory we take.
constexpr uint32_t kMaxPayload = 1u << 20;

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Digits of `base` only, no sign, no blanks.
bool ParseDigits(std::string_view text, int base, long long max, long long& value) {
  if (text.empty()) return false;
  long long parsed = 0;
  // from_chars stops at the first character that is no digit of the base, so the end check is what
  // refuses a token with a tail such as "12x". The output is written on success alone; on failure
  // the caller's value stays as it was.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
  if (error != std::errc() || end != text.data() + text.size() || parsed < 0 || parsed > max) return false;
  value = parsed;
  return true;
}

// An unsigned 32-bit number: decimal (at most 10 digits) or 0x-hexadecimal.
bool ParseUnsigned(std::string_view text, uint32_t& value) {
  text = zynbStrTrimView(text);
  if (zynbDfe::ParseHex32(text, value)) return true;
  long long parsed = 0;
  // Ten digits are enough for 4294967295, the largest accepted value; a longer decimal is refused
  // even if its extra digits are leading zeros.
  if (text.size() > 10 || !ParseDigits(text, 10, 0xFFFFFFFFLL, parsed)) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

// A delay token's microseconds; false when the token is not a delay token.
// A delay token whose number does not parse gives 0 (ignored).
bool DelayToken(std::string_view token, long long& us) {
  constexpr long long kMaxDelayUs = 0x7FFFFFFFLL;
  int base = 0;
  if (StartsWith(token, "0dt")) base = 10;
  if (StartsWith(token, "0xt")) base = 16;
  // The base doubles as the match flag: 0 means neither prefix was found.
  if (base == 0) return false;
  long long parsed = 0;
  // "0dt250" gives 250 and "0xt10" gives 16. "0dtabc" gives 0 but still counts as a delay token,
  // so ParseRegisterLine carries on with the next token instead of ending the line there.
  us = ParseDigits(token.substr(3), base, kMaxDelayUs, parsed) ? parsed : 0;
  return true;
}

}  // namespace

// Expects a line without leading blanks, since the tests look at its first characters. "CHAN"
// needs no blank after it, while "TASK" and "RPC" do: a bare "TASK" falls through to kRegister, as
// does anything unrecognised.
Kind KindOf(std::string_view line) {
  if (line.empty() || line.front() == '#') return Kind::kSkip;
  if (line.size() > 1 && StartsWith(line, "//")) return Kind::kSkip;
  if (StartsWith(line, "CHAN") || StartsWith(line, "chan")) return Kind::kChannelMap;
  if (StartsWith(line, "TASK ") || StartsWith(line, "task ")) return Kind::kTask;
  if (StartsWith(line, "RPC ") || StartsWith(line, "rpc ")) return Kind::kRpc;
  return Kind::kRegister;
}

RegisterLine ParseRegisterLine(std::string_view line) {
  RegisterLine out;
  bool first = true;
  size_t pos = 0;
  while (true) {
    pos = line.find_first_not_of(" \t\r\n", pos);
    if (pos == std::string_view::npos) break;
    // The last token has no blank behind it; min turns npos into the line's length.
    const size_t end = std::min(line.find_first_of(" \t\r\n", pos), line.size());
    const std::string_view token = line.substr(pos, end - pos);
    pos = end;
    long long us = 0;
    // Tested before the number parse, which would otherwise decide the fate of the token. A delay
    // that opens the line goes to preDelayUs, one at any later place to postDelayUs: with "0dt50",
    // a number and "0dt100" the results are 50 before and 100 after. A further late delay
    // overwrites the previous one.
    if (DelayToken(token, us)) {
      (first ? out.preDelayUs : out.postDelayUs) = us;
      first = false;
      continue;
    }
    first = false;
    uint32_t word = 0;
    // Ending here is no error: the numbers gathered so far stand, and the rest of the line, delay
    // tokens included, is not looked at.
    if (token.size() > kMaxToken || !zynbDfe::ParseWord32(token, word)) break;
    // Tested before the push, so exactly 512 numbers pass; the 513th sets tooMany and the first
    // 512 stay in the vector.
    if (out.numbers.size() == kMaxNumbers) {
      out.tooMany = true;
      break;
    }
    out.numbers.push_back(static_cast<int>(word));
  }
  return out;
}

ChannelMap ParseChannelMap(std::string_view line) {
  using Status = ChannelMap::Status;
  ChannelMap map;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    map.status = Status::kNoColon;
    return map;
  }
  uint32_t channel = 0;
  // Relies on KindOf having matched the four-character keyword: substr(4) throws on a shorter
  // line, and the colon has to lie behind the keyword for colon - 4 not to wrap. "CHAN 2: 2, 5, 6"
  // leaves "2" here.
  const std::string_view number = zynbStrTrimView(line.substr(4, colon - 4));
  long long parsed = 0;
  if (number.size() > 10 || !ParseDigits(number, 10, 0xFFFFFFFFLL, parsed)) {
    map.status = Status::kSyntax;
    return map;
  }
  channel = static_cast<uint32_t>(parsed);
  if (channel < 1 || channel > 4) {
    map.status = Status::kChannel;
    return map;
  }
  // Set before the list is read, so the kMapSyntax and kTooBig results carry the channel too; the
  // earlier failures leave it 0.
  map.channel = channel;
  std::string_view rest = line.substr(colon + 1);
  while (true) {
    const size_t comma = rest.find(',');
    uint32_t value = 0;
    // Without a further comma the count is npos, and substr takes the whole remainder as the last
    // entry.
    if (!ParseUnsigned(rest.substr(0, comma), value)) {
      map.status = Status::kMapSyntax;
      return map;
    }
    const size_t index = map.values.size();
    // The first value m caps how many may follow. "2, 5, 6" passes, as index 2 is not above 2; a
    // third entry would have index 3 and give kTooBig. A list shorter than m still returns kOk.
    // The vector, m included, holds at most kMaxNumbers values.
    if (index >= 1 && (index > map.values.front() || index >= kMaxNumbers)) {
      map.status = Status::kTooBig;
      return map;
    }
    map.values.push_back(value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return map;
}

int Str2Rpc(std::string_view text, RpcCall& call, std::string& err) {
  static constexpr const char* kWhat[4] = {"delay", "RPC channel", "procedure code", "payload size"};
  long long values[4] = {};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    // At the end of the text both searches give npos, which min turns into the length; the token
    // is then empty and reported as missing.
    pos = std::min(text.find_first_not_of(" \t", pos), text.size());
    const size_t end = std::min(text.find_first_of(" \t", pos), text.size());
    const std::string_view token = text.substr(pos, end - pos);
    uint32_t word = 0;
    if (token.empty()) {
      err = zynbFmt("missing %s", kWhat[i]);
      return -1;
    }
    if (token.size() > kMaxToken || !ParseUnsigned(token, word)) {
      err = zynbFmt("invalid %s <%s>", kWhat[i], zynbStrCut(token, kMaxToken).c_str());
      return -1;
    }
    values[i] = word;
    pos = end;
  }
  // The ranges are checked once all four numbers have parsed, and `call` is filled after the last
  // check, so a failure leaves it untouched.
  if (values[0] > 0x7FFFFFFFLL) {
    err = zynbFmt("delay %lld out of range", values[0]);
    return -1;
  }
  if (values[1] > 1) {
    err = zynbFmt("RPC channel %lld out of range (0 or 1)", values[1]);
    return -1;
  }
  if (values[3] > kMaxPayload) {
    err = zynbFmt("payload size %lld out of range (at most %u)", values[3], kMaxPayload);
    return -1;
  }
  // Skips the blanks after the size so that the result indexes whatever follows: "100 0 16 4 AB"
  // returns 11, the position of "A".
  pos = std::min(text.find_first_not_of(" \t", pos), text.size());
  call.delayUs = values[0];
  call.channel = static_cast<int>(values[1]);
  call.code = static_cast<uint32_t>(values[2]);
  call.size = static_cast<uint32_t>(values[3]);
  return static_cast<int>(pos);
}

}  // namespace zynbModLoad
