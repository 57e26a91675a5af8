// What each attribute group of the event port publishes: the server's
// system and exposure values, then per module its name and the values of
// its kind, in a fixed order within the group. Texts are published with the
// capacities 32, 64 and 256 of their fields.
#include <functional>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsPREAMP.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTEC.h"
#include "zyn/core/zyndcsZODU.h"
#include "zyndcsSrvDbBinder.h"
#include "zynb/zynbStr.h"

// Binds names to the values the event port publishes, one function per group, and sends nothing
// itself. Each call to Int, Real or Text hands the database either the address of a variable or a
// closure run at publication time, so everything bound must outlive the attributes. The functions
// return nothing: a refusal is kept in the binder, which then ignores later additions, and the
// caller learns of it from Result(). Names are built from the module number n and a key, and the
// order of the calls is the order of the attributes. Loop limits and class checks are evaluated
// once, while binding.
void zyndcsSRV::DbBinder_::System() {
  zyndcsSRV& s = srv_;
  // The module count of one of the controller's tables; 0 without a
  // controller.
  auto count = [&s](auto zyndcsCTRL::*table) {
    // The closure outlives this function, so it copies the member pointer table, a parameter that
    // ends with the call, while s refers to the server object itself. The controller pointer is
    // tested at every read, so the count follows a controller that appears or goes later.
    return std::function<int()>([&s, table] { return s.ctrl_ != nullptr ? (s.ctrl_->*table).Count() : 0; });
  };
  Text("SYS_opMode", &s.opModeName_, kText32);
  // A reader instead of an address: the configuration object is looked up through its pointer at
  // each publication, so replacing the object does not leave the attribute tied to the old one.
  // The pointer must not be null when the attribute is read.
  Text("SYS_sysCfgFile", [&s] { return s.syscfg_->fileName; }, kText256);
  Text("SYS_detCfgFile", [&s] { return s.detCfg_->fileName; }, kText256);
  // The sequencer, clock/bias and acquisition counts are the server's own variables; the other
  // module counts are taken from the controller's tables by the count helper.
  Int("SYS_numSeqMod", &s.numSeq_);
  Int("SYS_numCldcMod", &s.numCldc_);
  Int("SYS_numAdcMod", count(&zyndcsCTRL::adc));
  Int("SYS_numPreampMod", count(&zyndcsCTRL::preamp));
  Int("SYS_numAoMod", count(&zyndcsCTRL::ao));
  Int("SYS_aoType", [&s] { return s.AoType(); });
  Int("SYS_numZoduMod", count(&zyndcsCTRL::zodu));
  Int("SYS_numTecMod", count(&zyndcsCTRL::tec));
  Int("SYS_numScaMod", count(&zyndcsCTRL::sca));
  Int("SYS_numAcqMod", &s.numAcq_);
  Text("SYS_readMode", &s.readModeName_, kText64);
  Int("SYS_polling", &s.polling_);
  Int("SYS_pollInterval", &s.pollInterval_);
  Int("SYS_autoOnline", [&s] { return s.syscfg_->autoOnline; });
  Int("SYS_autoStart", [&s] { return s.syscfg_->autoStart; });
}

// Exposure parameters are read through exp_ at each publication and so follow the object it points
// to then. The window instead is four elements of the server's own array, bound by address in the
// order start x, start y, width, height.
void zyndcsSRV::DbBinder_::Exposure() {
  zyndcsSRV& s = srv_;
  Int("EXP1_naming", [&s] { return s.exp_->naming; });
  Int("EXP1_format", [&s] { return s.exp_->format; });
  Text("EXP1_baseName", [&s] { return s.exp_->fileName; }, kText256);
  Text("EXP1_dataPath", [&s] { return s.exp_->dataDir; }, kText256);
  Int("EXP1_oneFile", [&s] { return s.exp_->singleFile; });
  Int("EXP1_expTime", [&s] { return s.exp_->expTime; });
  Int("EXP1_extFits", [&s] { return s.exp_->extHeader; });
  Int("EXP1_startX", &s.window_[0]);
  Int("EXP1_startY", &s.window_[1]);
  Int("EXP1_nx", &s.window_[2]);
  Int("EXP1_ny", &s.window_[3]);
}

