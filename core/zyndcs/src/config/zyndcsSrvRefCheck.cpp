// The hardware reference check: the identity the configuration expects
// (numbers of devices and boards, serial numbers, revisions, types,
// versions) against what the interfaces and their board trees report once
// they are online. Only values the configuration gives are compared, and
// texts exactly: serial numbers are twelve upper-case hexadecimal digits.
#include <algorithm>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbNET.h"
#include "zynb/zynbStr.h"

namespace {

// The low four bits of revMinor are the second number and the next four bits the third: revMajor 2
// with revMinor 0x31 gives "2.1.3".
std::string BoardRev(const zynb_board_info_t& info) {
  return zynbFmt("%d.%d.%d", info.revMajor, info.revMinor & 0xF, (info.revMinor >> 4) & 0xF);
}

}  // namespace

// Stops at the first mismatch and returns what Err gives, so one run reports one difference.
// Without an expected number of devices nothing is compared, even if other reference values are
// given.
int zyndcsSRV::ReferenceCheck_() {
  const zyndcs_refsys_t& ref = syscfg_->ref;
  if (ctrl_ == nullptr || !ref.numDev.given) return 0;
  Verbose("zyndcsSRV: checking reference\n");

  const int expected = ref.numDev.value;
  // Only too few devices is an error; additional ones are accepted and not looked at below.
  if (ctrl_->NumDev() < expected) return Err("wrong number of devices (exp. %d, got %d)", expected, ctrl_->NumDev());

  // The expected number may exceed the reference table, so the loop is held to the entries of
  // ref.dev.
  const int devices = std::min(expected, zyndcs_refsys_t::kMaxDev);
  for (int d = 1; d <= devices; ++d) {
    const zyndcs_refdev_t& want = ref.dev[static_cast<size_t>(d - 1)];
    const zynbIFC* ifc = ctrl_->Dev(d - 1);
    const zynbNET* net = ifc != nullptr ? ctrl_->Network(ifc->Instance()) : nullptr;
    const int boards = net != nullptr ? net->Info().count : 0;
    // This comes before the simulation test, so a simulated device must still show enough boards.
    // A device without an interface counts as 0 boards: it fails if at least one is expected, and
    // is otherwise skipped.
    if (want.boards.given && want.boards.value > boards)
      return Err("device %d wrong number of boards (exp. %d, got %d)", d, want.boards.value, boards);
    if (ifc == nullptr || ifc->SimMode() != 0) continue;

    if (want.rev.given) {
      const std::array<int, 4>& v = ifc->VersionFields();
      // Same packing as in BoardRev: v[2] = 1 and v[3] = 0x20 give "1.0.2".
      const std::string got = zynbFmt("%d.%d.%d", v[2], v[3] & 0xF, (v[3] >> 4) & 0xF);
      if (got != want.rev.value)
        return Err("device %d wrong revision (exp. %s, got %s)", d, want.rev.value.c_str(), got.c_str());
    }
    if (want.serno.given) {
      const std::string got =
          zynbSerialText(static_cast<uint32_t>(ifc->SerialHigh()), static_cast<uint32_t>(ifc->SerialLow()));
      if (got != want.serno.value)
        return Err("device %d wrong serial number (exp. %s, got %s)", d, want.serno.value.c_str(), got.c_str());
    }

    // The reference describes at most kMaxBoards boards, whatever BOARDS says.
    const int count = want.boards.given ? std::min(want.boards.value, zyndcs_refdev_t::kMaxBoards) : 0;
    // Without a given board count this loop does not run, so the board entries are compared only
    // together with that count.
    for (int b = 1; b <= count; ++b) {
      const zyndcs_refboard_t& wb = want.board[static_cast<size_t>(b - 1)];
      static const zynb_board_info_t kMissing{};
      const zynb_board_info_t* found = net != nullptr ? net->Info().Find(b - 1) : nullptr;
      // A board that Find does not return is compared through default field values, which spares a
      // null test in each comparison; the error text then shows those defaults as what was got.
      const zynb_board_info_t& info = found != nullptr ? *found : kMissing;
      if (wb.type.given && wb.type.value != info.name)
        return Err("device %d board %d wrong type (exp. %s, got %s)", d, b, wb.type.value.c_str(), info.name.c_str());
      if (wb.version.given && wb.version.value != info.version)
        return Err("device %d board %d wrong version (exp. %d, got %d)", d, b, wb.version.value, info.version);
      if (wb.rev.given && wb.rev.value != BoardRev(info))
        return Err("device %d board %d wrong revision (exp. %s, got %s)", d, b, wb.rev.value.c_str(),
                   BoardRev(info).c_str());
      // The rows hold references into wb and info, so nothing is copied; their order decides which
      // mismatch is reported first.
      const struct {
        const zyndcs_refval_t<std::string>& want;
        const zynb_serial_t& got;
        const char* what;
      } serials[] = {
          {wb.serno, info.board, "serial no"},
          {wb.trans, info.trans, "trans.-board"},
          {wb.bckpl, info.backplane, "backplane"},
      };
      for (const auto& s : serials) {
        if (!s.want.given) continue;
        const std::string got = zynbSerialText(s.got.high, s.got.low);
        if (got != s.want.value)
          return Err("device %d board %d wrong %s (exp. %s, got %s)", d, b, s.what, s.want.value.c_str(), got.c_str());
      }
    }
  }
  return 0;
}
