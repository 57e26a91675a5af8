// The simulated temperature controller: a stand-in for the Peltier
// controller that a thermo-electric cooler module talks to in ASCII frames.
//
// The module hands it each request frame whole ("#", address, sequence
// number, command text, CRC, carriage return) and takes the reply frame back
// ("!", address, sequence number, body, carriage return). The controller
// answers:
//   "VS<param:4 hex>0<instance><value:8 hex>"  set a parameter; the body is
//                                             the request's CRC
//   "?VR<param:4 hex>0<instance>"             read a parameter; the body is
//                                             the value as 8 hex digits and
//                                             the reply's CRC
//   "?IF"                                     the identification text
//   "RS"                                      reset: output off, error cleared
//   "ES"                                      emergency stop: output off,
//                                             device status 3 with error 11
// and refuses with an error body "+XX": 28 a write outside the parameter's
// limits (NaN included), 5 an unknown parameter, 6 a read-only one, 8 an
// instance the parameter does not have, 3 a request whose CRC is wrong,
// 4 a malformed request, 1 an unknown command.
//
// Thermal model, on the platform clock (zynbMonoTime; tests use a virtual
// clock): while the output stage (parameter 2010) is on, the object
// temperature (1000/1) moves toward the target (3000) at kSlewDegPerSec and
// the Peltier current (1020) is kAmpsPerDeg per degree still to go, at most
// kMaxAmps, so it is 0 once the target is reached. The temperature status
// (1200) is 0 while the output is off, 2 within kStableBand of the target
// and 1 otherwise. With the output off the object drifts back toward the
// heat-sink temperature (1000/2, 25 degC). Time advances only when a
// request arrives.
//
// Faults, each taking effect once, from $ZYNTEC_SIM_FAULTS at construction
// (instructions separated by ";") or from Faults():
//   crc                    the next reply carries a wrong CRC
//   seqnr                  the next reply carries the next sequence number
//   error <hex>            the next request is answered "+<hex>"
//   noreply                the next request gets no reply at all
//   nocr                   the next answer to a query lacks its carriage
//                          return
//   deverr <errno> <instance> <param>
//                          the device enters error state (status 3) with
//                          that error number, instance and parameter
// An instruction may end with "on <text>": it then waits for the first
// request whose command text begins with <text> ("crc on ?VR03E8").
// A malformed instruction is logged to standard error and ignored.
//
// Threads: none; the object is driven by the thread of its module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
// inversion): one byte folded into a running value, and a whole buffer
// (0 for an empty one).
uint16_t zynbCrc16Xmodem(uint16_t crc, uint8_t byte);
uint16_t zynbCrc16Xmodem(const char* data, size_t length);

class zynbTECSIM {
 public:
  static constexpr const char* kFaultEnv = "ZYNTEC_SIM_FAULTS";
  static constexpr double kSlewDegPerSec = 20.0;
  static constexpr double kDriftDegPerSec = 2.0;
  static constexpr double kAmpsPerDeg = 0.1;
  static constexpr double kMaxAmps = 3.0;
  static constexpr double kOhms = 2.0;  // Peltier voltage = current x kOhms
  static constexpr double kStableBand = 0.1;
  static constexpr double kSinkTemp = 25.0;

  // A controller at 25 degC with its output off, taking the faults of
  // $ZYNTEC_SIM_FAULTS.
  zynbTECSIM();
  // The same with the faults of `faults` instead of the environment.
  explicit zynbTECSIM(const std::string& faults);

  // Takes one request frame; its reply waits for Reply().
  void Request(std::string_view frame);
  // The reply to the last request (taken once); false when there is none.
  bool Reply(std::string& frame);

  // Applies fault instructions as described above; returns how many were
  // taken.
  int Faults(const std::string& instructions);
  // Faults still waiting for their request.
  size_t PendingFaults() const { return faults_.size(); }

  // ---- inspection and test settings ----

  // A parameter's value (reals as such, integers converted); 0 for an
  // unknown one. Advances nothing.
  double Value(int param, int instance = 1) const;
  // Sets a parameter as the device itself would (no limits, read-only ones
  // included).
  void Force(int param, double value, int instance = 1);
  const std::string& Ident() const { return ident_; }
  void Ident(std::string text) { ident_ = std::move(text); }
  // Requests taken so far.
  int Requests() const { return requests_; }

 private:
  struct Param {
    bool real = false;
    bool readOnly = false;
    double value = 0.0;
    double low = 0.0;
    double high = 0.0;
  };
  struct Fault {
    std::string kind;
    std::vector<long> args;
    std::string on;  // command prefix it waits for; empty: the next request
  };
  using Key = std::pair<int, int>;  // parameter, instance

  void Init_();
  void Advance_();
  int Execute_(const std::string& command, std::string& answer);
  // The parameter, or null with the device's error code (5 or 8).
  Param* Find_(int param, int instance, int& code);
  int SetValue_(const std::string& command);
  int GetValue_(const std::string& command, std::string& answer);
  bool TakeFault_(const std::string& command, bool query, Fault& fault);
  bool ParseFault_(const std::string& text, Fault& fault) const;
  void Finish_(std::string frame, bool query, const Fault* fault);
  bool OutputOn_() const;

  std::map<Key, Param> params_;
  std::vector<Fault> faults_;
  std::string ident_ = "TEC-1089-SV simulated Peltier controller";
  std::string reply_;
  bool replyReady_ = false;
  double lastTime_ = 0.0;
  int requests_ = 0;
};
