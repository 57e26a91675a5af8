// The "sysinfo" report: the server's identity and, per interface device,
// the interface board (serial number, identity, type, revision, firmware
// date, temperature), its link status and the board tree behind it.
//
// The report never fails: a register that cannot be read leaves its line
// out, an interface that cannot report its status shows its error text. It
// writes into the bounded reply, so a caller with a small buffer (the core
// shell) gets a report cut after a whole line with the truncation mark.
#include <cstdint>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbNET.h"
#include "zyn/drv/zynbCom.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kRegTemperature = 0xA4;
constexpr size_t kMaxHostText = 63;

// The firmware date word: seconds bits 0-5, minutes 6-11, hours 12-16, the
// year after 2000 17-22, month 23-26, day 27-31; a word of 0 (no date
// programmed) shows as the first of January.
std::string DateText(uint32_t w) {
  unsigned month = (w >> 23) & 15;
  unsigned day = w >> 27;
  if (w == 0) month = day = 1;
  return zynbFmt("20%02u-%02u-%02uT%02u:%02u:%02u", (w >> 17) & 63, month, day, (w >> 12) & 31, (w >> 6) & 63,
                 w & 63);
}

}  // namespace

// The interface board type by the type and subtype codes of its identity
// word, with the line's newline.
std::string zyndcsSRV::IfcBoardType_(int type, int subtype) {
  auto pcie = [subtype]() -> std::string {
    switch (subtype) {
      case 2: return " - x4 lane PCIe, 2 x 2.0 Gbps\n";
      case 3: return " - x8 lane PCIe, 2 x 2.0 Gbps\n";
      case 4: return " - x8 lane PCIe, 2.5 Gbps + sFPDP\n";
      case 5: return " - x8 lane PCIe, 2 x 2.5 Gbps\n";
      default: return "\n";
    }
  };
  switch (type) {
    case 10: return "PCIexpress" + pcie();
    case 11: return "PCIexpress(adaptive)" + pcie();
    case 8:
      if (subtype == 1) return "PCI - 33 MHz, latency disabled\n";
      if (subtype == 4) return "PCI - 2.5 Gbps + sFPDP\n";
      return "PCI\n";
    default: return "  PCI(X)\n";
  }
}

// Where the device's interface lives: "local" without a host; a remote
// interface by its host (with the interface name for "rql"), or by the
// configured host when it reports none.
std::string zyndcsSRV::DevHostText_(int dev, const zynbIFC& ifc) const {
  const char* host = ifc.Host();
  std::string text;
  if (host == nullptr) {
    text = "local";
  } else if (*host != '\0') {
    text = host;
    if (ifc.Type() == "rql" && !ifc.Name().empty()) text += "," + ifc.Name();
  } else if (ifc.Type() == "tcp") {
    if (syscfg_ && dev < syscfg_->numDev) text = syscfg_->dev[static_cast<size_t>(dev)].host;
  } else if (ifc.Type() == "rql") {
    text = ifc.Name();
  }
  return zynbStrCut(text, kMaxHostText);
}

int zyndcsSRV::SysInfo(zynbReply& out) {
  out.Clear();
  if (!instance_.empty())
    out.AppendPrintf("server: %s_%s\ndatabase: %s\nport: %d\n", procName_.c_str(), instance_.c_str(), "", SrvCmdPort());
  else
    out.AppendPrintf("server: %s\ndatabase: %s\nport: %d\n", procName_.c_str(), "", SrvCmdPort());
  if (ctrl_ == nullptr) {
    out.Append("controller inforamtion not available");
    return 0;
  }
  const int numDev = ctrl_->NumDev();
  for (int i = 0; i < numDev; ++i) {
    zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc == nullptr) continue;
    if (ifc->sideLink != 0)
      out.AppendPrintf("DEVICE-%d (side-link via dev-%d):\n", i + 1, ifc->master + 1);
    else
      out.AppendPrintf("DEVICE %d:\n", i + 1);
    const std::string devName =
        syscfg_ && i < syscfg_->numDev ? syscfg_->dev[static_cast<size_t>(i)].name : ifc->Name();
    out.AppendPrintf("  device: %s@%s\n", devName.c_str(), DevHostText_(i, *ifc).c_str());
    if (ifc->Connected() == 0) {
      out.Append("  status: offline\n");
      continue;
    }
    int word = 0;
    if (ifc->Status(&word) != 0) {
      // Ends its line, unlike the status text, so that the next line stands
      // on its own.
      out.AppendPrintf("  status: %s\n", ifc->ErrMsg());
    } else {
      std::string text;
      zynbComStatStr(word, text);
      out.AppendPrintf("  status: %s (0x%08x)\n", text.c_str(), static_cast<unsigned>(word));
    }
    const auto id = static_cast<uint32_t>(ifc->VersionWord());
    const std::array<int, 4>& fields = ifc->VersionFields();
    out.AppendPrintf("  serial number: %04X%08X\n", static_cast<unsigned>(ifc->SerialHigh()) & 0xFFFFu,
                     static_cast<unsigned>(ifc->SerialLow()));
    out.AppendPrintf("  ID: 0x%08X\n", id);
    out.Append("  type: " + IfcBoardType_(static_cast<int>(id & 0xF), static_cast<int>((id >> 4) & 0xF)));
    out.AppendPrintf("  revision: %d.%d.%d\n", fields[2], fields[3] & 0xF, (fields[3] >> 4) & 0xF);

    zynb_route_t local;
    local.n = 1;
    local.hop[0] = zynbIFC::kHopLocalReg;
    int date = 0;
    if (ifc->ReadAddr(local, zynbIFC::kRegFirmwareDate, &date, 1) == 0)
      out.Append("  firmware date: " + DateText(static_cast<uint32_t>(date)) + "\n");
    int temperature = 0;
    if (ifc->ReadAddr(local, kRegTemperature, &temperature, 1) == 0)
      out.AppendPrintf("  temperature: %.2f degC\n", zynbMOD::TemperatureOf(temperature));

    zynbNET* net = ctrl_->Network(i);
    if (net != nullptr) {
      std::string text;
      net->Dump(text);
      out.Append(text);
    } else {
      out.Append("network not available!\n");
    }
    if (i + 1 < numDev) out.Append("\n");
  }
  return 0;
}

int zyndcsSRV::ExecSysInfo_(zynb_cmd_handle_t&, zynbReply& reply) { return SysInfo(reply); }
