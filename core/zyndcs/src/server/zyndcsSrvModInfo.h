// The blocks of the module report ("modinfo"), one writer per module kind.
//
// Each writer appends the whole block of one module, numbered `number`
// (1-based position in its group), every line ending with a newline; the
// report (zyndcsSRV::ModInfo) puts the separators between blocks and
// groups. Nothing fails: a module call that fails puts the module's error
// text where its status would stand, and the block goes on.
//
// Hardware is read only where the kind offers a live status (status
// registers, telemetry, the temperature controller's readings), and for
// most kinds only while the module's interface is connected.
//
// Writers: zyndcsSrvModInfo.cpp (sequencer, clock/bias module),
// zyndcsSrvModInfoDev.cpp (basic module, ASIC, converter, preamplifier,
// shutter, AO camera head), zyndcsSrvModInfoTec.cpp (temperature
// controller).
#pragma once

class zynbMOD;
class zynbReply;
class zyndcsADC;
class zyndcsAO;
class zyndcsCLDC0;
class zyndcsPREAMP;
class zyndcsSEQ0;
class zyndcsSHUTTER;
class zyndcsTEC;
class zyndcsZYN2;

namespace zyndcs_modinfo {

// "  board index: 0x%08X\n".
void BoardIndex(zynbReply& out, const zynbMOD& mod);

void Sequencer(zynbReply& out, int number, zyndcsSEQ0& seq);
void ClockBias(zynbReply& out, int number, zyndcsCLDC0& cldc);
void Zyn2(zynbReply& out, int number, zyndcsZYN2& zyn2);
// The ASIC module shows its status text whether connected or not.
void Sca(zynbReply& out, int number, zyndcsSEQ0& sca);
void Adc(zynbReply& out, int number, zyndcsADC& adc);
void Preamp(zynbReply& out, int number, const zyndcsPREAMP& preamp);
void Shutter(zynbReply& out, int number, zyndcsSHUTTER& shutter);
void Ao(zynbReply& out, int number, const zyndcsAO& ao);
// Not connected: one "offline" line. Otherwise the status read (Update),
// the identity (Info) and, only after a good status read, the readings.
void Tec(zynbReply& out, int number, zyndcsTEC& tec);

}  // namespace zyndcs_modinfo
