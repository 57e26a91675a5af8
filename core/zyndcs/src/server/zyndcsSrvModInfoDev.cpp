// The module report's blocks of the front-end devices other than
// sequencers, clock/bias modules and temperature controllers: the basic
// module (its supply telemetry), the ASIC module (its status text), the
// video converter (its status register), the preamplifier (its settings,
// no hardware access), the shutter (its status register) and the AO
// camera head (its over-illumination flag and synchronisation role).
#include <string>

#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSHUTTER.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvModInfo.h"

namespace zyndcs_modinfo {

// Writes the name and board index before any hardware access, so an unconnected module still gets
// a two-line block. Telemetry() must succeed before Tel() is listed; on failure the error text
// replaces the table, so values left from an earlier read can't pass as current.
void Zyn2(zynbReply& out, int number, zyndcsZYN2& zyn2) {
  out.AppendPrintf("ZYNII %d (%s):\n", number, zyn2.Name().c_str());
  BoardIndex(out, zyn2);
  if (zyn2.Connected() == 0) return;
  if (zyn2.Telemetry() != zyn2.Success()) {
    out.AppendPrintf("  telemetry (failed): %s\n", zyn2.ErrMsg());
    return;
  }
  // Entries with an empty name are skipped, so the number of lines can be smaller than the table.
  for (const zyndcs_zyn2_tel_t& entry : zyn2.Tel())
    if (!entry.name.empty())
      out.AppendPrintf("  %s: %.6f %s\n", entry.name.c_str(), entry.value, entry.unit.c_str());
}

// Takes the same class as Sequencer, so the type does not tell the two apart: ModInfo picks this
// writer by passing the controller's sca table.
void Sca(zynbReply& out, int number, zyndcsSEQ0& sca) {
  out.AppendPrintf("SCA %d (%s): %s\n", number, sca.Name().c_str(), sca.VStatusString().c_str());
  BoardIndex(out, sca);
}

void Adc(zynbReply& out, int number, zyndcsADC& adc) {
  // Status() fills both words, but only the hardware one is printed, and only after a successful
  // call; otherwise the error text takes its place.
  int hardware = 0;
  int software = 0;
  const std::string status = adc.Status(&hardware, &software) == adc.Success()
                                 ? zynbFmt("status register = 0x%08x", static_cast<unsigned>(hardware))
                                 : std::string(adc.ErrMsg());
  out.AppendPrintf("ADC %d (%s): %s\n", number, adc.Name().c_str(), status.c_str());
  BoardIndex(out, adc);
}

void Preamp(zynbReply& out, int number, const zyndcsPREAMP& preamp) {
  static constexpr const char* kStateDelay[4] = {
      "    - no state delay\n", "    - 1 millisecond state delay\n", "    - 10 milliseconds state delay\n",
      "    - 100 milliseconds state delay\n"};
  // Worked example: 0x0052 has low bits 2, giving the 10 millisecond text; 0x10 is set (stretching
  // on read), 0x20 is clear (none on write) and 0x40 is set (ACK ignored).
  const unsigned bus = static_cast<unsigned>(preamp.BusCommand());
  out.AppendPrintf("preamp %d (%s): %d channels, revision %.3g\n", number, preamp.Name().c_str(), preamp.Channels(),
                   preamp.Revision());
  BoardIndex(out, preamp);
  out.AppendPrintf("  bus-cmd: 0x%04X\n", bus);
  // The mask keeps the index within 0 to 3, so the order of the four texts must follow the value
  // of these two bits.
  out.Append(kStateDelay[bus & 3u]);
  out.Append((bus & 0x10u) != 0 ? "    - clock-stretching (read)\n" : "    - no clock-stretching (read)\n");
  out.Append((bus & 0x20u) != 0 ? "    - clock-stretching (write)\n" : "    - no clock-stretching (write)\n");
  out.Append((bus & 0x40u) != 0 ? "    - ACK-signal ignored\n" : "    - ACK-signal enabled\n");
}

void Shutter(zynbReply& out, int number, zyndcsSHUTTER& shutter) {
  // Stands unless the shutter is connected; only then is the register requested, and its value or
  // the error text replaces this.
  std::string status = "offline";
  if (shutter.Connected() != 0) {
    const int index = 1;
    std::string value;
    status = shutter.StatusKey("DET.SHUT.REGSTAT", &index, value, nullptr) == shutter.Success()
                 ? "status register = " + value
                 : std::string(shutter.ErrMsg());
  }
  out.AppendPrintf("shutter %d (%s): %s\n", number, shutter.Name().c_str(), status.c_str());
  BoardIndex(out, shutter);
}

void Ao(zynbReply& out, int number, const zyndcsAO& ao) {
  const char* status = "offline";
  // The flag is consulted only while connected, so an unconnected head never reports OK.
  if (ao.Connected() != 0) status = ao.OvrIllum() != 0 ? "OVER-ILLUMIANTION!" : "OK";
  out.AppendPrintf("AO camera %d (%s): %s\n", number, ao.Name().c_str(), status);
  // Written out here because BoardIndex ends its line, and revision and role belong on the same
  // one.
  out.AppendPrintf("  board index: 0x%08X, REV-%d, %s\n", static_cast<unsigned>(ao.ModuleId()), ao.Rev(),
                   ao.MasterFlag() != 0 ? "SYNC-MASTER" : "SYNC-SLAVE");
}

}  // namespace zyndcs_modinfo
