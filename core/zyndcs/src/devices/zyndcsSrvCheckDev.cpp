// "checkdev": a diagnostic of one interface device the server does not use.
// It brings the interface online for the time of the check (without its
// listener, so that nothing it provokes reaches the error handling), reads
// the interface board, finds the first board (retrying with the other
// board-skip setting) and lists the board chain, and always leaves the
// interface offline with its settings and listener restored.
#include <cstdint>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbResult.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kRegLinkStatus = 0x14;
constexpr int kLinkUp = 0x1000;
constexpr int kLinkHard = 0x2000;
constexpr int kLinkSoft = 0x4000;
constexpr int kLinkFraming = 0x8000;
constexpr int kRegId = 0x1002;  // front-end board
constexpr int kRegSerialSelect = 0x100A;
constexpr int kRegSerialLow = 0x1006;
constexpr int kRegSerialHigh = 0x1008;
constexpr int kRegBoardDate = 0x1010;
constexpr int kRegBoardStatus = 0x1000;
constexpr int kMaxBoards = 6;
constexpr long long kSelectSettleUs = 10000;
constexpr int kPmcType = 9;

// Unpacks a date word, from the top: 5 bits day, 4 month, 6 year, 5 hour, 6 minute, 6 second.
// 0x7B2AC7AD prints as 2021-06-15T12:30:45. A zero word, which is also what ReadOr0 returns for a
// failed read, prints as 2000-01-01T00:00:00 rather than with month and day 00.
std::string Date(uint32_t w) {
  unsigned month = (w >> 23) & 15;
  unsigned day = w >> 27;
  if (w == 0) month = day = 1;
  return zynbFmt("20%02u-%02u-%02uT%02u:%02u:%02u", (w >> 17) & 63, month, day, (w >> 12) & 31, (w >> 6) & 63,
                 w & 63);
}

// Board model names by type code; the types without a name show the code.
std::string BoardName(int id) {
  // The type is the lowest hex digit and the version the next one: 0x72 is type 2, version 7,
  // hence VIDEO-7.
  const int type = id & 0xF;
  const int version = (id >> 4) & 0xF;
  switch (type) {
    case 0: return "UNKNOWN";
    case 1: return "SEQCB";
    case 2: return version == 3 ? "VIDEO-3" : (version == 7 ? "VIDEO-7" : "VIDEO");
    case 3: return "SEQCB-II";
    case 4: return "CAMHEAD";
    case 5: return "ADC32";
    case 6: return "CAMHEAD-Z";
    case 8: return "PCI";
    case 9: return "PMC";
    case 10: return "PCIe";
    case 15: return "NODE";
    default: return zynbFmt("0x%1X", static_cast<unsigned>(type));
  }
}

// Route to the board that lies `fives` boards down the chain: one hop of 5 for each board passed,
// then a closing 2. BoardRoute(2) is 5, 5, 2.
zynb_route_t BoardRoute(int fives) {
  zynb_route_t r;
  for (int i = 0; i < fives; ++i) r.hop[static_cast<size_t>(r.n++)] = 5;
  r.hop[static_cast<size_t>(r.n++)] = 2;
  return r;
}

// One attempt to reach the first board: the link words, then its identity.
struct Attempt {
  bool ok = false;
  bool boardFault = false;  // failed in the error state, or a result with the i/o-error bit
  bool atRead = false;      // failed at the read of the identity
  std::string text;
  int id = 0;
};

// The link words must go out before the identity is read. Each failure returns at once with its
// own text, and the flags tell CheckDev which step failed and how.
Attempt FirstBoard(zynbIFC& ifc) {
  Attempt a;
  const int link[] = {8, 0x11};
  int result = 0;
  if (ifc.WriteBuffer(link, 2, &result) != 0) {
    a.text = zynbFmt("configure failed - %s", ifc.ErrMsg());
    a.boardFault = ifc.ErrorState() != 0;
    return a;
  }
  // The call can succeed and still bring back a nonzero result word; that counts as a failure too,
  // and here the fault flag comes from the result bits, not from the error state.
  if (result != 0) {
    a.text = "read failed - " + zynbIFC::Result2Err(result);
    a.boardFault = (result & ZYNB_RES_IO_ERROR) != 0;
    return a;
  }
  if (ifc.ReadAddr(BoardRoute(0), kRegId, &a.id, 1) != 0) {
    a.text = zynbFmt("read error - %s", ifc.ErrMsg());
    a.boardFault = ifc.ErrorState() != 0;
    a.atRead = true;
    return a;
  }
  a.ok = true;
  return a;
}

// For values that are only reported: a failed read becomes 0, so one unreadable register does not
// end the check.
int ReadOr0(zynbIFC& ifc, const zynb_route_t& route, int addr) {
  int value = 0;
  if (ifc.ReadAddr(route, addr, &value, 1) != 0) value = 0;
  return value;
}

