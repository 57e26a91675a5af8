// Register access commands: "rdaddr", "wraddr", "testaddr" on a board
// route, "ior" and "iow" on an interface board's own registers.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zyndcsEngWords.h"
#include "zyndcsSrvCmdEngArgs.h"

using zyndcs_eng::DevArgs;
using zyndcs_eng::Number;
using zyndcs_eng::Refuse;
using zyndcs_eng::SelectDevice;
using zyndcs_eng::Words;

namespace {

constexpr int kTestPattern = 10;  // word i of the register test is i + 10
constexpr int kTestContext = 8;   // words shown either side of a mismatch
constexpr int kMaxTestWords = zyndcsCTRL::kMaxWriteWords;

// The words from `first` to `last` (inclusive), "0x%08x " each, a line
// feed after every fourth.
void Context(zynbReply& reply, const std::vector<int>& words, int first, int last) {
  // The line feed follows n, the count of words printed so far, and not the index i, so an excerpt
  // starting at word 5 still breaks after its fourth word. With last below first nothing is
  // printed; the register test relies on this when the mismatch is the first or the last word.
  for (int i = first, n = 1; i <= last; ++i, ++n) {
    reply.AppendPrintf("0x%08x ", static_cast<unsigned>(words[static_cast<size_t>(i)]));
    if (n % 4 == 0) reply.Append("\n");
  }
}

}  // namespace

// SelectDevice splits off the device; the remaining text goes unparsed to ReadBuffer, which
// reports through got how many words WordDump is to show.
int zyndcsSRV::ExecReadAddr_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  DevArgs args;
  if (!SelectDevice(handle, args)) return Refuse(reply, "invalid command line");
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  // The number of words asked for is still inside the text, so the buffer is sized for the largest
  // read before the call.
  std::vector<int> words(zyndcsCTRL::kMaxReadWords, 0);
  int got = 0;
  if (ctrl_->ReadBuffer(args.device, args.rest.c_str(), words.data(), &got) != ctrl_->Success())
    return Refuse(reply, ctrl_->ErrMsg());
  zyndcs_eng::WordDump(reply, words.data(), got);
  return 0;
}

// The text goes to WriteBuffer as it stands. "OK" reports that call's success; nothing is read
// back here, unlike in the register test.
int zyndcsSRV::ExecWriteAddr_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  DevArgs args;
  if (!SelectDevice(handle, args)) return Refuse(reply, "invalid command line");
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  if (ctrl_->WriteBuffer(args.device, args.rest.c_str()) != ctrl_->Success()) return Refuse(reply, ctrl_->ErrMsg());
  reply.Set("OK");
  return 0;
}

