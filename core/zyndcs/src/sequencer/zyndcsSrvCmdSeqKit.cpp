// Helpers of the sequencer commands (zyndcsSrvCmdSeqKit.h).
#include "zyndcsSrvCmdSeqKit.h"

#include <cstdio>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

namespace zyndcs_seqcmd {

// IdIndex answers -2 when the option is missing, which becomes kAbsent. The option's word is
// checked only when the option was given. A negative index passes here as -1 and is refused later
// by the range check.
bool ModuleOption(zynb_cmd_handle_t& handle, int& option, zynbReply& reply) {
  const int given = handle.IdIndex("-module");
  option = given == -2 ? kAbsent : given;
  return given == -2 || IndexWordFits(handle.word, reply);
}

bool IndexWordFits(std::string_view word, zynbReply& reply) {
  return zynbIndexWordFits(word, "the sequencer module index", reply);
}

namespace {

// The controller is tested first so that its absence is not reported as a wrong index. With no
// sequencers, a low bound of 1 refuses every n, while a low bound of 0 still accepts 0.
bool InRange(zyndcsSRV& srv, int n, int low, zynbReply& reply) {
  if (srv.Controller() == nullptr) {
    reply.Set("no controller instance");
    return false;
  }
  if (n < low || n > srv.NumSeq()) {
    reply.Printf("sequencer module index out of range [%d,%d]", low, srv.NumSeq());
    return false;
  }
  return true;
}

}  // namespace

bool OneValid(zyndcsSRV& srv, int n, zynbReply& reply) { return InRange(srv, n, 1, reply); }

bool AllValid(zyndcsSRV& srv, int n, zynbReply& reply) { return InRange(srv, n, 0, reply); }

// Call only after OneValid has accepted n: the controller is dereferenced unchecked, and n = 0
// would index element -1.
zyndcsSEQ* Module(zyndcsSRV& srv, int n, zynbReply& reply) {
  zyndcsSEQ* seq = dynamic_cast<zyndcsSEQ*>(srv.Controller()->seq[n - 1]);
  if (seq == nullptr) reply.Printf("sequencer module %d is no program sequencer", n);
  return seq;
}

int WholeIndex(const std::string& text, int fallback) { return zynbWholeIndex(text, fallback); }

bool NumberWords(std::string_view text, size_t most, std::vector<zynbLeadNumber>& numbers, zynbReply& reply) {
  numbers = zynbNumberWords(text);
  const std::string refusal = zynbSurplusText(numbers, most);
  if (refusal.empty()) return true;
  reply.Set(refusal);
  return false;
}

bool ValuesFit(const std::vector<zynbLeadNumber>& numbers, size_t from, std::initializer_list<const char*> what,
               zynbReply& reply) {
  const std::string refusal = zynbBeyondText(numbers, from, what);
  if (refusal.empty()) return true;
  reply.Set(refusal);
  return false;
}

// Only the form of the words is checked; whether the sequencer exists is left to the caller. On 0
// the value is untouched, so a default set before the call survives.
int IndexAndValue(zynb_cmd_handle_t& handle, int& index, int& value, const char* what, zynbReply& reply) {
  int option = kAbsent;
  if (!ModuleOption(handle, option, reply)) return -1;
  index = option != kAbsent ? option : 1;
  std::vector<zynbLeadNumber> numbers;
  if (!NumberWords(handle.args, option != kAbsent ? 1 : 2, numbers, reply)) return -1;
  if (numbers.empty()) return 0;
  // "3 7" gives index 3 and value 7; "7" gives value 7 and keeps the index set above. After
  // "-module" a second number has already been refused, so the option's index stands.
  const size_t at = numbers.size() == 2 ? 1 : 0;
  if (at == 1) {
    if (!IndexWordFits(numbers[0].text, reply)) return -1;
    index = numbers[0].value;
  }
  if (!ValuesFit(numbers, at, {what}, reply)) return -1;
  value = numbers[at].value;
  return 1;
}

std::string WordAt(std::string_view text, size_t at, size_t max) {
  // An offset equal to the size is allowed and gives an empty word.
  if (at > text.size()) return {};
  size_t begin = at;
  while (begin < text.size() && zynbIsSpace(text[begin])) ++begin;
  size_t end = begin;
  while (end < text.size() && !zynbIsSpace(text[end]) && end - begin < max) ++end;
  return std::string(text.substr(begin, end - begin));
}

int NumbersBeforeWord(const std::vector<zynbLeadNumber>& numbers, std::string_view text) {
  // Counts down from numbers.size() to 0 without the unsigned k wrapping inside the loop. One
  // character is enough to show that a word follows. For "10 20" nothing follows the second
  // number, so the result is 1 and "20" counts as the word.
  for (size_t k = numbers.size() + 1; k-- > 0;) {
    if (!WordAt(text, k == 0 ? 0 : numbers[k - 1].end, 1).empty()) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace zyndcs_seqcmd
