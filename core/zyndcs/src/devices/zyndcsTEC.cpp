// The thermo-electric cooler module: construction and the frame protocol
// with its transport.
//
// A request is refused before its sequence number is taken when the module
// is offline or the command does not fit the one-byte length of a frame, so
// the controller never sees a cut command that would mean something else.
// Every check of the reply (sequence number, error body, CRC, terminator)
// runs whatever the transport, so the loop-back, the simulated controller
// and a real link are judged alike.
#include "zyn/core/zyndcsTEC.h"

#include <algorithm>

#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kTecUnit = "core/zyndcs/src/zyndcsTEC";
constexpr size_t kHead = 7;        // "#", address, sequence number
constexpr size_t kFrameExtra = 12; // head, CRC and carriage return
constexpr size_t kMaxBody = 504;   // answer and CRC

// The value of one hexadecimal digit; any other character gives its low
// four bits.
unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return static_cast<unsigned>(static_cast<unsigned char>(c)) & 0xF;
}

unsigned HexField(const char* text, size_t pos, size_t digits) {
  unsigned value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 16 + HexDigit(text[pos + i]);
  return value;
}

// A frame up to, not including, its carriage return (the whole buffer when
// there is none).
std::string UpToCr(const std::vector<char>& frame) {
  const auto end = std::find_if(frame.begin(), frame.end(), [](char c) { return c == '\r' || c == '\0'; });
  return std::string(frame.begin(), end);
}

}  // namespace

zyndcsTEC::zyndcsTEC(const zynb_route_t& route) : zynbMOD(route) { Init_(); }
zyndcsTEC::zyndcsTEC(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) { Init_(); }

zyndcsTEC::~zyndcsTEC() {
  Verbose(0, "zyndcsTEC%d: terminating\n", Instance() + 1);
  Verbose(0, "zyndcsTEC%d: down\n", Instance() + 1);
}

void zyndcsTEC::Init_() {
  ClassName("zyndcsTEC");
  request_.assign(kFrameSize, '\0');
  reply_.assign(kFrameSize, '\0');
  CoolingState(kWarm);
}

int zyndcsTEC::Fail_(int line) { return BailOut(kTecUnit, line); }

int zyndcsTEC::Fail_(int line, const std::string& text) {
  SetErr(text);
  return BailOut(kTecUnit, line);
}

int zyndcsTEC::Reset() {
  Verbose(0, "zyndcsTEC%d: soft-reset\n", Instance() + 1);
  return Success();
}

std::string zyndcsTEC::RequestFrame() const { return UpToCr(request_); }
std::string zyndcsTEC::ReplyFrame() const { return UpToCr(reply_); }

uint16_t zyndcsTEC::CRC16_(uint16_t crc, uint8_t byte) { return zynbCrc16Xmodem(crc, byte); }
uint16_t zyndcsTEC::CRC16_(const char* data, size_t length) { return zynbCrc16Xmodem(data, length); }
unsigned zyndcsTEC::CRC_(const char* reply, size_t pos) { return HexField(reply, pos, 4); }
unsigned zyndcsTEC::SeqNr_(const char* reply) { return HexField(reply, 3, 4); }
unsigned zyndcsTEC::ErrCode_(const char* reply) { return HexField(reply, 8, 2); }

void zyndcsTEC::AttachSim(std::unique_ptr<zynbTECSIM> sim) { sim_ = std::move(sim); }

