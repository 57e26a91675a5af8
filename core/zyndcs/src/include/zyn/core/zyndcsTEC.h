// The thermo-electric cooler module: a Peltier temperature controller that
// regulates a detector or camera, reached in short ASCII frames.
//
// Every device access is one parameter write ("VS") or read ("?VR") of the
// frame protocol: a request carries the address "00", a 16-bit sequence
// number, the command text and a CRC-16/XMODEM; the reply repeats address and
// sequence number and carries an acknowledgement (the request's CRC), an
// answer with its own CRC, or "+" and an error code (Err2String).
//
// Transport: Send_ and Recv_. While the module's interface runs in
// simulation they carry the frames to a simulated controller (zynbTECSIM),
// created at the first request; otherwise they are a loop-back that
// acknowledges every command and answers every query with an empty text,
// so that every read gives 0. A simulated controller that does not answer
// fails the exchange after kReplyTimeoutUs on the platform clock.
//
// Cooling states: 0 "warm" -> 1 "cooling down" ("cooldown") -> 2 "cold"
// (Update sees temperature status 2); any -> 3 "warming up" ("warmup", or
// Enable finding a warm-up under way) -> 0 (Update sees the Peltier current
// below 0.05 and switches the output off).
//
// Results: Success() (0), or Failure() through BailOut with the text in
// ErrMsg(). A failed exchange leaves the set-point, the temperatures and the
// cooling state as they were; the sequence number stays incremented.
//
// Threads: main-loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbTECSIM.h"

// The controller's status values of the last status read.
class zyndcs_tec_stat {
 public:
  virtual ~zyndcs_tec_stat() = default;
  int devStatus = 1;           // 104: 3 is the error state
  int tempStatus = 0;          // 1200: 0 not regulating, 1 not stable, 2 stable
  int errNum = 0;              // 105, 106, 107: read only in the error state
  int errInstance = 0;
  int errParam = 0;
  double objTemp = 25.0;       // 1000/1, degC
  double heatExTemp = 25.0;    // 1000/2
  double basePlateTemp = 25.0; // 1063
  double peltierCurrent = 0.0; // 1020, A
  double peltierVoltage = 0.0; // 1021, V
  double drvInVoltage = 24.0;  // 1060
  double medIntSupply = 5.0;   // read from 1060 as well
};

// The controller's identity.
class zyndcs_tec_info {
 public:
  static constexpr size_t kMaxText = 67;
  virtual ~zyndcs_tec_info() = default;
  int type = 0;      // 100
  int serial = 0;    // 102
  int version = 0;   // 101
  int firmware = 0;  // 103
  int build = 0;     // 1051
  std::string text;  // the "?IF" answer, at most kMaxText characters
};

class zyndcsTEC : public zynbMOD {
 public:
  static constexpr size_t kFrameSize = 512;
  static constexpr size_t kMaxCommand = 255;
  static constexpr size_t kMaxAnswer = 500;
  static constexpr long long kReplyTimeoutUs = 1000000;
  static constexpr double kMaxTemp = 25.0;
  static constexpr double kWarmupDoneAmps = 0.05;
  static constexpr int kKind = 12;  // module-kind code

  // Cooling states.
  static constexpr int kWarm = 0;
  static constexpr int kCoolingDown = 1;
  static constexpr int kCold = 2;
  static constexpr int kWarmingUp = 3;

  // Controller parameters.
  static constexpr int kParObjTemp = 1000;
  static constexpr int kParTempStatus = 1200;
  static constexpr int kParDevStatus = 104;
  static constexpr int kParOutput = 2010;
  static constexpr int kParTarget = 3000;
  static constexpr int kParWarmup = 3020;

  explicit zyndcsTEC(const zynb_route_t& route);
  zyndcsTEC(zynbIFC* ifc, const zynb_route_t& route);
  // Logs "zyndcsTEC%d: terminating" and "zyndcsTEC%d: down".
  ~zyndcsTEC() override;

  // ---- zynbMOD ----
  // Reset only logs; Disable and Selftest succeed.
  int Reset() override;
  int Disable() override { return Success(); }
  // Reads the object temperature, resumes a warm-up under way, and either
  // sends the stored set-point (output off, no regulation) or takes the
  // controller's over.
  int Enable(int on) override;
  int Selftest() { return Success(); }

