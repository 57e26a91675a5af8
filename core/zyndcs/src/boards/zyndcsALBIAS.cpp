// The VIDAR bias generator: default table, internal telemetry, voltage
// writes with span selection, Zero, and the keywords.
#include "zyn/core/zyndcsALBIAS.h"

#include <cmath>
#include <string>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAlbiasUnit = "core/zyndcs/src/zyndcsALBIAS";
// Wait in microseconds after the second data write of a pair and after each latch: four waits, so
// at least 4 ms for one VoltageDC_ call that reaches the hardware.
constexpr long long kAlbiasSettleUs = 1000;
constexpr int kCmdSpan = 6;
constexpr int kAlbiasCmdCode = 3;
constexpr int kAlbiasLatch = 2;

// The row position matters: VoltageDC_ uses a partner's channel number as its table index, so a
// moved row would make a pair write send the wrong voltage to the partner.
constexpr zyndcsBIASGEN::Row kAlbiasRows[] = {
    {"LB_VOD12", 27.5, 0.0, 30.0, 3.0},        {"LB_VHV_H4", 8.0, 0.0, 40.0, 8.5},
    {"LB_VHV_L4", -1.0, -5.0, 5.0, 1.0},       {"LB_RPHIDC1", -1.0, -6.95, 5.0, 1.0},
    {"LB_VRD1", 14.0, 0.0, 20.0, 2.0},         {"HV_VT_1-2", 0.0, 0.0, 5.0, 1.0},
    {"LB_VSD_H", 0.0, 0.0, 5.0, 6.0},          {"LB_VSD_L", 0.0, 0.0, 5.0, 6.0},
    {"LB_DAC2_TP35", 0.0, -5.0, 5.0, 1.0},     {"LB_PHIR_H", 9.0, -6.95, 12.0, 2.5},
    {"LB_PHIR_L", 0.0, -6.95, 12.0, 2.5},      {"LB_PHIC_H", 9.0, -6.95, 12.0, 2.5},
    {"LB_PHIC_L", 0.0, -6.95, 12.0, 2.5},      {"LB_SPHI1_L", -0.5, -9.0, 8.0, 2.5},
    {"LB_SPHI1_Int", -3.2, -9.0, 8.0, 2.5},    {"LB_SPHI1_H", -8.0, -9.0, 8.0, 2.5},
    {"LB_IPHI1_L", -8.0, -9.0, 8.0, 2.5},      {"LB_IPHI1_Int", -4.0, -9.0, 8.0, 2.5},
    {"LB_IPHI1_H", -0.5, -9.0, 8.0, 2.5},      {"LB_DAC2_VOUT3", 0.0, -5.0, 5.0, 1.0},
    {"LB_DAC2_VOUT4", 0.0, -5.0, 5.0, 1.0},    {"HV_VT_5-6", 0.0, 0.0, 5.0, 1.0},
    {"LB_DAC2_TP36", 0.0, -5.0, 5.0, 1.0},     {"LB_DAC2_VOUT7", 0.0, -5.0, 5.0, 1.0},
    {"LB_DAC2_TP37", 0.0, -5.0, 5.0, 1.0},     {"LB_VSG", 0.0, -5.0, 5.0, 1.5},
    {"LB_VRD2", 14.0, 0.0, 20.0, 2.0},         {"LB_RPHIDC2", -1.0, -6.95, 5.0, 1.0},
    {"LB_VHV_H3", 8.0, 0.0, 40.0, 8.5},        {"LB_VHV_L3", -1.0, -5.0, 5.0, 1.0},
    {"LB_VOD34", 27.5, 0.0, 30.0, 3.0},        {"LB_DAC2_VOUT15", 0.0, -5.0, 5.0, 1.0},
    {"RB_VOD12", 27.5, 0.0, 30.0, 3.0},        {"RB_VHV_H1", 9.0, 0.0, 40.0, 8.5},
    {"RB_VHV_L1", -2.0, -5.0, 5.0, 1.0},       {"RB_RPHIDC1", -1.0, -6.95, 5.0, 1.0},
    {"RB_VOG1", -1.0, -5.0, 5.0, 1.0},         {"HV_VT_7-8", 0.0, 0.0, 5.0, 1.0},
    {"RB_VSD_H", 3.0, 0.0, 5.0, 6.0},          {"RB_VSD_L", 0.0, 0.0, 5.0, 6.0},
    {"RB_DAC2_TP35", 0.0, -5.0, 5.0, 1.0},     {"RB_RPHI_H", 7.5, -7.26, 12.0, 2.5},
    {"RB_RPHI_L", -7.0, -7.26, 12.0, 2.5},     {"RB_DAC_VOUT11", 0.0, -5.0, 5.0, 1.0},
    {"RB_DAC_VOUT12", 0.0, -5.0, 5.0, 1.0},    {"RB_SPHI2_L", -0.5, -9.0, 8.0, 2.5},
    {"RB_SPHI2_Int", -3.2, -9.0, 8.0, 2.5},    {"RB_SPHI2_H", -8.0, -9.0, 8.0, 2.5},
    {"RB_IPHI2_L", -8.0, -9.0, 8.0, 2.5},      {"RB_IPHI2_Int", -3.5, -9.0, 8.0, 2.5},
    {"RB_IPHI2_H", 3.5, -9.0, 8.0, 2.5},       {"RB_DAC2_VOUT3", 0.0, -5.0, 5.0, 1.0},
    {"RB_DAC2_VOUT4", 0.0, -5.0, 5.0, 1.0},    {"HV_VT_3-4", 0.0, 0.0, 5.0, 1.0},
    {"RB_DAC2_TP36", 0.0, -5.0, 5.0, 1.0},     {"RB_DAC2_VOUT7", 0.0, -5.0, 5.0, 1.0},
    {"RB_DAC2_TP37", 0.0, -5.0, 5.0, 1.0},     {"RB_VSG", 2.2, -5.0, 5.0, 1.5},
    {"RB_VO2", -1.0, -5.0, 5.0, 1.0},          {"RB_RPHIDC2", -1.0, -6.95, 5.0, 1.0},
    {"RB_VHV_H2", 2.0, 0.0, 40.0, 8.5},        {"RB_VHV_L2", -1.0, -5.0, 5.0, 1.0},
    {"RB_VOD34", 27.5, 0.0, 30.0, 3.0},        {"RB_DAC2_VOUT15", 0.0, -5.0, 5.0, 1.0}};

}  // namespace

