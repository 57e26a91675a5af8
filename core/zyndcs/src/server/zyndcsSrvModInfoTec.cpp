// The module report's block of a temperature controller.
//
// A controller that is not connected shows one "offline" line: every
// further line would need a request to it. Otherwise the status is read
// first (Update) and the identity second (Info); the readings are shown
// only after a good status read, so a failed read never shows the values
// of an earlier one as if they were current.
#include <string>

#include "zyn/core/zyndcsTEC.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvModInfo.h"

namespace {

// The controller's device state as the report names it.
std::string DeviceState(const zyndcs_tec_stat& stat) {
  switch (stat.devStatus) {
    case 0:
      return "init";
    case 1:
      return "ready";
    case 2:
      return "run";
    case 3:
      return zynbFmt("error %d (instance %d, param = %d)", stat.errNum, stat.errInstance, stat.errParam);
    case 4:
      return "boot";
    case 5:
      return "reset within next 200ms";
    default:
      return "unknown";
  }
}

const char* TemperatureState(int tempStatus) {
  switch (tempStatus) {
    case 0:
      return "  temperature regulation not active\n";
    case 1:
      return "  temperature not stable\n";
    case 2:
      return "  temperature is stable\n";
    default:
      return "  temperature status unknown\n";
  }
}

}  // namespace

namespace zyndcs_modinfo {

void Tec(zynbReply& out, int number, zyndcsTEC& tec) {
  if (tec.Connected() == 0) {
    out.AppendPrintf("TEC %d (%s): offline\n", number, tec.Name().c_str());
    return;
  }
  const bool updated = tec.Update() == tec.Success();
  const std::string status = updated ? DeviceState(tec.Stat()) : std::string(tec.ErrMsg());
  out.AppendPrintf("TEC %d (%s): %s\n", number, tec.Name().c_str(), status.c_str());
  zyndcs_tec_info info;
  if (tec.Info(&info) == tec.Success()) {
    out.AppendPrintf("  type = %d, serial number = %d, version %d\n", info.type, info.serial, info.version);
    out.AppendPrintf("  firmware %d (build %d) <%s>\n", info.firmware, info.build, info.text.c_str());
  } else {
    out.AppendPrintf("  no info available - %s\n", tec.ErrMsg());
  }
  if (!updated) return;
  const zyndcs_tec_stat& stat = tec.Stat();
  out.Append(TemperatureState(stat.tempStatus));
  out.AppendPrintf("  temperature set point: %.3f degC\n", tec.SetPoint());
  out.AppendPrintf("  object temperature: %.3f degC\n", stat.objTemp);
  out.AppendPrintf("  heat exchanger: %.3f degC\n", stat.heatExTemp);
  out.AppendPrintf("  base plate: %.3f degC\n", stat.basePlateTemp);
  out.AppendPrintf("  peltier: %.3f V, %.3f A, %.3f VA\n", stat.peltierVoltage, stat.peltierCurrent,
                   stat.peltierVoltage * stat.peltierCurrent);
  out.AppendPrintf("  driver input: %.3f V\n", stat.drvInVoltage);
  out.AppendPrintf("  medium internal supply: %.3f V\n", stat.medIntSupply);
}

}  // namespace zyndcs_modinfo