int zyndcsTEC::Command(const char* text, std::string* answer) {
  const char* command = text != nullptr ? text : "";
  if (SendFrame_(command, std::char_traits<char>::length(command), answer) != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsTEC::SendFrame_(const char* text, size_t length, std::string* answer) {
  if (Connected() == 0) return Fail_(__LINE__, "device is not online");
  if (length > kMaxCommand) return Fail_(__LINE__, "command too long (at most 255 characters)");

  seqNr_ = (seqNr_ + 1) & 0xFFFF;
  std::string frame = zynbFmt("#00%04X", static_cast<unsigned>(seqNr_));
  frame.append(text, length);
  frame += zynbFmt("%04X", static_cast<unsigned>(CRC16_(frame.data(), frame.size())));
  frame += '\r';
  std::fill(request_.begin(), request_.end(), '\0');
  std::copy(frame.begin(), frame.end(), request_.begin());
  requestLen_ = frame.size();
  if (answer != nullptr) answer->clear();

  if (Send_(request_.data(), length + kFrameExtra) != Success()) return Fail_(__LINE__);
  if (Recv_(reply_) != Success()) return Fail_(__LINE__);

  const char* reply = reply_.data();
  const auto sent = static_cast<unsigned>(seqNr_);
  if (SeqNr_(reply) != sent)
    return Fail_(__LINE__, zynbFmt("sequence number mismatch - expected %u, got %u", sent, SeqNr_(reply)));
  if (reply[kHead] == '+') return Fail_(__LINE__, Err2String(ErrCode_(reply)));

  const unsigned requestCrc = CRC_(request_.data(), kHead + length);
  if (length == 0 || text[0] != '?') {
    const unsigned got = CRC_(reply, kHead);
    if (got != requestCrc)
      return Fail_(__LINE__, zynbFmt("CRC mismatch - expected 0x%04X, got 0x%04X", requestCrc, got));
    return Success();
  }

  // A query: the body runs to the first carriage return and ends with the
  // CRC of everything before it.
  if (reply[kHead] == '\r') return Fail_(__LINE__, "no CRC in response");
  size_t end = kHead;
  while (end < reply_.size() && reply[end] != '\r') ++end;
  if (end >= reply_.size() || end - kHead > kMaxBody) return Fail_(__LINE__, "non-terminated response");
  if (end - kHead < 4) return Fail_(__LINE__, "no CRC in response");
  const unsigned received = CRC_(reply, end - 4);
  const unsigned computed = CRC16_(reply, end - 4);
  if (received != computed)
    return Fail_(__LINE__, zynbFmt("CRC mismatch - expected 0x%04X, got 0x%04X", computed, received));
  const std::string text_answer(reply + kHead, end - 4 - kHead);
  if (answer != nullptr) *answer = text_answer;
  Verbose(2, "zyndcsTEC%d: %s\n", Instance() + 1, text_answer.c_str());
  return Success();
}

int zyndcsTEC::Send_(const char* frame, size_t length) {
  if (Connected() == 0) return Fail_(__LINE__, "device is not online");
  const std::string_view sent(frame, std::min(length, kFrameSize));
  Verbose(2, "zyndcsTEC%d: send %s\n", Instance() + 1, std::string(sent.substr(0, sent.find('\r'))).c_str());
  // An interface in simulation talks to a simulated controller, made at
  // the first request so that it takes the fault instructions in force then.
  if (Sim() != 0) {
    if (!sim_) sim_ = std::make_unique<zynbTECSIM>();
    sim_->Request(sent);
  }
  return Success();
}

int zyndcsTEC::Recv_(std::vector<char>& reply) {
  if (Connected() == 0) return Fail_(__LINE__, "device is not online");
  reply.assign(kFrameSize, '\0');
  if (Sim() != 0 && sim_) {
    std::string frame;
    if (!sim_->Reply(frame)) {
      // A real link would wait this long for the first character.
      zynbMicroSleep(-1, kReplyTimeoutUs);
      return Fail_(__LINE__, "timeout - no reply from temperature controller");
    }
    std::copy_n(frame.begin(), std::min(frame.size(), reply.size()), reply.begin());
  } else {
    // Loop-back: acknowledge a command with its own CRC, answer a query
    // with an empty text and the CRC of the reply's head.
    std::string frame(1, '!');
    frame.append(request_.begin() + 1, request_.begin() + kHead);
    if (request_[kHead] == '?')
      frame += zynbFmt("%04X", static_cast<unsigned>(CRC16_(frame.data(), frame.size())));
    else if (requestLen_ >= kFrameExtra)
      frame.append(request_.begin() + static_cast<std::ptrdiff_t>(requestLen_ - 5),
                   request_.begin() + static_cast<std::ptrdiff_t>(requestLen_ - 1));
    frame += '\r';
    std::copy(frame.begin(), frame.end(), reply.begin());
  }
  Verbose(2, "zyndcsTEC%d: recv %s\n", Instance() + 1, UpToCr(reply).c_str());
  return Success();
}