zyndcsALBIAS::zyndcsALBIAS(zynbIFC* ifc, const zynb_route_t& route, int count)
    : zyndcsBIASGEN(ifc, route, count, kChip, "zyndcsALBIAS", kAlbiasUnit, "core/zyndcs/src/include/zyn/core/zyndcsALBIAS",
                    kAlbiasRows) {
  Init_();
}

zyndcsALBIAS::zyndcsALBIAS(const zynb_route_t& route, int count) : zyndcsALBIAS(nullptr, route, count) {}

// Picks the output span for a DAC voltage and returns its code, lower end and width. The narrow 0
// to 5 V span gives the finest steps; the limits themselves go to the wider neighbour, so exactly
// 5.0 selects 0 to 10 V and exactly -5.0 selects -10 to 10 V.
zyndcsALBIAS::Span zyndcsALBIAS::Span_(double x) {
  if (x <= -5.0) return {3, -10.0, 20.0};
  if (x < 0.0) return {2, -5.0, 10.0};
  if (x < 5.0) return {0, 0.0, 5.0};
  return {1, 0.0, 10.0};
}

// Clears the trip flag first, so it is reset even when zeroing the outputs fails.
int zyndcsALBIAS::Disable() {
  protTripped_ = 0;
  return Zero() != Success() ? BailOut(kAlbiasUnit, 109) : Success();
}

// Drives the outputs to 0 V but leaves the values in the table as they were, since VoltageDC_ does
// not store anything. Without a connection or a table there is nothing to do and the call
// succeeds.
int zyndcsALBIAS::Zero() {
  if (Connected() == 0 || dc_ == nullptr) return Success();
  Verbose(0, "zyndcsALBIAS%d: resetting all voltages to zero\n", Instance() + 1);
  // Both channels of a pair get 0 V: the pair write would otherwise put the
  // partner back to its table value.
  const double zero = 0.0;
  // Check 0 skips the range test, so a row whose limits exclude 0 V can still be zeroed. The first
  // failure ends the loop and leaves the later channels as they are.
  for (int i = 0; i < ndc_; ++i)
    if (VoltageDC_(i, 0.0, 0, &zero) != Success()) return BailOut(kAlbiasUnit, 143);
  return Success();
}

// The table takes the new voltage only after the write succeeded. This matters beyond this
// channel, because a later write to the partner sends the stored value again.
int zyndcsALBIAS::VoltageDC(int index, double volts, int check) {
  if (dc_ == nullptr || index < 0 || index >= ndc_) return Fail2_("bias channel number out of range", 777);
  if (VoltageDC_(index, volts, check) != Success()) return BailOut(kAlbiasUnit, 777);
  (*dc_)[static_cast<size_t>(index)].value = volts;
  return Success();
}