// Mixes two kinds of binding. Name(), the file names and Win() are bound by address, so these
// accessors must keep returning references to members that live as long as the sequencer; the
// other values are computed by a call at publication time. The pointer seq is copied into those
// closures and must not be null. Example: n = 2 and key "status" give SEQ2_status.
void zyndcsSRV::DbBinder_::Sequencer(int n, zyndcsSEQ0* seq) {
  auto key = [n](const char* k) { return zynbFmt("SEQ%d_%s", n, k); };
  Text(key("name"), &seq->Name(), kText64);
  // The status is turned into a std::string inside the reader, so the text is fetched anew for
  // each publication and no pointer to it is kept.
  Text(key("status"), [seq] { return std::string(seq->StatusString()); }, kText32);
  Int(key("continuous"), [seq] { return seq->Continuous(); });
  Int(key("triggerOn"), [seq] { return seq->TriggerFlag(); });
  Int(key("triggerMode"), [seq] { return seq->TriggerModeValue(); });
  Int(key("runCtrl"), [seq] { return seq->RunCtrlFlag(); });
  Int(key("cvtExt"), [seq] { return seq->CvtExtFlag(); });
  Int(key("timeFactor"), [seq] { return seq->TimeFactorValue(); });
  Int(key("timeAdd"), [seq] { return seq->TimeAddValue(); });
  Text(key("clkFile"), &seq->ClkFileName(), kText256);
  Text(key("prgFile"), &seq->PrgFileName(), kText256);
  Int(key("startX"), &seq->Win().strx);
  Int(key("startY"), &seq->Win().stry);
  Int(key("nx"), &seq->Win().nx);
  Int(key("ny"), &seq->Win().ny);
  Real(key("tim"), [seq] { return seq->PulseTime(); });
}

void zyndcsSRV::DbBinder_::SequencerMonitors(int n, const zyndcsSEQ0* seq) {
  // The loop variable m is captured by value, so each of the three readers keeps its own monitor
  // number; captured by reference it would be gone by the time of publication. For n = 1 the names
  // run from SEQ1_clkMon1 to SEQ1_clkMon3.
  for (int m = 1; m <= 3; ++m) Int(zynbFmt("SEQ%d_clkMon%d", n, m), [seq, m] { return seq->MonSel(m); });
}

void zyndcsSRV::DbBinder_::ClockBias(int n, zyndcsCLDC0* mod) {
  auto key = [n](const char* k) { return zynbFmt("CLDC%d_%s", n, k); };
  Text(key("name"), &mod->Name(), kText64);
  // The module's own status buffer, valid as long as the module.
  Text(key("status"), &mod->VStatusString(), kText32);
  // A module without a clock table adds no clock attributes at all, and the binding goes on with
  // the bias table.
  if (const zyndcsCLDC0::ClkTable* clk = mod->Clk()) {
    // The second limit keeps the index within the table's capacity should the module report more
    // clocks than that. The number of clocks is taken now, so a clock added later has no attribute
    // until the module is bound again.
    for (int c = 0; c < mod->NumClk() && c < zyndcsCLDC0::kMaxClk; ++c) {
      // Must stay a reference: the addresses bound below have to point into the module's table,
      // not into a copy that ends with this pass of the loop.
      const zyndcs_clk_t& clock = (*clk)[static_cast<size_t>(c)];
      // Table indices count from 0 and published numbers from 1: with n = 1 and c = 0, key
      // "voltLow" gives CLDC1_clk1_voltLow for table entry 0.
      auto ckey = [n, c](const char* k) { return zynbFmt("CLDC%d_clk%d_%s", n, c + 1, k); };
      Int(ckey("connected"), &clock.used);
      Text(ckey("nameLow"), &clock.level[0].name, kText64);
      Text(ckey("nameHigh"), &clock.level[1].name, kText64);
      Real(ckey("voltLow"), &clock.level[0].value);
      Real(ckey("voltHigh"), &clock.level[1].value);
      // r1 and r2 are the minimum and maximum of the level named in the key, level[0] for Low and
      // level[1] for High.
      Real(ckey("r1Low"), &clock.level[0].minimum);
      Real(ckey("r2Low"), &clock.level[0].maximum);
      Real(ckey("r1High"), &clock.level[1].minimum);
      Real(ckey("r2High"), &clock.level[1].maximum);
    }
  }
  // Handled like the clocks, with the same double limit and numbering, but a bias has one voltage
  // and one range instead of a low and a high level.
  if (const zyndcsCLDC0::DcTable* dc = mod->DC()) {
    for (int d = 0; d < mod->NumDC() && d < zyndcsCLDC0::kMaxDC; ++d) {
      const zyndcs_dc_t& entry = (*dc)[static_cast<size_t>(d)];
      auto dkey = [n, d](const char* k) { return zynbFmt("CLDC%d_dc%d_%s", n, d + 1, k); };
      Int(dkey("connected"), &entry.used);
      Text(dkey("name"), &entry.name, kText64);
      Real(dkey("volt"), &entry.value);
      Real(dkey("r1"), &entry.minimum);
      Real(dkey("r2"), &entry.maximum);
    }
  }
  Text(key("cfgFile"), &mod->CfgFile(), kText256);
  Int(key("toggle"), [mod] { return mod->CfgToggle(); });
  Int(key("ilck"), [mod] { return mod->Ilck(); });
  Int(key("protection"), [mod] { return mod->ProtectionSetting(); });
}

