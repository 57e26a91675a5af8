// Run control and the process's status queries.
#include "zynpp/zynppInt.h"
#include "zynppCall.h"

using zynpp::detail::Answer;
using zynpp::detail::Call;
using zynpp::detail::Fail;
using zynpp::detail::Malformed;
using zynpp::wire::Op;
using zynpp::wire::Writer;

namespace {

// Sends an operation that has no arguments. The reply payload is dropped, so the caller learns
// only Call's result: 0, the process's own refusal code, or -1 for a failed link, the last two
// with the reason in `text`.
int Simple(int fd, Op op, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(op);
  return Call(fd, request, reply, text);
}

// As Simple, with one integer behind the operation code. `value` goes out as given: no range is
// checked on this side, so judging a mask or a time is left to the process.
int WithInt(int fd, Op op, int value, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(op);
  request.I32(value);
  return Call(fd, request, reply, text);
}

}  // namespace

int zynppStart(int fd, std::string& text) { return Simple(fd, Op::kStart, text); }
int zynppStop(int fd, std::string& text) { return Simple(fd, Op::kStop, text); }
int zynppEnd(int fd, std::string& text) { return Simple(fd, Op::kEnd, text); }
int zynppPause(int fd, int pause, std::string& text) { return WithInt(fd, Op::kPause, pause, text); }
int zynppResetCnt(int fd, std::string& text) { return Simple(fd, Op::kResetCnt, text); }
int zynppMemClose(int fd, std::string& text) { return Simple(fd, Op::kMemClose, text); }
int zynppChanSelect(int fd, int mask, std::string& text) { return WithInt(fd, Op::kChanSelect, mask, text); }
int zynppSetSimTime(int fd, int ms, std::string& text) { return WithInt(fd, Op::kSetSimTime, ms, text); }
int zynppSetSimStartDelay(int fd, int ms, std::string& text) {
  return WithInt(fd, Op::kSetSimStartDelay, ms, text);
}

// `reply` is assigned only after the answer has parsed, so on every failure it keeps what the
// caller had in it.
int zynppExecUsrCmd(int fd, const char* command, std::string& reply, std::string& text) {
  if (command == nullptr) return Fail(text, 1, "invalid user command (NULL)");
  const std::string cmd(command);
  // Checked before anything is sent, so a refusal leaves the link as it was: 1024 characters pass,
  // 1025 return 1.
  if (cmd.size() > 1024) {
    return Fail(text, 1, "user command of " + std::to_string(cmd.size()) + " characters exceeds 1024");
  }
  std::vector<std::uint8_t> answer;
  Writer request(Op::kUserCmd);
  request.Text(cmd);
  const int rc = Call(fd, request, answer, text);
  if (rc != 0) return rc;
  auto r = Answer(answer);
  std::string value = r.Text();
  if (!r.Ok()) return Malformed(text, "ExecUsrCmd");
  reply = std::move(value);
  return 0;
}

// The fields carry no names, so the reads must keep the order in which the process writes them.
// `cfg` may be null: the query still runs and its reply is still checked.
int zynppGetConfig(int fd, zynpp_cfg_t* cfg, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetConfig);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  zynpp_cfg_t c;
  c.nRecv = r.I32();
  // Reads every element of the array, whatever nRecv says; stopping at nRecv would shift all later
  // fields.
  for (auto& n : c.recvFrames) n = r.I32();
  c.nClientConnected = r.I32();
  c.nClient = r.I32();
  c.genTypes = r.U32();
  c.queue = r.I32();
  c.datumSize = r.I32();
  c.burst = r.I32();
  c.diskMem = r.I32();
  // The data-client descriptions follow when the process gives them.
  if (r.Ok() && !r.AtEnd()) {
    const std::int32_t n = r.I32();
    // The count comes from the link, so it is bounded before it drives the loop; 0 is valid and
    // leaves the list empty.
    if (n < 0 || n > kZynppMaxClients) return Malformed(text, "GetConfig");
    // Stops at the first text that fails to parse; the check below then discards the partly filled
    // `c`.
    for (std::int32_t i = 0; i < n && r.Ok(); ++i) c.clients.push_back(r.Text(kZynppMaxText));
  }
  if (!r.Ok()) return Malformed(text, "GetConfig");
  if (cfg != nullptr) *cfg = c;
  return 0;
}

// Both arrays are filled as locals and handed over together, so a short reply changes neither of
// the caller's.
int zynppGetRecvStat(int fd, zynpp_recvstat_t& errors, zynpp_recvstat_t& status, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetRecvStat);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  zynpp_recvstat_t e{};
  zynpp_recvstat_t s{};
  for (auto& v : e) v = r.I32();
  for (auto& v : s) v = r.I32();
  if (!r.Ok()) return Malformed(text, "GetRecvStat");
  errors = e;
  status = s;
  return 0;
}

// Each pointer may be null. All three values are read regardless, since skipping one would shift
// those after it.
int zynppGetTime(int fd, double* period, double* procTime, double* lastFrame, std::string& text) {
  std::vector<std::uint8_t> reply;
  Writer request(Op::kGetTime);
  const int rc = Call(fd, request, reply, text);
  if (rc != 0) return rc;
  auto r = Answer(reply);
  const double a = r.F64();
  const double b = r.F64();
  const double c = r.F64();
  if (!r.Ok()) return Malformed(text, "GetTime");
  if (period != nullptr) *period = a;
  if (procTime != nullptr) *procTime = b;
  if (lastFrame != nullptr) *lastFrame = c;
  return 0;
}