// Writes a channel together with its partner, the two sharing one control register. The partner is
// sent its table value, or partnerVolts when given. Entries without a DAC channel succeed without
// a write, and without a connection only the range test is done.
int zyndcsALBIAS::VoltageDC_(int index, double volts, int check, const double* partnerVolts) {
  const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(index)];
  if (e.dacChan < 0) return Success();
  // Written so that a value that is not a number fails too.
  if ((check != 0 || !std::isfinite(volts)) && !(volts >= e.minimum && volts <= e.maximum && std::isfinite(volts))) {
    return Fail2_(zynbFmt("bias voltage %d %s out of range [%.4f, %.4f] - %.4f", index, e.name.c_str(), e.minimum,
                          e.maximum, volts),
                  707);
  }
  if (Connected() == 0) return Success();

  const int n = e.dacChan;
  const int m = Chan2_(n);
  const int a = DacData_(n);
  const int b = DacData_(m);
  const int c = DacCtrl_(n);
  const Span sa = Span_(volts / e.gain);
  // The code is the position inside the span. For -8 V at gain 2.5 the DAC must give -3.2 V; that
  // falls in the span from -5 V with width 10, so the code is 0.18 of kMaxCode16.
  const int codeA = Code16_((volts / e.gain - sa.low) / sa.width * kMaxCode16);
  // The partner entry (same index as its channel); one beyond the table is
  // written at 0 V in the lowest span.
  const zyndcs_dc_t* pe = m >= 0 && m < kMaxDC ? &(*dc_)[static_cast<size_t>(m)] : nullptr;
  const double xb = pe != nullptr ? (partnerVolts != nullptr ? *partnerVolts : pe->value) / pe->gain : 0.0;
  const Span sb = Span_(xb);
  const int codeB = Code16_((xb - sb.low) / sb.width * kMaxCode16);

  struct Step {
    int reg, word, line;
    bool settle;
  };
  // Both spans are written and latched before the codes, because a code stands for the right
  // voltage only in the span it was computed for. Data goes to both registers of the pair before
  // each latch.
  const Step steps[] = {{a, DacWord_(kCmdSpan, n, sa.code), 735, false},
                        {b, DacWord_(kCmdSpan, m, sb.code), 740, true},
                        {c, kAlbiasLatch, 746, true},
                        {a, DacWord_(kAlbiasCmdCode, n, codeA), 754, false},
                        {b, DacWord_(kAlbiasCmdCode, m, codeB), 759, true},
                        {c, kAlbiasLatch, 765, true}};
  for (const Step& s : steps) {
    // A failure stops the sequence at once; words already written are not taken back. The line in
    // the step tells BailOut which write failed.
    if (Write1_(s.reg, s.word) != Success()) return BailOut(kAlbiasUnit, s.line);
    if (s.settle) zynbMicroSleep(-1, kAlbiasSettleUs);
  }
  return Success();
}

// Takes the two high-voltage gain keywords itself and hands every other key to zyndcsCLDC.
int zyndcsALBIAS::SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) {
  const bool upper = key == "DET.CLDC.HVGU";
  if (!upper && key != "DET.CLDC.HVGL") {
    if (zyndcsCLDC::SetupKey(key, idx, value, found) != Success()) return BailOut(kAlbiasUnit, 821);
    return Success();
  }
  // Set before the value is parsed, so a bad value is reported as an error of a known keyword and
  // not as an unknown one.
  if (found != nullptr) *found = 1;
  double v = 0.0;
  if (zynbCMD_SRV::KeyVal(value, &v) == 0 || !std::isfinite(v))
    return Fail2_("invalid parameter value", upper ? 797 : 811);
  (upper ? hvgu_ : hvgl_) = v;
  // The new gain is already stored at this point and stays so if VSetup fails.
  if (VSetup(0) != Success()) return BailOut(kAlbiasUnit, upper ? 802 : 816);
  return Success();
}

int zyndcsALBIAS::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  if (key == "DET.CLDC.HVGU" || key == "DET.CLDC.HVGL") {
    if (found != nullptr) *found = 1;
    out = zynbFmt("%.3f", key == "DET.CLDC.HVGU" ? hvgu_ : hvgl_);
    return Success();
  }
  if (zyndcsCLDC::StatusKey(key, idx, out, found) != Success()) return BailOut(kAlbiasUnit, 842);
  return Success();
}