// Monitor routing and the offsets are settings of the register-mapped
// board; a board without them publishes 0.
void zyndcsSRV::DbBinder_::ClockBiasMonitors(int n, const zyndcsCLDC0* mod) {
  // The cast is made once and its result, possibly null, is copied into the readers. The four
  // names are therefore added for every kind of board, unlike in Converter, where a module of
  // another class gets its name only.
  const auto* board = dynamic_cast<const zyndcsCLDC*>(mod);
  auto key = [n](const char* k) { return zynbFmt("CLDC%d_%s", n, k); };
  Int(key("clkMon1"), [board] { return board != nullptr ? board->MonSel(1) : 0; });
  Int(key("clkMon2"), [board] { return board != nullptr ? board->MonSel(2) : 0; });
  Real(key("preampOffset"), [board] { return board != nullptr ? board->Preamp() : 0.0; });
  Real(key("diodeBias"), [board] { return board != nullptr ? board->Diode() : 0.0; });
}

void zyndcsSRV::DbBinder_::Converter(int n, const zynbMOD* mod) {
  // The name comes from the base class and is bound before the class check, so mod must not be
  // null even though the cast below would accept it.
  Text(zynbFmt("ADC%d_name", n), &mod->Name(), kText64);
  const auto* adc = dynamic_cast<const zyndcsADC*>(mod);
  if (adc == nullptr) return;
  auto key = [n](const char* k) { return zynbFmt("ADC%d_%s", n, k); };
  // Takes any const member function of the converter that has no arguments and returns int. The
  // helper may hold key by reference because it is used only within this call; the inner closure
  // is kept by the attribute and so copies adc and read.
  auto value = [this, &key, adc](const char* k, int (zyndcsADC::*read)() const) {
    Int(key(k), [adc, read] { return (adc->*read)(); });
  };
  value("num", &zyndcsADC::Channels);
  Real(key("temp"), [adc] { return adc->TemperatureValue(); });
  value("bitPix", &zyndcsADC::Bits);
  value("enable", &zyndcsADC::Active);
  value("opMode", &zyndcsADC::OpModeValue);
  value("simMode", &zyndcsADC::SimModeValue);
  value("packetSize", &zyndcsADC::PacketSizeValue);
  value("packetCnt", &zyndcsADC::PacketCntValue);
  value("convert1", &zyndcsADC::Strobe1);
  value("convert2", &zyndcsADC::Strobe2);
  value("delay", &zyndcsADC::DelayValue);
  // The monitor accessor needs a channel number, which the value helper cannot pass, so these two
  // readers are written out.
  Int(key("monitor1"), [adc] { return adc->MonitorChannel(1); });
  Int(key("monitor2"), [adc] { return adc->MonitorChannel(2); });
  Real(key("offset"), [adc] { return adc->OffsetValue(); });
  value("clamp", &zyndcsADC::ClampValue);
  value("filter", &zyndcsADC::FilterValue);
  value("ppena", &zyndcsADC::PPOn);
  value("ppnx", &zyndcsADC::PPNx);
  value("ppny", &zyndcsADC::PPNy);
  value("ppNumInt", &zyndcsADC::PPInt);
  value("ppNumSamp", &zyndcsADC::PPSamp);
  value("ppFowler", &zyndcsADC::PPFowlerValue);
  value("ppInvert", &zyndcsADC::PPInvertValue);
}

// The ZODU camera head and its three sensors under SENS and the head's
// number, read at publication time.
void zyndcsSRV::DbBinder_::ZoduHead(int n, const zynbMOD* mod) {
  Text(zynbFmt("ZODU%d_name", n), &mod->Name(), kText64);
  const auto* head = dynamic_cast<const zyndcsZODU*>(mod);
  if (head == nullptr) return;
  // The array holds references to the head's sensors, so the addresses taken in the loop point
  // into the head and stay good after the array is gone. This needs RHum(), Temp() and Pressure()
  // to return references.
  const struct {
    const char* name;
    const zyndcsSENS& sensor;
  } sensors[] = {{"rhum", head->RHum()}, {"temp", head->Temp()}, {"pressure", head->Pressure()}};
  for (const auto& s : sensors) {
    Real(zynbFmt("SENS%d_%s", n, s.name), &s.sensor.value);
    // Each reading is paired with its sensor's status: for n = 1 and "rhum" the loop adds
    // SENS1_rhum, then SENS1_rhumError.
    Int(zynbFmt("SENS%d_%sError", n, s.name), &s.sensor.status);
  }
}