// The lines of board `k` (0-based) with identity `id`; false when its link
// status cannot be read (the list ends there).
bool BoardLines(zynbIFC& ifc, int k, int id, zynbReply& out) {
  const zynb_route_t route = BoardRoute(k);
  out.Append(k == 0 ? "Board 1: " : zynbFmt("\nBoard %d: ", k + 1));
  out.Append(BoardName(id));
  // Revision digits are the three hex digits above the version, lowest first: identity 0x21372
  // prints version 7, revision 3.1.2.
  out.AppendPrintf(" (version %d), revision = %d.%d.%d\n", (id >> 4) & 0xF, (id >> 8) & 0xF, (id >> 12) & 0xF,
                   (id >> 16) & 0xF);
  unsigned low[3] = {};
  unsigned high[3] = {};
  // One pair of registers serves three serial numbers, chosen by the select register: 1 board, 2
  // trans, 3 bckpl. If a select fails, its number stays zero; reading anyway could show another
  // one's digits.
  for (int sel = 1; sel <= 3; ++sel) {
    if (ifc.WriteAddr(route, kRegSerialSelect, &sel, 1) != 0) continue;
    // The wait belongs between the select and the two reads, so a board takes at least three such
    // waits.
    zynbMicroSleep(-1, kSelectSettleUs);
    low[sel - 1] = static_cast<unsigned>(ReadOr0(ifc, route, kRegSerialLow));
    high[sel - 1] = static_cast<unsigned>(ReadOr0(ifc, route, kRegSerialHigh)) & 0xFFFFu;
  }
  out.Append("         " + Date(static_cast<uint32_t>(ReadOr0(ifc, route, kRegBoardDate))) + "\n");
  out.AppendPrintf("         serial number (board) = %04X%08X\n", high[0], low[0]);
  out.AppendPrintf("         serial number (trans) = %04X%08X\n", high[1], low[1]);
  out.AppendPrintf("         serial number (bckpl) = %04X%08X\n", high[2], low[2]);
  int status = 0;
  if (ifc.ReadAddr(route, kRegBoardStatus, &status, 1) != 0) {
    out.Append("         status not available");
    return false;
  }
  out.Append((status & 1) != 0 ? "         up-link1 ok\n" : "         up-link1 not alive\n");
  // No newline at the end: the heading of the next board and the mismatch text bring their own.
  out.Append((status & 2) != 0 ? "         up-link2 ok" : "         up-link2 not alive");
  return true;
}

}  // namespace

