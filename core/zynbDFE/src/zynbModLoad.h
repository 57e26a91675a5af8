// Text helpers of the module instruction-file loader (not exported): the
// line kinds, register-line tokens, channel maps and procedure-call
// descriptions, each a pure function of its text so that the loader itself
// only sequences module and interface calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zynbModLoad {

// Longest line the loader accepts; a longer one is refused as a whole
// rather than split, since its tail would run as a separate instruction.
constexpr size_t kMaxLine = 2047;
// Longest register-line token and most numbers in a register line or a
// channel map.
constexpr size_t kMaxToken = 63;
constexpr size_t kMaxNumbers = 512;

enum class Kind { kSkip, kChannelMap, kTask, kRpc, kRegister };

// The kind of a cleaned line: empty, "#" and "//" lines are skipped; the
// keywords "CHAN", "TASK ", "RPC " match in all capitals or all small letters.
Kind KindOf(std::string_view line);

// A register line: numbers up to the first token that is not one, with the
// delays of "0dt<decimal>" / "0xt<hex>" tokens (microseconds; 0 = none).
struct RegisterLine {
  std::vector<int> numbers;
  long long preDelayUs = 0;
  long long postDelayUs = 0;
  bool tooMany = false;  // more than kMaxNumbers numbers
};
RegisterLine ParseRegisterLine(std::string_view line);

// A channel map line after cleanup.
struct ChannelMap {
  enum class Status { kOk, kNoColon, kSyntax, kChannel, kMapSyntax, kTooBig } status = Status::kOk;
  unsigned channel = 0;           // 1..4
  std::vector<uint32_t> values;   // m, e1, ..., ek
};
ChannelMap ParseChannelMap(std::string_view line);

// A procedure-call description: four numbers (delay in microseconds, RPC
// channel, procedure code, payload size in bytes) at the start of `text`,
// separated by white space. Returns the number of characters consumed
// (including the blanks after the size), or -1 with the reason in `err`.
struct RpcCall {
  long long delayUs = 0;
  int channel = 0;
  uint32_t code = 0;
  uint32_t size = 0;
};
int Str2Rpc(std::string_view text, RpcCall& call, std::string& err);

}  // namespace zynbModLoad