// The AO camera head and its sensors; the SENS index is the head's number.
// Values are read through the head at publication time, so a setting
// changed by a keyword or command shows at the next update.
void zyndcsSRV::DbBinder_::AoHead(int n, const zynbMOD* mod) {
  Text(zynbFmt("AO%d_name", n), &mod->Name(), kText64);
  const auto* ao = dynamic_cast<const zyndcsAO*>(mod);
  if (ao == nullptr) return;
  auto key = [n](const char* k) { return zynbFmt("AO%d_%s", n, k); };
  auto sens = [n](const char* k) { return zynbFmt("SENS%d_%s", n, k); };
  Real(sens("rhum"), &ao->RhumSensor().value);
  Real(sens("temp"), &ao->TempSensor().value);
  Real(sens("pressure"), &ao->PressureSensor().value);
  Int(sens("rhumError"), &ao->RhumSensor().status);
  Int(sens("tempError"), &ao->TempSensor().status);
  Int(sens("pressureError"), &ao->PressureSensor().status);
  Int(key("dataLink"), [ao] { return ao->DataLinkFlag(); });
  Int(key("serialLink"), [ao] { return ao->SerialLinkFlag(); });
  Int(key("master"), [ao] { return ao->MasterFlag(); });
  Int(key("gain"), [ao] { return ao->GainValue(); });
  Int(key("nx"), [ao] { return ao->Width(); });
  Int(key("ny"), [ao] { return ao->Height(); });
  Int(key("overIllumination"), [ao] { return ao->OvrIllum(); });
  // The same flag is published a second time under the sensor group, so for n = 1 both
  // AO1_overIllumination and SENS1_overIllumination show it.
  Int(sens("overIllumination"), [ao] { return ao->OvrIllum(); });
  for (int k = 1; k <= zyndcsAO::kDelays; ++k)
    Int(zynbFmt("AO%d_delay%d", n, k), [ao, k] { return ao->DelayValue(k); });
  for (int q = 1; q <= zyndcsAO::kQuads; ++q) Real(zynbFmt("AO%d_viph%d", n, q), [ao, q] { return ao->IPhLvl(q); });
  for (int q = 1; q <= zyndcsAO::kQuads; ++q) Real(zynbFmt("AO%d_vsph%d", n, q), [ao, q] { return ao->SPhLvl(q); });
  // Maps a published channel number, from 1, to the array index, from 0: k = 1 reads chan[0]. It
  // makes no range check and relies on the loops below. The closure holds only the pointer ao, so
  // each reader can carry its own copy past the end of this function.
  const auto channel = [ao](int k) -> const zyndcs_afe_t::Channel& { return ao->Afe().chan[static_cast<size_t>(k - 1)]; };
  // Three loops rather than one keep the order by kind: the gains of all channels, then all
  // clamps, then all inputs.
  for (int k = 1; k <= zyndcs_afe_t::kChannels; ++k)
    Real(zynbFmt("AO%d_afeGain%d", n, k), [channel, k] { return channel(k).gain; });
  for (int k = 1; k <= zyndcs_afe_t::kChannels; ++k)
    Int(zynbFmt("AO%d_afeClamp%d", n, k), [channel, k] { return channel(k).clamp; });
  for (int k = 1; k <= zyndcs_afe_t::kChannels; ++k)
    Int(zynbFmt("AO%d_afeInput%d", n, k), [channel, k] { return channel(k).input; });
  Int(key("afeClampL"), [ao] { return ao->Afe().clampLeft; });
  Int(key("afeClampR"), [ao] { return ao->Afe().clampRight; });
}