// Returns 0 on every path; the outcome, failures included, is the text in `out`. The early returns
// above the saving of the settings need no restore, the later ones do.
int zyndcsSRV::CheckDev(int dev, zynbReply& out) {
  out.Clear();
  if (ctrl_ == nullptr) {
    out.Set("Device: no controller instance");
    return 0;
  }
  zynbIFC* ifc = ctrl_->Dev(dev);
  if (ifc == nullptr) {
    out.Set("Device: invalid index");
    return 0;
  }
  // A connected interface is refused before anything is changed, since the check would end by
  // switching it off.
  if (ifc->Connected() != 0) {
    out.Set("Device: busy");
    return 0;
  }
  const int pmc = ifc->upLinkSkip;
  zynbSERVICE* listener = ifc->listener;
  ifc->listener = nullptr;
  // Must be called by hand on each exit from here on. Off comes first, while the listener is still
  // detached and the trial skip setting still in place. Pass false when Off has already failed, so
  // that it is not tried again.
  auto restore = [&](bool off) {
    if (off) ifc->Off();
    ifc->upLinkSkip = pmc;
    ifc->listener = listener;
  };
  if (ifc->Online() != 0) {
    out.Printf("Device: cannot open device - %s", ifc->ErrMsg());
    restore(true);
    return 0;
  }

  const std::string name =
      syscfg_ && dev < syscfg_->numDev ? syscfg_->dev[static_cast<size_t>(dev)].name : ifc->Name();
  const char* host = ifc->Host();
  if (host != nullptr && *host != '\0')
    out.Printf("Device: %s:%s\n", host, name.c_str());
  else
    out.Printf("Device: %s\n", name.c_str());
  const std::array<int, 4>& fields = ifc->VersionFields();
  out.Append("Interface: ");
  if (fields[0] == kPmcType)
    out.Append("PMC\n");
  else if (fields[0] == 8 || fields[0] == 10 || fields[0] == 11)
    out.Append(IfcBoardType_(fields[0], fields[1]));
  else
    out.Append("PCI(X)\n");

  // A single hop to the interface's own registers, so these reads do not go through the board
  // chain.
  zynb_route_t local;
  local.n = 1;
  local.hop[0] = zynbIFC::kHopLocalReg;
  const int date = ReadOr0(*ifc, local, zynbIFC::kRegFirmwareDate);
  out.AppendPrintf("Revision: %d.%d.%d, %s\n", fields[2], fields[3] & 0xF, (fields[3] >> 4) & 0xF,
                   Date(static_cast<uint32_t>(date)).c_str());
  out.AppendPrintf("Serial number: %04X%08X\n", static_cast<unsigned>(ifc->SerialHigh()) & 0xFFFFu,
                   static_cast<unsigned>(ifc->SerialLow()));

  int link = 0;
  if (ifc->ReadAddr(local, kRegLinkStatus, &link, 1) != 0) {
    out.AppendPrintf("Status: error - %s", ifc->ErrMsg());
    restore(true);
    return 0;
  }
  // Only this bit decides whether the check goes on; the error flags below are listed but do not
  // stop it.
  const bool up = (link & kLinkUp) != 0;
  if (up)
    out.Append("Status: link channel up\n");
  else
    out.AppendPrintf("Status: link channel down (status = 0x%08x)\n", static_cast<unsigned>(link));
  if ((link & (kLinkHard | kLinkSoft | kLinkFraming)) != 0) {
    out.Append("Error flags:\n");
    if ((link & kLinkHard) != 0) out.Append("  - link channel hard error\n");
    if ((link & kLinkSoft) != 0) out.Append("  - link channel soft error\n");
    if ((link & kLinkFraming) != 0) out.Append("  - link channel framing error\n");
  }
  if (!up) {
    restore(true);
    return 0;
  }

  bool listChain = true;
  // The first attempt is kept unchanged next to `reached`, because its text and fault flag are
  // still needed after the retry.
  const Attempt first = FirstBoard(*ifc);
  Attempt reached = first;
  if (!first.ok) {
    // The skip setting is changed between Off and Online, so the second attempt runs on a freshly
    // opened interface. A configured 0 is tried as 1, and 1 as 0.
    bool offFailed = ifc->Off() != 0;
    ifc->upLinkSkip = 1 - pmc;
    if (!offFailed && ifc->Online() == 0) {
      reached = FirstBoard(*ifc);
    } else {
      // `reached` still holds the first attempt here. Clearing atRead keeps its read failure from
      // being taken below for one of the second attempt.
      reached.ok = false;
      reached.atRead = false;
    }
    if (!reached.ok) {
      // The configured setting ended in a board fault, while the other one got past the link words
      // and failed at the read without an error state. Set replaces the report so far; the chain
      // is not listed, but the mismatch hint below still follows.
      if (reached.atRead && first.boardFault && ifc->ErrorState() == 0) {
        out.Set("Board configuration failure:\n");
        out.AppendPrintf("read error - %s", ifc->ErrMsg());
        listChain = false;
      } else {
        // The text is that of the configured setting, not of the retry.
        out.Append("Cannot access DFE:\n" + first.text);
        restore(!offFailed);
        return 0;
      }
    }
  }

  // Matches no board type, as those are 0 to 15, so without a listing the PMC cases of the hint
  // below cannot apply.
  int firstType = -1;
  if (listChain) {
    firstType = reached.id & 0xF;
    // Printed only if the configured setting itself reached the board; after a retry the mismatch
    // text takes its place.
    if (first.ok && pmc == 1) out.Append("PMC node configured - one board skipped!\n");
    if (first.ok && pmc >= 2) out.AppendPrintf("PMC node configured - %d boards skipped!\n", pmc);
    int id = reached.id;
    for (int k = 0; k < kMaxBoards; ++k) {
      if (k > 0) {
        // Same pattern as the link words of FirstBoard, led by one 5 for each board passed: k = 2
        // sends 5, 5, 8, 0x13, and k = 0 would be its 8, 0x11.
        std::vector<int> words(static_cast<size_t>(k), 5);
        words.push_back(8);
        words.push_back((k + 1) | 0x10);
        int result = 0;
        // A failure here just ends the list without a message, as the end of the chain is found by
        // trying the next board.
        if (ifc->WriteBuffer(words.data(), static_cast<int>(words.size()), &result) != 0 || result != 0) break;
        if (ifc->ReadAddr(BoardRoute(k), kRegId, &id, 1) != 0) break;
      }
      if (!BoardLines(*ifc, k, id, out)) break;
    }
  }

  // Still different only when the retry was needed, so this has to run before restore puts the old
  // value back.
  if (ifc->upLinkSkip != pmc) {
    out.Append("\nPMC system-configuration mismatch:\n");
    // Configured 0 means the board was reached with one skipped: if that board is itself a PMC, it
    // sits in the wrong place, otherwise the setting should be T. The other two cases are the
    // reverse. Device numbers in the keywords count from 1, hence dev + 1.
    if (pmc == 0 && firstType == kPmcType)
      out.Append("  - PMC-board detected at end of chain (wrong place)!");
    else if (pmc == 0)
      out.AppendPrintf("  - please set DET.DEV%d.PMC T in the system-cfg file!", dev + 1);
    else if (firstType == kPmcType)
      out.Append("  - PMC-board detected but through-routing failed!");
    else
      out.AppendPrintf("  - please set DET.DEV%d.PMC F in the system-cfg -file!", dev + 1);
  }
  restore(true);
  return 0;
}
