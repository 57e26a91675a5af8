// The exposure header's hardware sections: the interface devices of the
// controller with the boards of their networks (identity, revisions, serial
// numbers), and the acquisition modules with their process and window.
// Numbers in the keywords count from 1 in the controller's and the
// configuration's order.
#include <array>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbNET.h"
#include "zyndcsSrvFitsPrep.h"
#include "zynb/zynbStr.h"

namespace {

// Major number, then the low and the high nibble of the sub-revision byte.
std::string Revision(int major, int sub) { return zynbFmt("%d.%d.%d", major, sub & 0xF, (sub >> 4) & 0xF); }

// An exact match on three spellings: "sIM" or "sim0" does not count.
bool SimName(std::string_view name) { return name == "sim" || name == "Sim" || name == "SIM"; }

}  // namespace

// Goes over the controller's devices twice, so the cards of all interfaces come before the first
// board card. Without a controller the section stays empty and the step still succeeds.
int zyndcsSRV::FitsPrep_::Devices() {
  const zyndcsCTRL* ctrl = s_.ctrl_;
  if (ctrl == nullptr) return 0;
  // A null device is skipped but keeps its number: with slot 1 null, slots 0 and 2 become DET.DEV1
  // and DET.DEV3.
  for (int i = 0; i < ctrl->NumDev(); ++i)
    if (const zynbIFC* ifc = ctrl->Dev(i); ifc != nullptr && Interface(i, *ifc) != 0) return -1;
  for (int i = 0; i < ctrl->NumDev(); ++i)
    if (const zynbIFC* ifc = ctrl->Dev(i); ifc != nullptr && Boards(i, *ifc) != 0) return -1;
  return 0;
}

// Slot i picks both the keyword number and the device entry of the system configuration, so the
// controller must hold its devices in the configuration's order and i must lie inside that table.
int zyndcsSRV::FitsPrep_::Interface(int i, const zynbIFC& ifc) {
  const std::string key = zynbFmt("DET.DEV%d.", i + 1);
  const std::array<int, 4>& version = ifc.VersionFields();
  const std::string& configured = s_.syscfg_->dev[static_cast<size_t>(i)].name;
  // HW-SIM is what remains when neither branch applies: NORMAL needs SimMode 0 and a configured
  // name that is no simulation name, so SimMode 0 on a device configured as "sim" is still HW-SIM.
  const char* mode = "HW-SIM";
  if (ifc.SimMode() == 2)
    mode = "LCU-SIM";
  else if (ifc.SimMode() == 0 && !SimName(configured))
    mode = "NORMAL";
  // The revision comes from version fields 2 and 3: the values 2 and 0x31 read as "2.1.3", low
  // nibble first.
  if (Text(key + "SERNO",
           zynbSerialText(static_cast<uint32_t>(ifc.SerialHigh()), static_cast<uint32_t>(ifc.SerialLow())),
           "Serial no") != 0 ||
      Text(key + "REV", Revision(version[2], version[3]), "Revision") != 0 ||
      Text(key + "SOFW.MODE", mode, "Software operational mode") != 0)
    return -1;
  return Text(key + "SOFW.BASE", zynbStrCut("Revision " + ifc.SofwVersion(), kMaxRevision), "Base software version");
}

// The network is looked up by the interface's instance, while the keywords use slot i; the two
// numbers need not agree. An interface without a network adds no cards and is no error.
int zyndcsSRV::FitsPrep_::Boards(int i, const zynbIFC& ifc) {
  const zynbNET* net = s_.ctrl_->Network(ifc.Instance());
  if (net == nullptr) return 0;
  const zynb_netinfo_t& boards = net->Info();
  for (int j = 0; j < boards.count && j < zynb_netinfo_t::kMaxBoards; ++j) {
    const zynb_board_info_t* board = boards.info[static_cast<size_t>(j)];
    // A null entry leaves a gap in the BOARD numbers, so a board keeps the number of its place in
    // the network's table.
    if (board == nullptr) continue;
    const std::string key = zynbFmt("DET.DEV%d.BOARD%d.", i + 1, j + 1);
    // The ID is added as text to keep its eight hexadecimal digits: 0x1A is written as 0x0000001A.
    if (Text(key + "ID", zynbFmt("0x%08X", board->id), "ID register") != 0 ||
        Text(key + "TYPE", board->name, "Type") != 0 || Int(key + "VERSION", board->version, "Version") != 0 ||
        Text(key + "REV", Revision(board->revMajor, board->revMinor), "Revision") != 0 ||
        Text(key + "SERNO", zynbSerialText(board->board.high, board->board.low), "Serial no (board)") != 0 ||
        Text(key + "TRANS", zynbSerialText(board->trans.high, board->trans.low), "Serial no (trans.-board)") != 0 ||
        Text(key + "BCKPL", zynbSerialText(board->backplane.high, board->backplane.low), "Serial no (backplane)") != 0)
      return -1;
  }
  return 0;
}

// Status() is not looked at, so a module that was not launched gets its cards too. A null module
// is skipped and its number stays unused.
int zyndcsSRV::FitsPrep_::Acquisition() {
  for (int i = 0; i < s_.numAcq_; ++i) {
    const zyndcsACQ* acq = s_.Acq(i);
    if (acq == nullptr) continue;
    const std::string key = zynbFmt("DET.ACQ%d.", i + 1);
    if (Int(key + "REV", acq->rev, "Pre-processor framework revision") != 0 ||
        Int(key + "APPREV", acq->appRev, "Pre-processor application revision") != 0)
      return -1;
    // An empty mode gives no card, rather than a card with an empty text.
    if (const std::string mode = acq->SofwMode(); !mode.empty())
      if (Text(key + "SOFW.MODE", mode, "Software operational mode") != 0) return -1;
    for (int j = 0; j < zyndcsACQ::kMaxDev; ++j) {
      const std::string& dev = acq->Dev(j);
      if (SimName(dev) && Text(key + zynbFmt("DEV%d", j + 1), dev, "DMA device name") != 0) return -1;
    }
    if (Text(key + "PROC", acq->procCmd, "Process name") != 0 ||
        Logical(key + "CONT", acq->cont, "Acq.-process continuous mode") != 0 ||
        Int(key + "QUEUE", acq->queue, "Frame queue size") != 0 ||
        Logical(key + "DISKMEM", acq->diskMem, "Disk-memory enabled") != 0 ||
        Logical(key + "QDUMP", acq->queueDump, "Queue Dump Mode") != 0 ||
        Int(key + "WIN.STRX", acq->winStartX, "Acq.-window start-x") != 0 ||
        Int(key + "WIN.STRY", acq->winStartY, "Acq.-window start-y") != 0 ||
        Int(key + "WIN.NX", acq->winNx, "Acq.-window NX") != 0 ||
        Int(key + "WIN.NY", acq->winNy, "Acq.-window NY") != 0)
      return -1;
  }
  return 0;
}
