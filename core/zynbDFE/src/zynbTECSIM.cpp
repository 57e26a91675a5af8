// The simulated temperature controller: frames in and out, the parameter
// table and the commands. The thermal model and the fault instructions live
// in zynbTECSIMModel.cpp.
//
// A request is checked the way the device checks it (frame shape, then its
// CRC) before its command runs, so a module that frames badly learns it from
// an error reply, never from a silently wrong value.
#include "zyn/dfe/zynbTECSIM.h"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "zynb/zynbStr.h"

namespace {

// Error codes of the device.
constexpr int kErrUnknownCommand = 1;
constexpr int kErrCommunication = 3;
constexpr int kErrFormat = 4;
constexpr int kErrNoParam = 5;
constexpr int kErrReadOnly = 6;
constexpr int kErrNoInstance = 8;
constexpr int kErrEmergencyStop = 11;
constexpr int kErrRange = 28;

// The frame around a command: "#", address (2), sequence number (4) before
// it, CRC (4) and carriage return after it.
constexpr size_t kHead = 7;
constexpr size_t kTail = 5;

// `text` read as hexadecimal, all of it; false for an empty text or any
// other character.
bool Hex(std::string_view text, unsigned long& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return true;
}

// A decimal instance number of one or two digits.
bool Instance(std::string_view text, int& value) {
  if (text.empty() || text.size() > 2) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

uint16_t zynbCrc16Xmodem(uint16_t crc, uint8_t byte) {
  crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(byte) << 8));
  for (int bit = 0; bit < 8; ++bit)
    crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  return crc;
}

uint16_t zynbCrc16Xmodem(const char* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = zynbCrc16Xmodem(crc, static_cast<uint8_t>(data[i]));
  return crc;
}

zynbTECSIM::zynbTECSIM() {
  Init_();
  if (const char* env = std::getenv(kFaultEnv)) Faults(env);
}

zynbTECSIM::zynbTECSIM(const std::string& faults) {
  Init_();
  Faults(faults);
}

void zynbTECSIM::Init_() {
  auto integer = [this](int param, int value) {
    params_[{param, 1}] = Param{false, true, static_cast<double>(value), 0.0, 0.0};
  };
  auto reading = [this](int param, int instance, double value) {
    params_[{param, instance}] = Param{true, true, value, 0.0, 0.0};
  };
  // Identity: type, hardware version, serial number, firmware, build.
  integer(100, 1089);
  integer(101, 2);
  integer(102, 4711);
  integer(103, 5);
  integer(1051, 117);
  // Device status (1 ready, 2 running, 3 error) and the error fields.
  integer(104, 1);
  integer(105, 0);
  integer(106, 0);
  integer(107, 0);
  integer(1200, 0);
  reading(1000, 1, kSinkTemp);
  reading(1000, 2, kSinkTemp);
  reading(1063, 1, kSinkTemp);
  reading(1020, 1, 0.0);
  reading(1021, 1, 0.0);
  reading(1060, 1, 24.0);
  // The settings a module writes, with the device's limits.
  params_[{2010, 1}] = Param{false, false, 0.0, 0.0, 1.0};
  params_[{3000, 1}] = Param{true, false, kSinkTemp, -100.0, 150.0};
  params_[{3020, 1}] = Param{false, false, 0.0, 0.0, 1.0};
  lastTime_ = -1.0;
}

double zynbTECSIM::Value(int param, int instance) const {
  const auto it = params_.find({param, instance});
  return it != params_.end() ? it->second.value : 0.0;
}

void zynbTECSIM::Force(int param, double value, int instance) {
  auto it = params_.find({param, instance});
  if (it != params_.end()) it->second.value = it->second.real ? value : std::trunc(value);
}

void zynbTECSIM::Request(std::string_view frame) {
  ++requests_;
  replyReady_ = false;
  reply_.clear();
  Advance_();
  // Without a start character and a header there is nobody to answer to.
  if (frame.size() < kHead + 1 || frame[0] != '#') return;
  const std::string head(frame.substr(1, kHead - 1));
  auto refuse = [&](int code) {
    Finish_("!" + head + zynbFmt("+%02X", code), false, nullptr);
    return;
  };
  if (frame.size() < kHead + kTail || frame.back() != '\r') return refuse(kErrFormat);
  const size_t crcAt = frame.size() - kTail;
  unsigned long crc = 0;
  if (!Hex(frame.substr(crcAt, 4), crc) || crc != zynbCrc16Xmodem(frame.data(), crcAt))
    return refuse(kErrCommunication);

  const std::string command(frame.substr(kHead, crcAt - kHead));
  const bool query = !command.empty() && command[0] == '?';
  Fault fault;
  const bool faulty = TakeFault_(command, query, fault);
  if (faulty && fault.kind == "noreply") return;
  if (faulty && fault.kind == "error") return refuse(static_cast<int>(fault.args[0]));

  std::string answer;
  const int code = Execute_(command, answer);
  if (code != 0) return refuse(code);
  // An acknowledgement repeats the request's CRC; an answer gets its own.
  const std::string body = query ? answer : std::string(frame.substr(crcAt, 4));
  Finish_("!" + head + body, query, faulty ? &fault : nullptr);
}

