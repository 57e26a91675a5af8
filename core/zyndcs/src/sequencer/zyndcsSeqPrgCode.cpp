// The code statements that give instruction words: EXEC, LOOP and JSR,
// with the splitting of counts that do not fit the 16-bit count field.
//
// Phase A counts the words with the same builders that phase B writes
// with, so that the two always agree and labels get their final addresses.
#include <cctype>

#include "zyndcsSeqPrgCompile.h"
#include "zynb/zynbStr.h"

namespace {

// The opcode fills the top hex digit. Count 1 shows as 0x800 in the JSR word, so the count starts
// at bit 11 and the address lies below it.
constexpr uint32_t kExecWord = 0x10000000u;
constexpr uint32_t kLoopWord = 0x20000000u;
constexpr uint32_t kEndWord = 0x30000000u;
constexpr uint32_t kJsrWord = 0x50000800u;  // count 1
constexpr int kMax = zyndcsSeqPrgCompile::kMaxCount;

// The address is masked but the count is not: a count above kMax would run into the opcode bits,
// so callers split larger counts first.
uint32_t Exec(int count, int address) {
  return kExecWord | (static_cast<uint32_t>(count) << zyndcs_op::kCountShift) |
         (static_cast<uint32_t>(address) & zyndcs_op::kAddressMask);
}
uint32_t Loop(int count) { return kLoopWord | (static_cast<uint32_t>(count) << zyndcs_op::kCountShift); }
uint32_t Jsr(int address) { return kJsrWord | (static_cast<uint32_t>(address) & zyndcs_op::kAddressMask); }

// The words of "EXEC p n" (n >= 0), or of "EXEC p UNTIL".
std::vector<uint32_t> ExecCode(int n, bool until, int address) {
  if (until) return {Exec(1, address) | zyndcs_op::kUntilFlag};
  // A count of 0 still gives one EXEC word, whereas JsrCode gives none for 0.
  if (n <= kMax) return {Exec(n, address)};
  const int q = n / kMax;
  const int r = n % kMax;
  std::vector<uint32_t> words;
  // From four full blocks on, LOOP, EXEC and END take fewer words than repeated EXECs. For n =
  // 200000, q = 3 and r = 3395 give three full EXECs and one of 3395; for 300000, q = 4 and r =
  // 37860 give LOOP 4, EXEC 65535, END, EXEC 37860.
  if (n < 4 * kMax) {
    words.assign(static_cast<size_t>(q), Exec(kMax, address));
  } else {
    words = {Loop(q), Exec(kMax, address), kEndWord};
  }
  if (r > 0) words.push_back(Exec(r, address));
  return words;
}

// The words of "JSR s n" (n >= 0).
std::vector<uint32_t> JsrCode(int n, int address) {
  std::vector<uint32_t> words;
  // The JSR word has its count fixed at 1, so repeats need a LOOP around it; a count of 0 adds no
  // words.
  auto calls = [&](int count) {
    if (count == 1) {
      words.push_back(Jsr(address));
    } else if (count >= 2) {
      words.push_back(Loop(count));
      words.push_back(Jsr(address));
      words.push_back(kEndWord);
    }
  };
  if (n <= kMax) {
    calls(n);
    return words;
  }
  const int q = n / kMax;
  const int r = n % kMax;
  // 65536 calls become LOOP 65535, JSR, END and a single JSR. 131072 calls need nested loops, 2
  // times 65535, followed by LOOP 2, JSR, END for the remainder.
  if (q == 1) {
    words = {Loop(kMax), Jsr(address), kEndWord};
  } else {
    words = {Loop(q), Loop(kMax), Jsr(address), kEndWord, kEndWord};
  }
  calls(r);
  return words;
}

}  // namespace

int zyndcsSeqPrgCompile::Word_(uint32_t word) { return Words_({word}, nullptr); }

// Room is checked for the whole group before the first word is stored, so a group is never written
// in part. jsrAt, when given, receives the absolute address of each JSR word.
int zyndcsSeqPrgCompile::Words_(const std::vector<uint32_t>& words, std::vector<int>* jsrAt) {
  if (length_ < 0 || length_ + static_cast<int>(words.size()) > kMaxWords) {
    return Fail("sequencer program is too long");
  }
  for (uint32_t w : words) {
    if (jsrAt != nullptr && zyndcs_op::Opcode(w) == zyndcs_op::kJsr) jsrAt->push_back(length_);
    code_[length_++] = w;
  }
  return 0;
}

int zyndcsSeqPrgCompile::Count_(const zyndcsSeqPrgLine& line, const std::string* operand, int* count) {
  *count = 1;
  if (operand == nullptr) return 0;
  if (Int_(line, *operand, count) != 0) return -1;
  if (*count < 0) {
    // The first of several passes runs before the script has seen the
    // subroutine times: its values may not be final yet.
    if (pass_ == 0 && passes_ > 1) {
      *count = 0;
    } else {
      return FailAt(line, "negative repetition factor");
    }
  }
  return 0;
}