  // ---- frame protocol ----

  // One request with `text` and its reply; `answer` (may be null) receives
  // the answer of a query. A text longer than kMaxCommand is refused before
  // anything is sent.
  int Command(const char* text, std::string* answer = nullptr);
  // Sets the sequence number to 0 (the next request carries 0001).
  void ResetSeqNr() { seqNr_ = 0; }
  int SeqNr() const { return seqNr_; }
  // The last request and reply frames (up to their carriage returns).
  std::string RequestFrame() const;
  std::string ReplyFrame() const;

  // CRC-16/XMODEM per byte and per buffer.
  static uint16_t CRC16_(uint16_t crc, uint8_t byte);
  static uint16_t CRC16_(const char* data, size_t length);
  // Hexadecimal fields of a reply: four digits at `pos`, the sequence
  // number (positions 3-6), the error code (positions 8-9). A character that
  // is no hexadecimal digit counts as its low four bits.
  static unsigned CRC_(const char* reply, size_t pos);
  static unsigned SeqNr_(const char* reply);
  static unsigned ErrCode_(const char* reply);
  // "error <code> - <text>"; "unknown error" for a code not in the table.
  static std::string Err2String(unsigned code);

  // ---- parameters ----

  int SetParam(int param, int value, int instance = 1);
  int SetParam(int param, double value, int instance = 1);
  int GetParam(int param, int* value, int instance = 1);
  int GetParam(int param, double* value, int instance = 1);

  // Rounds to 0.001 degC, limits to kMaxTemp, writes it while connected and
  // stores it as the set-point once written.
  int SetTemp(double degrees);
  // Identity, stopping at the first failed read.
  int Info(zyndcs_tec_info* info);
  // Reads the status into the module's record while connected; then ends a
  // warm-up whose current fell below kWarmupDoneAmps (output off) or a
  // cool-down that became stable.
  int Update();

  // ---- actions ("tec" command) ----

  // "reset", "stop", "cooldown", "warmup", "errno", "get <param>",
  // "getf <param>", "set <param> <value>", "setf <param> <value>". `reply`
  // (may be null; errno/get/getf need it) is set to "OK" first. A failed
  // cool-down or warm-up puts the cooling state back.
  int Action(const char* text, std::string* reply);

  // ---- cooling state ----
  void CoolingState(int state);
  int CoolingStateValue() const { return coolingState_; }
  const std::string& StatusString() const { return statusText_; }

  // ---- keywords (key without module number, e.g. "DET.TEC.TEMPSET") ----
  // An unknown key sets `found` to 0 (or fails "invalid keyword" without
  // it); a value that is no real number fails "invalid parameter value".
  int SetupKey(const std::string& key, const int* index, const char* value, int* found);
  int StatusKey(const std::string& key, const int* index, std::string& answer, int* found);

  // ---- read back ----
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }
  const zyndcs_tec_stat& Stat() const { return stat_; }
  double SetPoint() const { return setPoint_; }
  double ColdTemp() const { return coldTemp_; }
  double WarmTemp() const { return warmTemp_; }

  // ---- transport ----
  // The simulated controller in use (null until the first request in
  // simulation); tests may attach one of their own.
  zynbTECSIM* SimController() const { return sim_.get(); }
  void AttachSim(std::unique_ptr<zynbTECSIM> sim);

 protected:
  int SendFrame_(const char* text, size_t length, std::string* answer);
  int Send_(const char* frame, size_t length);
  int Recv_(std::vector<char>& reply);
  int Status_(zyndcs_tec_stat* stat);

 private:
  void Init_();
  int Fail_(int line);
  int Fail_(int line, const std::string& text);
  int Cooldown_();
  int Warmup_();
  int ParamAction_(const char* text, std::string* reply);

  zyndcs_tec_stat stat_;
  double setPoint_ = 25.0;
  double coldTemp_ = -40.0;
  double warmTemp_ = 25.0;
  int coolingState_ = kWarm;
  int modKind_ = kKind;
  int seqNr_ = 0;
  std::vector<char> request_;
  size_t requestLen_ = 0;  // characters of the last request, its carriage return included
  std::vector<char> reply_;
  std::string statusText_;
  std::unique_ptr<zynbTECSIM> sim_;
};