// Writes a counting pattern to the address, reads it back and reports the first word that differs.
// The previous register contents are overwritten and not restored.
int zyndcsSRV::ExecTestAddr_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int option = handle.Id("-dev");
  // -2 means the option is absent and selects the first device. Other negative values become -1
  // without a subtraction, which would overflow for INT_MIN; "-dev 2" gives index 1.
  int device = option == -2 ? 0 : (option < 0 ? -1 : option - 1);
  zynb_route_t route;
  int addr = 0;
  int count = 0;
  int items = 0;  // 0 route, 1 address read, 2 count read
  for (const std::string_view word : Words(handle.args)) {
    // A word such as "dev3" (index 2) overrides the option and may stand between the numbers, as
    // it leaves items alone. "dev0" or an unreadable number gives -1.
    if (word.rfind("dev", 0) == 0) {
      int n = 0;
      device = zynbStr2Int(word.substr(3), n) == 0 && n >= 0 ? n - 1 : -1;
      continue;
    }
    int value = 0;
    // The scan ends quietly at the first word that is no number or at a number after the count;
    // values still missing are caught by the items check below.
    if (!Number(word, value) || items == 2) break;
    // Leading numbers from 1 to 8 are hops, and the first one outside that range is the address:
    // "2 3 256 4" is route 2, 3, address 256, count 4.
    if (items == 0 && value >= 1 && value <= 8) {
      if (route.n >= zynb_route_t::kMaxHops) return Refuse(reply, "too large header");
      route.hop[static_cast<size_t>(route.n++)] = value;
    } else if (items == 0) {
      addr = value;
      items = 1;
    } else {
      count = value;
      items = 2;
    }
  }
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  zynbIFC* ifc = ctrl_->Dev(device);
  if (ifc == nullptr) return Refuse(reply, "invalid device index");
  // The count sizes the buffer: refused before anything is allocated.
  if (items < 2 || count < 1) return Refuse(reply, "no data specified");
  if (count > kMaxTestWords) return Refuse(reply, zynbFmt("too many data words (at most %d)", kMaxTestWords));
  if (route.n == 0) return Refuse(reply, "no header specified");

  std::vector<int> words;
  try {
    words.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return Refuse(reply, zynbFmt("cannot allocate buffer (size = %d)", count));
  }
  for (int i = 0; i < count; ++i) words[static_cast<size_t>(i)] = i + kTestPattern;
  // A failed write skips the read. The read reuses the buffer and replaces the pattern, so the
  // comparison below computes each expected word again.
  if (ctrl_->WriteAddr(ifc, route, addr, words.data(), count) != ctrl_->Success() ||
      ctrl_->ReadAddr(ifc, route, addr, words.data(), count) != ctrl_->Success()) {
    reply.Set(ctrl_->ErrMsg());
    return -1;
  }
  for (int k = 0; k < count; ++k) {
    const int got = words[static_cast<size_t>(k)];
    if (got == k + kTestPattern) continue;
    reply.Printf("expected 0x%08x - got 0x%08x\n\n", static_cast<unsigned>(k + kTestPattern),
                 static_cast<unsigned>(got));
    // For a mismatch at word 3, expected 0x0000000d, this shows words 0 to 2, and the later call
    // words 4 to 11 or up to the last one.
    Context(reply, words, std::max(k - kTestContext, 0), k - 1);
    reply.AppendPrintf("\n\n -> 0x%08x !\n\n", static_cast<unsigned>(got));
    Context(reply, words, k + 1, std::min(k + kTestContext, count - 1));
    reply.Append("\n");
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecIor_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  DevArgs args;
  if (!SelectDevice(handle, args)) return Refuse(reply, "invalid command line");
  const std::vector<std::string_view> words = Words(args.rest);
  if (words.empty() || words[0].size() > zyndcs_eng::kMaxWordChars) return Refuse(reply, "missing destination");
  int addr = 0;
  // Words after the address are ignored.
  if (words.size() < 2 || !Number(words[1], addr)) return Refuse(reply, "syntax error");
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  int value = 0;
  int rc = 0;
  if (words[0] == "cfg") {
    rc = ctrl_->PCR(args.device, addr, &value);
  } else if (words[0] == "local") {
    rc = ctrl_->IOR(args.device, addr, &value);
  } else {
    reply.Set("invalid destination");
    return -1;
  }
  if (rc != ctrl_->Success()) return Refuse(reply, ctrl_->ErrMsg());
  // The same bits are shown unsigned and signed: -1 reads "0xffffffff (-1)".
  reply.Printf("result: 0x%08x (%d)", static_cast<unsigned>(value), value);
  return 0;
}

int zyndcsSRV::ExecIow_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  DevArgs args;
  if (!SelectDevice(handle, args)) return Refuse(reply, "invalid command line");
  const std::vector<std::string_view> words = Words(args.rest);
  if (words.size() < 3) return Refuse(reply, "missing parameter");
  int addr = 0;
  int value = 0;
  // Both numbers must parse before the controller is touched, so a bad value never leads to a
  // write.
  if (!Number(words[1], addr) || !Number(words[2], value)) return Refuse(reply, "syntax error");
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  int rc = 0;
  if (words[0] == "cfg") {
    rc = ctrl_->PCW(args.device, addr, value);
  } else if (words[0] == "local") {
    rc = ctrl_->IOW(args.device, addr, value);
  } else {
    reply.Set("invalid destination");
    return -1;
  }
  if (rc != ctrl_->Success()) return Refuse(reply, ctrl_->ErrMsg());
  reply.Set("OK");
  return 0;
}