int zyndcsSeqPrgCompile::PatternAddress_(const zyndcsSeqPrgLine& line, const std::string& operand, int* address) {
  std::string text;
  if (Text_(line, operand, &text) != 0) return -1;
  int number = -1;
  // A leading "-" also counts as a number, so "-1" is reported as out of range and not as an
  // undefined name.
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '-')) {
    if (zynbStr2Int(text, number) != 0) return FailAt(line, "parse error");
    if (number < 0 || number > kMaxPatIndex) {
      return FailAt(line, "pattern number out of range [0,%d]", kMaxPatIndex);
    }
  } else {
    const std::string name = zynbStrCut(text, kMaxShortName);
    for (const PatAssign& a : patAssign_) {
      if (a.name == name) {
        number = a.index;
        break;
      }
    }
    if (number < 0) return FailAt(line, "undefined pattern name");
  }
  const zyndcs_pat_t* pat = seq_.Pat(number);
  if (pat == nullptr || pat->address < 0) return FailAt(line, "pattern %d is not defined", number);
  *address = pat->address;
  return 0;
}

int zyndcsSeqPrgCompile::Exec_(const zyndcsSeqPrgLine& line, Phase phase) {
  const std::vector<std::string> words = zyndcsSeqPrgWords(line.operands);
  if (words.empty()) return FailAt(line, "missing pattern name");
  const bool until = words.size() > 1 && words[1] == "UNTIL";
  int n = 1;
  if (!until && Count_(line, words.size() > 1 ? &words[1] : nullptr, &n) != 0) return -1;
  if (phase == Phase::kCount) {
    // The number of words does not depend on the address, so 0 stands in and the pattern is looked
    // up only in phase B.
    addr_ += static_cast<int>(ExecCode(n, until, 0).size());
    return 0;
  }
  int address = 0;
  if (PatternAddress_(line, words[0], &address) != 0) return -1;
  return Words_(ExecCode(n, until, address), nullptr);
}

int zyndcsSeqPrgCompile::Loop_(const zyndcsSeqPrgLine& line, Phase phase) {
  if (phase == Phase::kCount) {
    // LOOP takes one word whatever its operand, so errors in the operand surface only in phase B.
    ++addr_;
    return 0;
  }
  const std::vector<std::string> words = zyndcsSeqPrgWords(line.operands);
  if (words.empty()) return FailAt(line, "parse error");
  if (words[0] == "INF" || words[0] == "INFINITE") return Word_(zyndcs_op::kLoopInfWord);
  int n = 0;
  if (Int_(line, words[0], &n) != 0) return -1;
  if (n == -1) return Word_(zyndcs_op::kLoopInfWord);
  if (n < 0 || n > kMaxLoop) {
    if (!(pass_ == 0 && passes_ > 1)) {
      return FailAt(line, "loop counter out of range [0,%d]", kMaxLoop);
    }
    // A provisional value must not stop the first of several passes. Negative values other than -1
    // end up here too, so -5 loops 65535 times, unlike Count_, which turns them into 0.
    n = kMaxLoop;
  }
  return Word_(Loop(n));
}

int zyndcsSeqPrgCompile::Jsr_(const zyndcsSeqPrgLine& line, Phase phase) {
  const std::vector<std::string> words = zyndcsSeqPrgWords(line.operands);
  if (words.empty()) return FailAt(line, "missing sub-routine name");
  int n = 1;
  if (Count_(line, words.size() > 1 ? &words[1] : nullptr, &n) != 0) return -1;
  if (phase == Phase::kCount) {
    addr_ += static_cast<int>(JsrCode(n, 0).size());
    return 0;
  }
  // Returning before the lookup means that a file named in a JSR with count 0 is not compiled for
  // it.
  if (n == 0) return 0;

  std::string name;
  if (Text_(line, words[0], &name) != 0) return -1;
  Subrt* sub = nullptr;
  for (Subrt& s : subrt_) {
    if (s.name == name) {
      sub = &s;
      break;
    }
  }
  // Names already in subrt_ are reused, so FileSub_ runs only for a name not yet known in this
  // pass.
  if (sub == nullptr && FileSub_(line, name, &sub) != 0) return -1;

  std::vector<int> jsrAt;
  // A deferred subroutine has no address yet, so its JSR words carry 0 until the enclosing routine
  // sets them.
  if (Words_(JsrCode(n, sub->address < 0 ? 0 : sub->address), &jsrAt) != 0) return -1;
  if (sub->deferred >= 0) {
    // One statement can add several addresses: 65536 calls written at 100 put JSR words at 101 and
    // 103, and both need the final address.
    std::vector<int>& at = deferred_[static_cast<size_t>(sub->deferred)].jsrAt;
    at.insert(at.end(), jsrAt.begin(), jsrAt.end());
  }
  return 0;
}