void zynbTECSIM::Finish_(std::string frame, bool query, const Fault* fault) {
  const std::string kind = fault != nullptr ? fault->kind : "";
  if (kind == "seqnr") {
    unsigned long seq = 0;
    Hex(std::string_view(frame).substr(3, 4), seq);
    frame.replace(3, 4, zynbFmt("%04lX", (seq + 1) & 0xFFFF));
  }
  if (query) frame += zynbFmt("%04X", zynbCrc16Xmodem(frame.data(), frame.size()));
  if (kind == "crc" && frame.size() >= 4) {
    // Flip bits of the last CRC digit: still a hexadecimal digit.
    char& last = frame.back();
    last = last == '0' ? '1' : '0';
  }
  if (kind != "nocr") frame += '\r';
  reply_ = std::move(frame);
  replyReady_ = true;
}

bool zynbTECSIM::Reply(std::string& frame) {
  if (!replyReady_) return false;
  frame = reply_;
  replyReady_ = false;
  return true;
}

int zynbTECSIM::Execute_(const std::string& command, std::string& answer) {
  if (command == "?IF") {
    answer = ident_;
    return 0;
  }
  if (command == "RS") {
    Force(2010, 0);
    for (const int p : {105, 106, 107}) Force(p, 0);
    Force(104, 1);
    Advance_();
    return 0;
  }
  if (command == "ES") {
    Force(2010, 0);
    Force(104, 3);
    Force(105, kErrEmergencyStop);
    Force(106, 1);
    Force(107, 0);
    Advance_();
    return 0;
  }
  if (command.rfind("VS", 0) == 0) return SetValue_(command);
  if (command.rfind("?VR", 0) == 0) return GetValue_(command, answer);
  return kErrUnknownCommand;
}

zynbTECSIM::Param* zynbTECSIM::Find_(int param, int instance, int& code) {
  const auto it = params_.find({param, instance});
  if (it != params_.end()) return &it->second;
  // A parameter the device knows under other instances only.
  const auto near = params_.lower_bound({param, 0});
  code = near != params_.end() && near->first.first == param ? kErrNoInstance : kErrNoParam;
  return nullptr;
}

int zynbTECSIM::SetValue_(const std::string& command) {
  // "VS" param(4) "0" instance value(8).
  constexpr size_t kMin = 2 + 4 + 1 + 1 + 8;
  unsigned long param = 0;
  unsigned long bits = 0;
  int instance = 0;
  if (command.size() < kMin || command[6] != '0' || !Hex(std::string_view(command).substr(2, 4), param) ||
      !Instance(std::string_view(command).substr(7, command.size() - 8 - 7), instance) ||
      !Hex(std::string_view(command).substr(command.size() - 8), bits))
    return kErrFormat;
  int code = 0;
  Param* found = Find_(static_cast<int>(param), instance, code);
  if (found == nullptr) return code;
  Param& p = *found;
  if (p.readOnly) return kErrReadOnly;
  const auto word = static_cast<uint32_t>(bits);
  const double value =
      p.real ? static_cast<double>(std::bit_cast<float>(word)) : static_cast<double>(static_cast<int32_t>(word));
  if (!(value >= p.low && value <= p.high)) return kErrRange;
  p.value = value;
  Advance_();
  return 0;
}

int zynbTECSIM::GetValue_(const std::string& command, std::string& answer) {
  // "?VR" param(4) "0" instance.
  unsigned long param = 0;
  int instance = 0;
  if (command.size() < 9 || command[7] != '0' || !Hex(std::string_view(command).substr(3, 4), param) ||
      !Instance(std::string_view(command).substr(8), instance))
    return kErrFormat;
  int code = 0;
  const Param* found = Find_(static_cast<int>(param), instance, code);
  if (found == nullptr) return code;
  const Param& p = *found;
  const uint32_t word = p.real ? std::bit_cast<uint32_t>(static_cast<float>(p.value))
                               : static_cast<uint32_t>(static_cast<int32_t>(p.value));
  answer = zynbFmt("%08X", word);
  return 0;
}