// The temperature controller's last status read, set-point and cooling
// state, bound to the module's own fields (valid as long as the module).
void zyndcsSRV::DbBinder_::TempController(int n, const zynbMOD* mod) {
  // No name is bound here, so a module of another class, or a null pointer, adds nothing.
  const auto* tec = dynamic_cast<const zyndcsTEC*>(mod);
  if (tec == nullptr) return;
  auto key = [n](const char* k) { return zynbFmt("TEC%d_%s", n, k); };
  // The addresses of these fields are bound, so the module must refresh its status in place; a new
  // status object elsewhere would not be seen.
  const zyndcs_tec_stat& st = tec->Stat();
  Real(key("temp"), &st.objTemp);
  Int(key("tempStatus"), &st.tempStatus);
  Int(key("devStatus"), &st.devStatus);
  Real(key("setPoint"), [tec] { return tec->SetPoint(); });
  Text(key("status"), &tec->StatusString(), kText32);
  Real(key("basePlateTemp"), &st.basePlateTemp);
  Real(key("heatExTemp"), &st.heatExTemp);
  Real(key("peltierVoltage"), &st.peltierVoltage);
  Real(key("peltierCurrent"), &st.peltierCurrent);
  Real(key("drvInVoltage"), &st.drvInVoltage);
  Real(key("medIntSupply"), &st.medIntSupply);
}

// The detector ASIC: the micro-code file it loaded last and the packet size
// of its data interface, bound to the module's own fields, so that a new
// upload or packet size shows at the next update.
void zyndcsSRV::DbBinder_::Asic(int n, const zynbMOD* mod) {
  Text(zynbFmt("SCA%d_name", n), &mod->Name(), kText64);
  const auto* sca = dynamic_cast<const zyndcsSCA*>(mod);
  if (sca == nullptr) return;
  Text(zynbFmt("SCA%d_mcFile", n), &sca->McFileName(), kText256);
  Int(zynbFmt("SCA%d_packetSize", n), [sca] { return sca->PacketSizeValue(); });
}

// The preamplifier: module-wide values, then per channel in use. Values are
// read through the module at publication time.
void zyndcsSRV::DbBinder_::Preamplifier(int n, const zynbMOD* mod) {
  Text(zynbFmt("PREAMP%d_name", n), &mod->Name(), kText64);
  const auto* pre = dynamic_cast<const zyndcsPREAMP*>(mod);
  if (pre == nullptr) return;
  // The channel count is read at every publication, whereas the loop below uses the count found
  // while binding. If that was 2, only channels 1 and 2 have attributes until the module is bound
  // again.
  Int(zynbFmt("PREAMP%d_numChan", n), [pre] { return pre->Channels(); });
  Int(zynbFmt("PREAMP%d_monitor", n), [pre] { return pre->MonitorValue(); });
  for (int c = 1; c <= pre->Channels() && c <= zyndcsPREAMP::kMaxChan; ++c) {
    // The channel number ends the name: n = 1, c = 2 and key "gain" give PREAMP1_gain2. The
    // accessors take the same number, counted from 1.
    auto key = [n, c](const char* k) { return zynbFmt("PREAMP%d_%s%d", n, k, c); };
    Int(key("gain"), [pre, c] { return pre->GainValue(c); });
    Int(key("bw"), [pre, c] { return pre->BandwidthValue(c); });
    Int(key("shortIn"), [pre, c] { return pre->ShortValue(c); });
    Int(key("attn"), [pre, c] { return pre->AttnValue(c); });
    Real(key("vref"), [pre, c] { return pre->VrefValue(c); });
  }
}

// Nearly everything here is a public field of the acquisition module bound by address, so a change
// shows at the next publication without a call; only the status is computed by a reader. The
// module must not be null and must outlive its attributes. Int takes the address of an int, so a
// field changed to another type no longer compiles here and needs a reader instead.
void zyndcsSRV::DbBinder_::Acquisition(int n, const zyndcsACQ* acq) {
  auto key = [n](const char* k) { return zynbFmt("ACQ%d_%s", n, k); };
  Text(key("name"), &acq->name, kText64);
  Text(key("status"), [acq] { return std::string(acq->StatusString()); }, kText32);
  Text(key("procName"), &acq->procCmd, kText256);
  Int(key("burst"), &acq->burstNum);
  Int(key("burstSkip"), &acq->burstSkip);
  Int(key("continuous"), &acq->cont);
  Int(key("transfer"), &acq->transfer);
  Int(key("guiding"), &acq->guiding);
  Int(key("queueSize"), &acq->queue);
  Int(key("queueDump"), &acq->queueDump);
  Int(key("diskMem"), &acq->diskMem);
  Int(key("diskMemSize"), &acq->diskMemSize);
  Int(key("startX"), &acq->winStartX);
  Int(key("startY"), &acq->winStartY);
  Int(key("nx"), &acq->winNx);
  Int(key("ny"), &acq->winNy);
}
