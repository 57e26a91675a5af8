// The bias board of an avalanche-photodiode detector: two detector
// channels (APD channel 0 and 1) of two biases each, a common bias (COM)
// and a second one (PRV), so at most four DC entries and no clocks. Its
// firmware takes voltages and gives telemetry in physical units through
// module procedures (the firmware boards' common body); on top of that
// each APD channel has an output switch and reports an interlock fault and
// the state of its feedback loop.
//
// Modes, decided afresh at each use: two-channel mode when the board has
// more than two entries and entry 2 is used, one-channel mode otherwise.
//
// Procedures of its own (byte payloads, not converted):
//   0x10030001  switch: byte k = 1 switches APD channel k on, 0 off
//   0x10030002  state: reply byte k non-zero = channel k on
//   0x10030003  faults and feedback: reply bytes 0/1 fault of channel 0/1,
//               bytes 2/3 feedback of channel 0/1
//   0x10030004  second switch, sent after 0x10030001
//
// Telemetry plan: entry 0 (BIAS0_COM) voltage on channel 4 with the outputs
// off, channel 5 minus channel 2 with them on, current on 3; entry 1
// (BIAS0_PRV) 1 / 2, current 0; entry 2 (BIAS1_COM) 10 / 11 minus 8,
// current 9; entry 3 (BIAS1_PRV) 7 / 8, current 6. Channels 12..20 are the
// nine internal readings.
//
// Status: VStatus reads the board's own view of its outputs back; in
// two-channel mode a board that reports exactly one channel on is switched
// off completely. When the board still reports one channel on after that
// switch-off, the call fails ("APD channel %d still on after switching the
// outputs off") instead of switching off again. The fault bytes drive the
// protection-tripped flag; transitions and missing feedback are logged as
// "zyndcsAPD<n>: <text>" (verbose) and "APD<n>: <text>" (error log for the
// "active" texts, log for the others).
//
// Keywords: "DET.CLDC.CURRT" (current of entry n), "DET.CLDC.FEEDBACK",
// "DET.CLDC.FAULT", "DET.CLDC.APDENA" (APD channel 1 or 2: "T"/"F", after
// a status read; "invalid apd-channel index" for any other index).
//
// Log lines: "zyndcsAPD<n>: ..."; the zero log has no instance number.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsFwProcBias.h"

class zyndcsAPD : public zyndcsFWBIAS {
 public:
  static constexpr int kMaxEntries = 4;
  static constexpr int kProcSwitch = 0x10030001;
  static constexpr int kProcState = 0x10030002;
  static constexpr int kProcFault = 0x10030003;
  static constexpr int kProcSwitch2 = 0x10030004;

  // What the board last reported of one APD channel (non-zero: on/active).
  struct Channel {
    int enabled = 0;
    int feedback = 0;
    int fault = 0;
  };

  // `dcCount` is limited to 0..kMaxEntries (the channel plan has no
  // channels for further entries); 0 builds a board without DC table.
  zyndcsAPD(zynbIFC* ifc, const zynb_route_t& route, int dcCount);
  zyndcsAPD(const zynb_route_t& route, int dcCount);
  ~zyndcsAPD() override;

  // Identify, map, clear the protection trip, switch both channels off,
  // record the monitors, load and upload FILE; a non-zero `full` then runs
  // Check and AUTOENA.
  int Enable(int full) override;
  // Switches on the APD channels whose biases are used (through the
  // initial-voltage file when it and FILE are both set), then reads the
  // status back.
  int OutputEnable() override;
  // Both channels off (two zero bytes to each switch), then the status.
  int OutputDisable() override;
  // *status = 0. Outside simulation reads the output state, then the fault
  // and feedback bytes; in simulation the channel states follow the
  // output-enabled flag.
  int VStatus(int* status) override;
  int StatusKey(std::string_view key, const int* idx, std::string& out, int* found) override;
  // Entry i below the count: DAC and telemetry channel i, used.
  int DcMap(zyndcs_dc_t* table) override;
  int ChanV_(int entry) const override;
  int ChanC_(int entry) const override;
  int ChanRef_(int entry, int* line) const override;

  // The last report of APD channel k (0 or 1; channel 0 for any other k).
  const Channel& ApdChannel(int k) const { return chan_[k == 1 ? 1 : 0]; }
  // Two-channel mode (more than two entries and entry 2 used).
  bool TwoChannel() const { return ndc_ > 2 && Used_(2); }

 protected:
  void DefaultNames_() override;
  const std::vector<double>& Nominal_() const override;

 private:
  void Init_();
  bool Used_(int entry) const;
  // The two-byte payload of a switch procedure.
  int Switch_(int code, bool first, bool second, int line);
  // One interlock line: verbose, and the error log (`alarm`) or the log.
  void Tell_(const char* text, bool alarm);
  // The output state from the state bytes; may switch both channels off.
  int OutputState_();
  void Interlock_();
  int ChannelKey_(const int* idx, int lineIdx, int lineStatus, int Channel::*field, std::string& out);

  std::array<Channel, 2> chan_{};
  // Set while VStatus switches the outputs off, so that the status read
  // inside that switch-off does not start another one.
  bool switchingOff_ = false;
};
